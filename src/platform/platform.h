// Console, clock and file services: what the program takes from the machine
// besides the screen and the serial port.
//
//   key_ready, key_get, key_get_echo   keyboard (extended keys: 0, then the code)
//   con_putc, con_read_line            console output (the bell) and line input
//   clock_date, clock_time             the system clock, in UTC
//   file_open ... file_close           binary files by small handle; "LPT1:" is the printer
//   prog_exit                          closes everything and ends the program
//
// Every wait (for a key, a line, the next event) also services what the host
// reports meanwhile: a request to end (signals), news of the serial link.
#pragma once

#include <cstdint>

// Takes over the terminal for the program's screen; on failure the reason on
// standard error and exit status 1.
void con_open();

// 1 when a key waits, or when the program is asked to end (which the next
// key read, or platform_service, then carries out); never waits.
int key_ready();
// Every key read ends the program in order when it is asked to end (a
// signal, or Ctrl-C on the terminal), before any later key is read.
int key_get();
int key_get_echo();
int con_putc(int ch);
// Reads one line into buf, which holds capacity bytes including the NUL. Echo
// at the cursor in the cell's own attribute; Backspace erases; a key beyond
// the capacity rings the bell and is not stored; extended keys are ignored.
// Returns buf.
char* con_read_line(char* buf, int capacity);
// A message on the prompt row, in the row's own colour, the cursor left
// where it was (news of the serial link, a log that stopped).
void con_prompt_message(const char* message);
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

// No file service ever waits. The modes that can read, and file_create, take
// only regular files: anything else (a folder, a FIFO, a device) fails as a
// missing file does. kOpenAppend writes at the end of whatever is there, a
// FIFO or a device too, and opens a FIFO only while someone reads it.
enum FileMode { kOpenRead = 0, kOpenWrite = 1, kOpenReadWrite = 2, kOpenAppend = 3 };
enum SeekOrigin { kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2 };
int file_open(const char* name, int mode);
int file_create(const char* name);
// Opens (creating when missing) a file that every write appends to.
int file_open_append(const char* name);
int file_read(int handle, void* buf, int count);
// Returns count, or -1 having written nothing of a regular file (a full disk,
// a size limit). A FIFO or a device without room now loses the bytes: the
// first such loss on a handle gives kWriteNotReady, later ones -1.
constexpr int kWriteNotReady = -2;
int file_write(int handle, const void* buf, int count);
long file_seek(int handle, long offset, int origin);
int file_close(int handle);
// Makes `path` the file the given name stands for, atomically: writes the
// bytes to a temporary file beside it, flushes and renames it over the name.
// A name that is a symbolic link stays one: the file it leads to is replaced.
// The file keeps its mode; a new one gets 0666 less the umask. Returns 0, or
// -1 leaving the old file as it was.
int file_replace(const char* name, const void* buf, int count);
// True when the handle is one this run opened and has not closed.
bool file_is_open(int handle);
void file_close_all();

// Where "LPT1:" leads (--printer; default /dev/usb/lp0).
void platform_set_printer(const char* path, bool named_by_user);

// Runs what the host reported since the last call: an end request ends the
// program in order; serial link news goes to the prompt row.
void platform_service();
// Sleeps until something happens (key, received byte, signal) or timeout_ms;
// a request to end is left for the next key test or read.
void platform_idle_wait(int timeout_ms);

[[noreturn]] void prog_exit(int status);
// Runs fn at the start of prog_exit, while the files are still open.
void prog_exit_first(void (*fn)());
