// Terminal core, the top floor: start-up and the main loop, the receive path,
// the typing path, the command keys and their tables, the status-row clock,
// and the transmit file and macro keys (sent through the typing path). It
// stands on every other part and is included by none of them but main.cpp.
//
// The operations here are plain procedures over `ts` (state/state.h):
//   rx_poll, printer_echo, capture_echo    shows one received byte, copies it out
//   tx_type                                 one typed character into the word
//   command_dispatch                        runs the handler of an extended key
//   clock_show, date_show                   the status row's time and date
//   txfile_send, macro_send, time_stamp_send  files sent as if typed
//   startup, main_loop, home_key            program body and its one orderly end
#pragma once

#include <cstdint>

#include "state/state.h"

// Receive path (receive.cpp).
void rx_poll();
void printer_echo(uint8_t byte);
void capture_echo(uint8_t byte);
void ins_key();  // forces a line feed in the receive region

// Typing path (typing.cpp).
void tx_type();
// A key that stops things (Home, F7, Alt-F9, Ctrl-C; any key while a transmit
// file goes) cuts short a word being sent. Once it waits, the keys typed ahead
// of it are dropped, and so is the word being typed, if anything was: the
// prompt row and the session log say how many typed characters were not sent,
// and how many bytes of a key's text it kept back.
void typed_ahead_drop();
// The keys' bytes a port that is away did not take, said as typed words are.
void command_refused_say();
void word_begun_drop();  // the word being typed counts as not sent (typed_ahead_drop says it)

// Command keys (commands.cpp).
struct CommandKey {
    uint8_t key_code;
    void (*handler)();
};
extern const CommandKey command_keys[];
extern const int command_key_count;  // 23
// Keys this program adds, on codes the table above leaves free: the macro keys.
extern const CommandKey added_keys[];
extern const int added_key_count;  // 10
void command_dispatch();           // runs the handler of the key code in cur_char
void profile_change_key();         // Alt-F7

// The scrollback's keys (scrollback_keys.cpp). PgUp, PgDn and End page the
// view, Ctrl-PgUp (Esc <) goes to the oldest row kept, Alt-/ (Esc /) asks for
// a text and searches back for it, and "n" while the view is back finds the
// next match further back. Any other key first brings the live view back and
// then does what it always does. True when the key was the view's.
bool scrollback_key(uint8_t code);       // an extended key's code
bool scrollback_typed_key(uint8_t key);  // an ordinary key

// Status clock and date (clock.cpp).
void clock_show();
int clock_wait_ms();  // until just past the turn of the minute the time field shows
void date_show();     // blanks the date field, builds date_text and shows it at row 20, column 8

// The transmit file and the macro keys (txfile.cpp, macros.cpp).
void txfile_send();  // F6 (its ~T builds the date and time, then stamps and logs them)
// Sends the named file as F6 sends the transmit file, from its opening on;
// false when it cannot be opened (the caller says so).
bool txfile_send_named(const char* name);
// Shift-F1..Shift-F10: MACRO1.TXT..MACRO10.TXT sent as F6 sends a file,
// without asking for a name.
void macro_send();
// Sends the stamp of date_text and time_text as they stand.
void time_stamp_send();

// Program body (mainloop.cpp).
void stop_keys_install();  // Home, F7 and Alt-F9 are the stop keys (typed_ahead_drop)
void startup();
void outer_loop_load();  // each load: the profile, the status row, the own selcal to the TU
bool inner_loop_turn();  // one turn; true when the profile must be reloaded
// Neither a key nor a received byte: shows the clock's minute, then sleeps
// until a key or a byte comes, the minute turns or the ID field is due.
void idle_wait();
[[noreturn]] void main_loop();
[[noreturn]] void home_key();
