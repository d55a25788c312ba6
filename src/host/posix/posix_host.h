// What the pieces of the real host share: the terminal taken, the wake-up pipe that the signal
// handlers write, and the set-up and teardown of the display. host.cpp owns the terminal and the
// signals and calls the display; display.cpp owns the picture and the terminal's size and calls
// nothing of host.cpp; clock.cpp holds the clocks, input.cpp the keyboard, wait.cpp the one wait.
#pragma once

#include <cstdint>
#include <string>

#include "host/host.h"
#include "pc/pc.h"

// True between a successful host_open and host_close.
bool host_screen_open();

// Read end of the self-pipe that the signal handlers write; host_wake_drain
// empties it after a wake-up.
int host_wake_fd();
void host_wake_drain();
// Its write end, for whatever else must wake the program (the software TU's
// notices); made if need be, -1 when it cannot be.
int host_wake_write_fd();

// The wait has looked again: host_now reads the clock afresh at its next call.
void host_clock_forget();

// After SIGTSTP: gives the terminal back, stops, and takes it again when the
// program continues. Called by the waits.
void host_stop_if_asked();

// The terminal went away (end of input, EIO): a request to end, as SIGHUP.
void host_terminal_gone();
// Ctrl-C was typed on the terminal: a request to end, as SIGINT.
void host_terminal_interrupt();

// ---- The keyboard (input.cpp), for the wait ----
// Standard input while the program may read keys from it (the terminal is
// open, has not hung up, and the decoder has room); -1 otherwise.
int input_wait_fd();
// Reads what the terminal has, once the wait saw it readable; the bytes
// arrived at now_ms.
void input_read(int64_t now_ms);
// How long the decoder's pending sequence may wait (-1: nothing pending), and
// its resolution once that time is up.
int input_timeout_ms(int64_t now_ms);
void input_tick(int64_t now_ms);

// ---- The display (display.cpp) ----
// Milliseconds until the next picture is due (0: now), -1 while there is
// nothing new to show: a busy program shows its screen every 30 ms.
int display_frame_due_ms(int64_t now_ms);
// Colours for the terminal just opened; sets video_mode. From then until
// display_close the display draws.
void display_setup();
void display_close();
// The terminal changed its size (or was taken again): the next picture reads
// the size and draws everything. Safe in a signal handler.
void display_resize_note();
// Before the terminal is given back: its own colours again, and the next
// picture is drawn in full.
void display_forget();
// The terminal's size as the display last read it (rows, then columns).
int display_rows();

// ---- Terminal output (term_out.cpp) ----
// Gathers what an update says in the terminal's terminfo strings; term_flush
// writes it all at once.
//
// Reads the terminfo entry of the terminal on standard output ($TERM); false
// when there is none. term_unload lets it go.
bool term_load();
void term_unload();
// Into the terminal's full-screen mode, and back out of it to the shell,
// gathered as the rest.
void term_take(int terminal_rows);
void term_give_back(int terminal_rows);
// What gives the terminal back in one write, for a fatal signal's handler:
// attributes and colours its own, the cursor shown, out of full-screen mode.
std::string term_emergency_text();
// Looks up the strings of the terminal just opened; the colour class it can
// show (kMono when colour is not wanted or it has none).
ColorClass term_setup(bool want_color, bool utf8_locale);
// The size its terminfo entry gives, where it gives one (else left as it is).
void term_size_of_entry(int& rows, int& cols);
// The terminal can be told where to write (cursor addressing).
bool term_can_place_cursor();
// Writing the last cell of the terminal's last line would scroll it.
bool term_wraps_at_last_cell();
void term_normal();                    // attributes off, the terminal's own colours
void term_clear();                     // term_normal, then a blank screen, cursor home
void term_move(int row, int col);      // cursor to a cell of the terminal
void term_attr(uint8_t attr);          // the look of a PC attribute byte
void term_glyph(uint8_t code);         // the glyph of a CP437 code
void term_text(const std::string& s);  // plain ASCII text
// Scrolls rows top to bottom up by `by` lines, the rest of the terminal's
// rows staying put; only where term_can_scroll. Leaves the cursor and the
// attributes unknown.
bool term_can_scroll();
void term_scroll_up(int top, int bottom, int by, int terminal_rows);
void term_cursor_visible(bool visible);
void term_bell();
// Something gathered and not yet written.
bool term_pending();
// Writes what was gathered. A terminal that does not read holds it up while
// the program runs; once it is ending (an end request, or term_ending) the
// terminal gets about a second in all, and what it has not taken then is
// dropped, as is all later output.
void term_flush();
// The terminal is being given back: its second starts now.
void term_ending();
// Output was dropped because the terminal did not read.
bool term_stalled();
// The program's own non-blocking description of the terminal, from when it is
// taken until it is given back.
void term_open_output();
void term_close_output();
