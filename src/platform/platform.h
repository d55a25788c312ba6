// Console, clock and file services: what the program takes from the machine
// besides the screen and the serial port.
//
//   key_ready, key_get, key_get_echo   keyboard (extended keys: 0, then the code)
//   con_putc, con_read_line            console output (the bell) and line input
//   clock_date, clock_time             the system clock, in UTC
//   time_text_build, date_text_build   the clock as the status row and the log write it
//   file_open ... file_close           binary files by small handle; "LPT1:" is the printer
//                                      (host/files.h, served by the host)
//   prog_exit                          closes everything and ends the program
//
// Every wait (for a key, a line, the next event) also services what the host
// reports meanwhile: a request to end (signals), news of the serial link.
#pragma once

#include <cstdint>

#include "host/files.h"
#include "state/state.h"

// Takes over the terminal for the program's screen; on failure the reason on
// standard error and exit status 1.
void con_open();

// 1 when a key waits, or when the program is asked to end (which the next
// key read, or platform_service, then carries out); never waits.
int key_ready();
// Every key read ends the program in order when it is asked to end (a
// signal, or Ctrl-C on the terminal), before any later key is read.
int key_get();
// One whole key: an ordinary key's byte, or kExtendedKey plus the code of an
// extended key, both its bytes taken, so that nothing of it is left for the
// next read (F1's code, 59, would be read as ";").
constexpr int kExtendedKey = 0x100;
int key_get_whole();
// Reads one whole key and echoes an ordinary one; 0 for an extended key.
int key_get_echo();
// The keys that stop what the program is doing: each is looked for among all
// the keys the terminal has delivered, ahead of what was typed before it.
void key_set_stop_keys(const uint8_t* codes, int count);
// While on (a transmit file goes), any key stops as those do.
void key_any_stops(bool on);
// A stop key waits, or any key while key_any_stops is on, or the program is
// asked to end: what is being sent should stop now. Never waits.
bool key_stop_waiting();
// Drops the keys typed ahead of the first stop key (all of them when the
// program is asked to end); how many keys were dropped.
int key_drop_typed_ahead();
int con_putc(int ch);
// Reads one line into buf, which holds capacity bytes including the NUL. Echo
// at the cursor in the cell's own attribute; Backspace erases; a key beyond
// the capacity rings the bell and is not stored; extended keys but the
// scrollback's PgUp, PgDn and End are ignored.
// Returns buf.
char* con_read_line(char* buf, int capacity);
// An extended key while a line is read: PgUp, PgDn and End page the
// scrollback view (reading back a call while answering), the line gets
// nothing of them; the other extended keys are ignored.
void con_line_extended_key(int code);
// A message on the prompt row, in the row's own colour, the cursor left
// where it was (news of the serial link, a log that stopped).
void con_prompt_message(const char* message);
// The newest news of the link or the host once more: news that came while a
// window covered the prompt row (the splash screen) is gone with the window.
void con_news_show_again();
// Goes on reading a line whose first `len` characters are already in buf and
// on the screen before the cursor, as con_read_line reads.
char* con_read_line_continue(char* buf, int capacity, int len);
// Reads a line with `offer` standing ready as the answer, shown in reverse
// at the cursor: Enter takes it, Backspace edits it as if it had been typed,
// any other character replaces it and begins a new answer. An empty offer
// reads exactly as con_read_line.
char* con_read_line_offer(char* buf, int capacity, const char* offer);

void clock_date(int& year, int& month, int& day);
void clock_time(int& hour, int& minute, int& second, int& hundredths);

// The clock as texts (clock_text.cpp), shared by the status row, the QSO log
// and the transmit file.
int uint_to_text(char* text, uint16_t value, int width);
void time_text_build(char* text);  // H:M:S:C
void date_text_build(char* text);  // D.M.YYYY
// The status row's time text, built again only when the clock reads
// otherwise than at the last build or the text is no longer the one built.
void time_text_update(char (&text)[kTimeTextSize]);
// The hour and minute of a time text (H:M:S:C) as four digits, a one-digit
// hour or minute padded with "0".
void time_hhmm(const char* time_text, char out[4]);

// Runs what the host reported since the last call: an end request ends the
// program in order; serial link news goes to the prompt row.
void platform_service();
// Sleeps until something happens (key, received byte, signal) or timeout_ms;
// a request to end is left for the next key test or read.
void platform_idle_wait(int timeout_ms);

[[noreturn]] void prog_exit(int status);
// Runs fn at the start of prog_exit, while the files are still open.
void prog_exit_first(void (*fn)());
