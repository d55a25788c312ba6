// The mode keys Alt-F3 to Alt-F6 and the two speed dialogs on the prompt row.
//
// A mode key raises its own mode flag, shows its 21-character status text at
// row 20, column 25 (wiping whatever the previous mode left there), runs its
// dialog if it has one, sends the mode command and then lowers the other mode
// flags and arq_link. The dialogs step the speed once per key byte until a
// carriage return, then send the speed sequence; they cannot be cancelled.
#include "platform/platform.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "state/state.h"
#include "tu/tu.h"

namespace {

constexpr int kEnter = 0x0D;

// Clears every mode flag but `keep`, and the ARQ link: a plain mode key ends
// any ARQ call that was started from here.
void other_modes_clear(const int16_t* keep) {
    int16_t* flags[] = {&ts.mode_amtor, &ts.mode_rtty, &ts.mode_cw, &ts.mode_ascii};
    for (int16_t* flag : flags) {
        if (flag != keep) *flag = 0;
    }
    ts.prof.arq_link = 0;
}

void mode_text_show(const char* text) {
    scr_goto(kStatusRow, kStatusModeCol);
    scr_printf("%s", text);
}

// One step of the CW speed: up by one, back to 1 from 99. A damaged profile
// may hold anything; a value below 1 counts as 0, so the step always lands in
// 1-99 and the text stays one or two digits.
int16_t cw_wpm_next(int16_t wpm) {
    int next = (wpm < 1 ? 0 : wpm) + 1;
    return static_cast<int16_t>(next >= 100 ? 1 : next);
}

// A speed of 0-99 as decimal digits, at least min_digits of them, in a
// 4-byte text.
void speed_text_write(char (&text)[4], int speed, int min_digits) {
    int i = 0;
    if (speed >= 10 || min_digits >= 2) text[i++] = static_cast<char>('0' + speed / 10 % 10);
    text[i++] = static_cast<char>('0' + speed % 10);
    text[i] = 0;
}

void cw_speed_show() {
    scr_goto(kStatusRow, kStatusSpeedCol);
    scr_printf("%s WPM  ", ts.cw_wpm_text);
}

// The RTTY speed a step count picks: 1-4 give 45, 50, 57, 75; 5 gives 0,
// which stands for 100 baud.
int16_t rtty_baud_for_step(int step) {
    static const int16_t kBauds[] = {45, 50, 57, 75, 0};
    return kBauds[step - 1];
}

void rtty_baud_show() {
    scr_goto(kStatusRow, kStatusSpeedCol);
    if (ts.prof.rtty_baud == 0) {
        scr_printf("100 BAUD");
    } else {
        scr_printf("%s BAUD ", ts.rtty_baud_text);
    }
}

}  // namespace

void amtor_select() {
    ts.mode_amtor = 1;
    mode_text_show("AMTOR     RX         ");
    tu_send_command(ts.cmd_amtor);
    other_modes_clear(&ts.mode_amtor);
}

void ascii_select() {
    ts.mode_ascii = 1;
    mode_text_show("ASCII TX/RX 110 BAUD ");
    tu_send_command(ts.cmd_ascii);
    other_modes_clear(&ts.mode_ascii);
}

void rtty_select() {
    ts.mode_rtty = 1;
    mode_text_show("RTTY      RX         ");
    rtty_baud_dialog();
    tu_send_command(ts.cmd_rtty);
    other_modes_clear(&ts.mode_rtty);
}

void rtty_45_show() {
    ts.mode_rtty = 1;
    mode_text_show("RTTY      RX         ");
    scr_goto(kStatusRow, kStatusSpeedCol);
    scr_printf("45 BAUD ");
}

void cw_select() {
    ts.mode_cw = 1;
    mode_text_show("CW                   ");
    cw_speed_dialog();
    tu_send_command(ts.cmd_cw);
    other_modes_clear(&ts.mode_cw);
}

void cw_speed_dialog() {
    scr_goto(kPromptRow, kPromptCol);
    scr_printf("SPEED: SPACE=CHANGE C/R=NO CHANGE   ");
    while (key_get_whole() != kEnter) {
        ts.prof.cw_wpm = cw_wpm_next(ts.prof.cw_wpm);
        speed_text_write(ts.cw_wpm_text, ts.prof.cw_wpm, 1);
        cw_speed_show();
    }
    cw_speed_show();
    tu_send_command(ts.cmd_cw_speed);
    tu_send_command(ts.cw_wpm_text);
    tu_send_byte('C');
    prompt_clear();
}

void rtty_baud_dialog() {
    scr_goto(kPromptRow, kPromptCol);
    int step = 0;
    scr_printf("BAUDRATE: SPACE=CHANGE C/R=NO CHANGE");
    while (key_get_whole() != kEnter) {
        step += 1;
        ts.prof.rtty_baud = rtty_baud_for_step(step);
        if (step == 5) step = 0;
        if (ts.prof.rtty_baud == 0) {
            ts.rtty_baud_text[0] = '0';
            ts.rtty_baud_text[1] = '0';
            ts.rtty_baud_text[2] = 0;
        } else {
            speed_text_write(ts.rtty_baud_text, ts.prof.rtty_baud, 2);
        }
        rtty_baud_show();
    }
    tu_send_command(ts.cmd_rtty_baud);
    tu_send_command(ts.rtty_baud_text);
    tu_send_byte('R');
    rtty_baud_show();
    prompt_clear();
}
