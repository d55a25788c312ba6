// The host: everything that talks to the operating system. posix/ holds the
// real one (terminal, display output, key input, serial tty, port watch,
// files, clock, pause, signals); fake/ holds the test doubles. The rest of
// the program reaches the system only through these hooks and the services
// of platform/ and serial/.
#pragma once

#include <cstdint>
#include <string>

#include "serial/serial.h"

// ---- Host hooks: posix/ (real terminal) or fake/ (tests) -----------------------

struct HostTime {
    int year, month, day;                  // 1980-2099, 1-12, 1-31
    int hour, minute, second, hundredths;  // UTC
};

// Turns the end requests (SIGTERM, SIGHUP, SIGINT, SIGQUIT) into the orderly end from
// now on; called before the program takes anything it must give back.
void host_prepare();
// Takes over the terminal: full screen, raw keys, colours. False with a reason
// when there is no usable terminal.
bool host_open(std::string& error);
// Gives the terminal back as it was: cursor, colours, normal screen.
void host_close();
// True when a decoded PC key byte is waiting; reads what the terminal has
// without waiting.
bool host_key_pending();
// The next PC key byte; only after host_key_pending gave true.
uint8_t host_key_take();
// The extended keys that stop what the program is doing (Home, break ...),
// looked for ahead among the keys the terminal has delivered.
void host_key_set_stop_codes(const uint8_t* codes, int count);
bool host_key_stop_queued();
// Drops the keys before the first stop key (all when none waits); how many.
int host_key_drop_to_stop();
// Sleeps until terminal input, input from the serial port (which it serves),
// a signal or the timeout (-1: none). Shows the latest screen first.
void host_wait(int timeout_ms);
// Between waits, once a turn of the main loop: takes in what the terminal
// and the port have meanwhile, as the keyboard and receive interrupts would
// have, and shows the screen if 30 ms have passed since the last picture.
// Never blocks; asks the system at most once a millisecond.
void host_poll();
// Shows the latest screen now (after unblanking, after each explode frame).
void host_refresh();
void host_bell();
// Pauses for about ms milliseconds with the screen shown (the explode effect);
// returns early when the program is asked to end.
void host_pause_ms(int ms);
HostTime host_now();
int64_t host_monotonic_ms();
// The signal that asked the program to end (SIGTERM, SIGHUP, SIGINT,
// SIGQUIT), or 0.
int host_quit_signal();
// The oldest line the host has for the prompt row (the software TU's news
// of its transmitter, the key dropped while the program was stopped); false
// when there is none.
bool host_notice_take(std::string& line);
// Ends the process with the status (the test double throws HostExit instead).
[[noreturn]] void host_exit(int status);

struct HostExit {
    int status;
};

// ---- The port's side of the wait (posix/port.cpp) -----------------------------
// The one wait (posix/wait.cpp) watches the port through these four and
// nothing else: another kind of port answers the same four.

// The descriptor to poll (the port, or the watch on a lost port's name; -1
// when there is nothing to watch, as while the ring is full and nothing waits
// to be sent), the events to poll it for (input while the ring has room, room
// for output while a byte waits to be sent), and how long the wait may last
// before the port needs serving anyway (a lost port's next try; -1: no limit).
int com_wait_fd();
short com_wait_events();
int com_wait_timeout_ms();
// After each wait or look: serves the port with the events it saw on
// com_wait_fd (0 when none): takes in what came, notes room to send, notices
// a hang-up, tries a lost port when due. Never blocks.
void com_service(short revents);
// The line wait: at most max_ms on everything but the keys (the port, the
// signals, the display's next frame); the pause of the host and the paced
// send wait this way.
void com_wait(int max_ms);

// ---- The tty backend (posix/) ------------------------------------------------

// The folder for UUCP lock files (LCK..name). nullptr: /var/lock, else
// /run/lock, whichever is writable (the default); "": no lock files. Tests
// point it at a scratch folder.
void com_set_lock_dir(const char* dir);

// One opened, locked and configured serial device.
struct TtyHandle {
    int fd = -1;
    std::string lock_file;  // the UUCP lock file we created, or empty
};
// Opens `path` for exclusive use (flock, TIOCEXCL, UUCP lock file), sets the
// line from `line` (raw, no flow control, CREAD|CLOCAL) and holds DTR and RTS
// off. On failure: "PATH: cause; remedy" in `error`, nothing left open.
bool tty_open(const char* path, const ComLine& line, TtyHandle& tty, std::string& error);
// Drops DTR and RTS, releases the locks and closes; harmless on a closed handle.
void tty_close(TtyHandle& tty);
// The termios c_cflag bits (CSIZE, CSTOPB, PARENB, PARODD, CMSPAR) for the LCR
// bits of com_line; false where the OS lacks them (mark or space without CMSPAR).
bool tty_line_cflag(uint8_t lcr, unsigned& cflag);

// The device of `fd` is a pseudo-terminal.
bool tty_is_pty(int fd);

// Which file a port's name is, to tell a link made anew from the one that was
// there: a new link has another inode or, where the file system gives a freed
// inode number again, a later change time.
struct PortName {
    bool link = false;  // the name is a symbolic link
    uint64_t dev = 0, ino = 0;
    int64_t changed_ns = 0;  // its status change time
    bool operator==(const PortName&) const = default;
};
PortName port_name_of(const char* path);  // link false when the name is none

// Watch for a lost port's name to come back (watch.cpp), so that the
// driver tries it at once instead of at the next once-a-second retry.
struct PortWatch {
    int fd = -1;       // inotify descriptor; -1 when idle
    int wd = -1;       // the watch on dir; -1 while dir is missing
    std::string dir;   // the folder that holds the port's name
    std::string name;  // the port's name in it
};
// Starts watching the folder of `path`; idle where the system has no inotify.
void port_watch_start(PortWatch& w, const char* path);
// Watches the folder again should it have gone and come back.
void port_watch_rearm(PortWatch& w);
// Takes the pending events; true when the port's name was created, moved in
// or given new permissions (or events were lost, so it may have been).
bool port_watch_take(PortWatch& w);
void port_watch_stop(PortWatch& w);  // harmless when idle

// ---- The network backend (posix/net_port.cpp) ----------------------------------
// rfc2217:// and tcp:// ports; com_* hand over to these while one is in use.

// At start-up: resolves, connects within 5 s and, for rfc2217://, sets the
// line and waits for the server's word on COM-PORT-OPTION. On failure a whole
// one-line message that says what to do.
bool net_open(const char* url, std::string& error);
bool net_in_use();  // a network port was opened and not closed
void net_close();   // idempotent
// One byte to the TU, paced by the clock: one character time of com_line a
// character, at most two ahead; the one wait serves the rest meanwhile.
void net_send(uint8_t byte);
int net_wait_fd();
short net_wait_events();
int net_wait_timeout_ms();
void net_service(short revents);
LinkEvent net_link_event();
