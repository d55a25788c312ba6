// The keys that run a contact: ARQ listen and call, the other station's call,
// break, CQ, over, transmit and receive, AUTO C/R and the letters shift, with
// the senders that the transmit file shares (identification, link drop).
//
// Each key sends its bytes one piece at a time (com_send for single bytes,
// tu_send_string for texts) and marks what it did on the status row, the
// prompt row or the transmit region.
#include "platform/platform.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "state/state.h"
#include "tu/tu.h"

namespace {

void send_space() {
    com_send(' ');
}

void send_crlf() {
    com_send(0x0D);
    com_send(0x0A);
}

void send_in() {
    com_send('i');
    com_send('n');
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
    com_send(0x1B);
    com_send('N');
    com_send(static_cast<uint8_t>(digit));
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
    tu_send_string(ts.cmd_amtor);
    com_send(ctl_arq_listen);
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
    tu_send_string(ts.cmd_amtor);
    com_send(ctl_arq_call);
    // A stored selcal means the station is known; otherwise ask for both.
    if (ts.prof.his_selcal[0] == 0) {
        prompt_ask("Enter his call.....", ts.prof.his_call, sizeof ts.prof.his_call, ts.heard.call);
        char selcal[5];
        selcal_of_call(ts.prof.his_call, selcal);
        prompt_ask("Enter his selcal...", ts.prof.his_selcal, sizeof ts.prof.his_selcal, selcal);
        prompt_clear();
    }
    status_color_set();
    tu_send_string(ts.prof.his_selcal);
    send_crlf();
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
    id_timer_own_call();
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
    com_send(ctl_break);
}

void cq_call() {
    mark_write('C', 'Q');
    tu_call_cq();
}

void tu_call_cq() {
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
    id_timer_own_call();
}

void tu_send_id() {
    mark_write('I', 'D');
    send_calls();
    id_timer_own_call();
}

void over_send() {
    mark_write('+', '?');
    tu_send_string(tu_text_over);
}

void transmit_switch() {
    scr_goto(kStatusRow, kStatusTxRxCol);
    scr_printf("    TX");
    com_send(ctl_transmit);
}

void tu_receive() {
    status_rx_show();
    // A link called from here is ended politely before the TU drops it.
    const bool breaking = ts.prof.arq_link != 0;
    if (breaking) {
        tu_send_string(tu_text_breaking);
        send_space();
        send_calls();
        com_send('S');
        com_send('K');
        ts.prof.his_selcal[0] = 0;
        status_color_set();
        scr_goto(kStatusRow, kStatusLinkClearCol);
        scr_printf("%18s", "");
    }
    com_send(ctl_receive);
    if (breaking) id_timer_own_call();  // the break text carries the own call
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
    com_send(ctl_letters);
}

// The TU's own setting, not sent on the air: the ID timer leaves it out.
void tu_send_selcal() {
    const uint32_t sent_before = com_sent_total;
    com_send(0x1B);
    com_send('I');
    tu_send_string(ts.prof.my_selcal);
    send_crlf();
    id_timer_skip(sent_before);
}
