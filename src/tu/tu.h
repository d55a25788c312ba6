// TU control: every byte sequence sent to the terminal unit, the mode keys with
// their speed dialogs, the keys that run a contact, and the help screen.
//
//   commands.cpp  tu_commands_fill, tu_send_string: command strings, the sender
//   modes.cpp     mode keys Alt-F3..Alt-F6, cw_speed_dialog, rtty_baud_dialog
//   contact.cpp   contact keys Alt-F1, Alt-F2, Alt-F8..Alt-F10, F4, F7..F10,
//                 Del; tu_send_selcal, tu_send_id, tu_call_cq, tu_receive
//   help.cpp      help_show (F1)
//   splash.cpp    splash_show
//   calls.cpp     call_watch_byte, selcal_of_call: the call heard after "DE", a selcal from a call
//   id_timer.cpp  id_timer_*: how long the station has sent to the TU without its call
#pragma once

#include <cstdint>

// Single control bytes.
constexpr uint8_t ctl_arq_call = 0x01;
constexpr uint8_t ctl_transmit = 0x02;
constexpr uint8_t ctl_break = 0x03;
constexpr uint8_t ctl_receive = 0x04;
constexpr uint8_t ctl_arq_listen = 0x06;
constexpr uint8_t ctl_cancel = 0x18;
constexpr uint8_t ctl_letters = 0x7F;

// Constant texts sent to the TU.
extern const char tu_text_de[];        // "DE"
extern const char tu_text_over[];      // "+?"
extern const char tu_text_cq[];        // "CQCQ CQCQ CQCQ"
extern const char tu_text_selcal[];    // "SELCAL ="
extern const char tu_text_breaking[];  // "BREAKING LINK NOW 73"

void tu_commands_fill();  // the seven command strings of ts
// The senders of the keys. A command sequence, its argument and a control
// byte always go whole; a text stops where a stop key waits. Both count what
// the line does not take (see commands.cpp).
void tu_send_byte(uint8_t byte);
void tu_send_command(const char* command);
void tu_send_text_byte(uint8_t byte);
void tu_send_string(const char* text);  // a text
uint32_t tu_not_sent_total();           // bytes kept back or refused so far

// Mode keys and dialogs.
void amtor_select();  // Alt-F3
void ascii_select();  // Alt-F4
void rtty_select();   // Alt-F5
void cw_select();     // Alt-F6
void cw_speed_dialog();
// The RTTY flag and the status row as Alt-F5 leaves them at 45 baud: where
// the TU is known to start (the software TU), the mode it is in from the start.
void rtty_45_show();
void rtty_baud_dialog();

// Contact keys.
void amtor_arq_listen();  // Alt-F1
void amtor_arq_call();    // Alt-F2
void his_call_enter();    // Alt-F8
void break_send();        // Alt-F9
void cq_call();           // Alt-F10: mark "CQ", then tu_call_cq
void over_send();         // F9
void transmit_switch();   // F8
void auto_cr_toggle();    // F4
void letters_shift();     // Del
void tu_send_selcal();
void tu_send_id();  // F10, ~I
void tu_call_cq();
void tu_receive();  // F7, ~D

void help_show();    // F1
void splash_show();  // the start-up splash windows and the wait for a key

// Calls heard and selcals (calls.cpp).
// Watches one received byte for "DE" and a call-sign token after it (3-10
// letters, digits and "/", at least one letter and one digit, any case; a
// "/" that ends it is left out); the
// last such call that is not my_call is kept, in upper case, in ts.heard.call.
void call_watch_byte(uint8_t byte);
// The AMTOR selcal of a call: its first letter and its last three letters,
// digits and the shorter "/"-parts left out (K1XYZ gives KXYZ, G3PLX/MM
// GPLX). False, and out empty, when the call has fewer than four letters.
bool selcal_of_call(const char* call, char out[5]);
// The same call, letter case aside.
bool call_equals(const char* a, const char* b);

// Legal-ID timer (id_timer.cpp), status row columns 77-80.
void id_timer_update();    // accounts what was sent, redraws the field when it changes
void id_timer_own_call();  // the own call just went to the TU: the count stops
void id_timer_skip(uint32_t sent_before);   // bytes sent since then do not count (the selcal)
void id_timer_word_sent(const char* word);  // a typed word went out: the own call stops the count
int id_timer_wait_ms();                     // until the field next changes, -1 for never
void id_timer_show();  // draws the field as it stands (after a status-row repaint)
