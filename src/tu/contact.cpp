// The keys that run a contact: ARQ listen and call, the other station's call,
// break, CQ, over, transmit and receive, AUTO C/R and the letters shift, with
// the senders that the transmit file shares (identification, link drop).
//
// Each key sends its bytes one piece at a time (tu_send_byte for control
// bytes, tu_send_command for sequences, tu_send_string and tu_send_text_byte
// for texts, which a stop key cuts) and marks what it did on the status row,
// the prompt row or the transmit region.
#include "platform/platform.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "state/state.h"
#include "tu/tu.h"

namespace {

void send_space() {
    tu_send_text_byte(' ');
}

void send_crlf() {
    tu_send_string(ts.crlf);
}

void send_in() {
    tu_send_string("in");
}

// The own call in a text counts as sent only when all of the text went out.
void own_call_sent_if_whole(uint32_t not_sent_before) {
    if (tu_not_sent_total() == not_sent_before) id_timer_own_call();
}

// "<his call> DE <my call> ", the identification every call text carries.
void send_calls() {
    tu_send_string(ts.prof.his_call);
    send_space();
    tu_send_string(tu_text_de);
    send_space();
    tu_send_string(ts.prof.my_call);
    send_space();
}

// Two characters in the transmit region, in the current attribute. A mark is
// not part of the word being typed, which stays pending.
void mark_write(char first, char second) {
    for (char ch : {first, second}) {
        tx_advance();
        scr_putc(static_cast<uint8_t>(ch));
        ts.tx_col += 1;
    }
}

// ESC "N" and the digit: 1 switches AUTO C/R on, 0 off.
void auto_cr_command_send(char digit) {
    const char command[] = {0x1B, 'N', digit, 0};
    tu_send_command(command);
}

void status_color_set() {
    scr_set_color(0, ts.prof.status_color);
}

void status_rx_show() {
    status_color_set();
    scr_goto(kStatusRow, kStatusTxRxCol);
    scr_printf("    RX         ");
}

void prompt_color_set() {
    scr_set_color(ts.prof.status_color, 0);
}

// A question on the prompt row, answered into a field of the given capacity,
// with a ready answer when there is one ("" for none).
void prompt_ask(const char* question, char* field, int capacity, const char* offer) {
    prompt_clear();
    scr_goto(kPromptRow, kPromptCol);
    prompt_color_set();
    scr_printf("%s", question);
    con_read_line_offer(field, capacity, offer);
}

}  // namespace

void amtor_arq_listen() {
    ts.mode_amtor = 1;
    tu_send_command(ts.cmd_amtor);
    tu_send_byte(ctl_arq_listen);
    scr_goto(kStatusRow, kStatusModeCol);
    scr_printf("AMTOR ARQ RX         ");
    ts.mode_rtty = 0;
    ts.mode_cw = 0;
    ts.mode_ascii = 0;
}

void amtor_arq_call() {
    ts.prof.arq_link = 1;
    ts.mode_amtor = 1;
    scr_goto(kStatusRow, kStatusModeCol);
    scr_printf("AMTOR ARQ TX         ");
    tu_send_command(ts.cmd_amtor);
    tu_send_byte(ctl_arq_call);
    // A stored selcal means the station is known; otherwise ask for both.
    if (ts.prof.his_selcal[0] == 0) {
        prompt_ask("Enter his call.....", ts.prof.his_call, sizeof ts.prof.his_call, ts.heard.call);
        char selcal[5];
        selcal_of_call(ts.prof.his_call, selcal);
        prompt_ask("Enter his selcal...", ts.prof.his_selcal, sizeof ts.prof.his_selcal, selcal);
        prompt_clear();
    }
    status_color_set();
    // The selcal and its line end complete the call command: always whole.
    const uint32_t not_sent_before = tu_not_sent_total();
    tu_send_command(ts.prof.his_selcal);
    tu_send_command(ts.crlf);
    scr_goto(kStatusRow, kStatusHisFieldCol);
    scr_printf("%18s", "");
    scr_goto(kStatusRow, kStatusHisFieldCol);
    scr_printf("%s", ts.prof.his_selcal);
    scr_printf(" = %s", ts.prof.his_call);
    send_crlf();
    send_calls();
    tu_send_string(ts.prof.my_name);
    send_space();
    send_in();
    send_space();
    tu_send_string(ts.prof.my_qth);
    own_call_sent_if_whole(not_sent_before);
    ts.mode_cw = 0;
    ts.mode_rtty = 0;
    ts.mode_ascii = 0;
}

void his_call_enter() {
    prompt_clear();
    scr_goto(kPromptRow, kPromptCol);
    scr_printf("Enter his call...");
    con_read_line_offer(ts.prof.his_call, sizeof ts.prof.his_call, ts.heard.call);
    prompt_clear();
    status_color_set();
    scr_goto(kStatusRow, kStatusHisFieldCol);
    scr_printf("%17s", "");
    scr_goto(kStatusRow, kStatusHisCallCol);
    scr_printf("%s", ts.prof.his_call);
}

// The TU drops its transmitter and its buffer at a break: the status row
// says receive, as after F7.
void break_send() {
    status_rx_show();
    tu_send_byte(ctl_break);
}

void cq_call() {
    mark_write('C', 'Q');
    tu_call_cq();
}

void tu_call_cq() {
    const uint32_t not_sent_before = tu_not_sent_total();
    send_crlf();
    for (int i = 0; i < 2; ++i) {
        tu_send_string(tu_text_cq);
        send_space();
        tu_send_string(tu_text_de);
        send_space();
        tu_send_string(ts.prof.my_call);
        send_space();
    }
    send_crlf();
    tu_send_string(ts.prof.my_name);
    send_space();
    send_in();
    send_space();
    tu_send_string(ts.prof.my_qth);
    send_space();
    tu_send_string(tu_text_selcal);
    send_space();
    tu_send_string(ts.prof.my_selcal);
    own_call_sent_if_whole(not_sent_before);
}

void tu_send_id() {
    mark_write('I', 'D');
    const uint32_t not_sent_before = tu_not_sent_total();
    send_calls();
    own_call_sent_if_whole(not_sent_before);
}

void over_send() {
    mark_write('+', '?');
    tu_send_string(tu_text_over);
}

void transmit_switch() {
    scr_goto(kStatusRow, kStatusTxRxCol);
    scr_printf("    TX");
    tu_send_byte(ctl_transmit);
}

void tu_receive() {
    status_rx_show();
    // A link called from here is ended politely before the TU drops it.
    const bool breaking = ts.prof.arq_link != 0;
    const uint32_t not_sent_before = tu_not_sent_total();
    if (breaking) {
        tu_send_string(tu_text_breaking);
        send_space();
        send_calls();
        tu_send_string("SK");
        ts.prof.his_selcal[0] = 0;
        status_color_set();
        scr_goto(kStatusRow, kStatusLinkClearCol);
        scr_printf("%18s", "");
    }
    tu_send_byte(ctl_receive);
    if (breaking) own_call_sent_if_whole(not_sent_before);  // the break text carries the own call
}

void auto_cr_toggle() {
    ts.prof.auto_cr = ts.prof.auto_cr == 0 ? 1 : 0;
    if (ts.prof.auto_cr == 1) {
        auto_cr_command_send('1');
        scr_goto(kStatusRow, kStatusAutoCrCol);
        scr_printf("AUTO C/R");
    } else {
        auto_cr_command_send('0');
        scr_goto(kStatusRow, kStatusAutoCrCol);
        scr_printf("%8s", "");
    }
}

void letters_shift() {
    tu_send_byte(ctl_letters);
}

// The TU's own setting, not sent on the air: the ID timer leaves it out. It
// goes at every profile load, no key's doing: a port that is away drops it
// uncounted, and the next load sends it again.
void tu_send_selcal() {
    const uint32_t sent_before = com_sent_total;
    com_send(0x1B);
    com_send('I');
    for (const char* p = ts.prof.my_selcal; *p != 0; ++p) com_send(static_cast<uint8_t>(*p));
    for (const char* p = ts.crlf; *p != 0; ++p) com_send(static_cast<uint8_t>(*p));
    id_timer_skip(sent_before);
}
