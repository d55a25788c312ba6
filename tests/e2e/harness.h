// End-to-end harness: runs the real qsobench binary in a pseudo-terminal,
// reads its screen through libvterm, and plays the TU on a second
// pseudo-terminal that the program opens as its serial port.
//
//   Session s;                          // fresh temp working dir + TU pty
//   ASSERT_TRUE(s.start_with_profile()); // INFOINFO.TXT, splash, status row
//   s.type("ab ");
//   ASSERT_TRUE(s.wait_tu_bytes("ab "));
//   s.key("Home");
//   EXPECT_EQ(s.wait_exit(), 0);
//
// Rows and columns are 1-based, as on the program's own screen. Every wait has
// a timeout; on timeout it records a gtest failure (at the caller's line) with
// a dump of the screen and of the TU bytes, and returns false, so tests write
// ASSERT_TRUE(s.wait_...). The destructor ends the program (SIGTERM, then
// SIGKILL), reaps it, closes every descriptor and removes the temp dir.
#pragma once

#include <termios.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <source_location>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace e2e {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;
constexpr Ms kDefaultTimeout{5000};
using Where = std::source_location;

// The operator profile INFOINFO.TXT as the program stores it (166 bytes,
// little-endian words). Only the fields a test is likely to vary are here; the
// rest of the record is written with the program's built-in values.
struct Profile {
    int cw_wpm = 29;
    int rtty_baud = 45;
    int auto_cr = 1;
    int rx_color = 14;
    int status_color = 2;
    int tx_color = 7;
    std::string my_selcal = "DKAB";
    std::string my_call = "DK1AB";
    std::string my_qth = "HAMBURG";
    std::string my_name = "KARL";
    std::string his_selcal;
    std::string his_call;
};
constexpr int kProfileSize = 166;
// The 166 bytes of the profile file for p.
std::string profile_bytes(const Profile& p);

struct Options {
    std::string program = QSOBENCH_BINARY;  // the binary built with the tests
    // A command the program is started through, its arguments included (for
    // example {"prlimit", "--fsize=100"}); the program's path and arguments
    // follow it.
    std::vector<std::string> wrapper;
    int rows = 25;
    int cols = 80;
    std::string term = "xterm-256color";
    // "@YYYY-MM-DD hh:mm:ss" starts the program's clock there and lets it
    // run; without "@" it stands still. Empty: the real clock.
    std::string faketime;
    // Extra arguments after "--port <tu>" (or instead of it, see with_port).
    std::vector<std::string> args;
    bool with_port = true;
    // Standard error goes to a pipe (read with stderr_text()) instead of the
    // terminal, so a test can tell stdout from stderr.
    bool separate_stderr = false;
    // Added to the child's environment (NAME, value); an empty value unsets.
    std::vector<std::pair<std::string, std::string>> env;
    // --port names the TU pty's /dev/pts/N itself instead of the link to it.
    bool port_by_number = false;
    // The folder for the program's UUCP lock files (QSOBENCH_LOCK_DIR); empty:
    // one of the session's own, so no test sees another test's locks.
    std::string lock_dir;
};

// One screen cell as the terminal shows it. Colours are terminal colour
// indices (SGR 30-37 -> 0-7, 90-97 -> 8-15, 38;5;n -> n), -1 for the
// terminal's default colour, -2 for a direct RGB colour.
struct Cell {
    char32_t ch = U' ';
    int fg = -1;
    int bg = -1;
    bool bold = false;
    bool reverse = false;
    bool blink = false;
    bool operator==(const Cell&) const = default;
};

struct Pos {
    int row = 0;  // 1-based
    int col = 0;
    bool operator==(const Pos&) const = default;
};

// The xterm-256 palette entry the program uses on a 256-colour terminal for a
// PC colour 0-15, and the ANSI index of the same colour (blue and red swap).
int pc_color_xterm256(int pc_color);
int pc_color_ansi(int pc_color);

// Bytes for a key name: "F1".."F12", "Alt-F1".."Alt-F10", "Home", "End",
// "Ins", "Del", "PgUp", "PgDn", "Up", "Down", "Left", "Right", "Enter",
// "Backspace" (DEL, 0x7F), "Esc", "Tab", "Ctrl-A".."Ctrl-Z". Unknown names
// abort the test run (a typo in a test is a bug).
std::string key_bytes(const std::string& name);

// Printable form of bytes for failure messages: hex with ASCII alongside.
std::string hex_dump(const std::string& bytes);

// Number of screen cells a UTF-8 text takes (one per code point).
int text_cells(const std::string& utf8);

// What is left of terminal output once escape sequences (CSI, OSC, DCS, two-byte
// ESC forms) and the controls CR, LF, BS are taken out: the visible text.
std::string visible_text(const std::string& raw);

constexpr const char* kEnterAltScreen = "\x1b[?1049h";  // xterm smcup
constexpr const char* kLeaveAltScreen = "\x1b[?1049l";  // xterm rmcup

class Session {
   public:
    explicit Session(Options options = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // ---- Working directory (exists from construction on) ----
    const std::string& dir() const { return dir_; }
    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void write_file(const std::string& name, const std::string& bytes) const;
    std::string read_file(const std::string& name) const;  // "" when missing
    bool file_exists(const std::string& name) const;
    void write_profile(const Profile& p = {}) const;
    // The --port path: a symlink in the working dir to the TU pty's slave.
    const std::string& port_path() const { return port_path_; }
    // Where the program keeps its UUCP lock files.
    const std::string& lock_dir() const { return lock_dir_; }

    // ---- Running the program ----
    // Starts the binary. False (with a failure) when it could not be started.
    bool start(Where where = Where::current());
    // Writes INFOINFO.TXT, starts, waits for the splash, presses Enter, waits
    // for the status row ("AUTO C/R" at row 20, column 48) and for the own
    // selcal that the program sends at every profile load, then clears the
    // TU bytes: the test begins at the idle main loop with nothing received.
    bool start_with_profile(const Profile& p = {}, Where where = Where::current());
    bool running();
    pid_t pid() const { return pid_; }
    // Waits for the program to end and for all its output; returns the exit
    // status (128 + signal when killed), or -1 on timeout (with a failure).
    int wait_exit(Ms timeout = kDefaultTimeout, Where where = Where::current());
    // The signal that killed the program, 0 when it ended by exit().
    int killed_by();
    // Changes the window size (the program gets SIGWINCH).
    void resize(int rows, int cols);
    // A terminal that stops reading (a frozen ssh session): what the program
    // writes stays in the pty until the terminal reads again.
    void stall_terminal(bool stalled);
    // The terminal goes away (its window closed): the program's side of
    // the pty is hung up.
    void hang_up_terminal();
    // The program's terminal modes as the pty holds them now.
    bool terminal_modes(termios& out);

    // ---- Keyboard ----
    void key(const std::string& name);
    void send_raw(const std::string& bytes);
    // Sends text; with a pause, one byte at a time with that pause between.
    void type(const std::string& text, Ms pause_between = Ms{0});

    // ---- The TU side of the serial line ----
    std::string tu_bytes();  // everything the program sent to the TU so far
    void tu_clear();
    void tu_send(const std::string& bytes);  // as the TU sends them
    // Hangs up the TU (closes the pty master); the port path then leads
    // nowhere until tu_replace() puts a fresh pty behind it.
    void tu_hangup();
    void tu_replace();
    // Closes the TU pty and leaves the port path as it is: a stale link,
    // which leads to whatever pty gets the freed number next.
    void tu_close();
    // Points the port path at `target` with a link made anew, in one step.
    void point_port_at(const std::string& target);
    // The /dev/pts/N of the TU pty ("" once it is closed).
    std::string tu_device();
    bool tu_connected();
    // The line settings the program put on its port (read from the TU pty);
    // false when the TU is hung up.
    bool tu_line(termios& out);

    // ---- Waits ----
    bool wait_text(int row, int col, const std::string& text, Ms timeout = kDefaultTimeout,
                   Where where = Where::current());
    // Waits until the text appears anywhere on the screen.
    bool wait_screen_contains(const std::string& text, Ms timeout = kDefaultTimeout,
                              Where where = Where::current());
    // Waits for pred(); `what` names the condition in the failure message.
    bool wait_for(const std::function<bool()>& pred, const std::string& what,
                  Ms timeout = kDefaultTimeout, Where where = Where::current());
    // Waits until the TU bytes equal expected; fails at once when they can no
    // longer become equal (they are not a prefix of expected).
    bool wait_tu_bytes(const std::string& expected, Ms timeout = kDefaultTimeout,
                       Where where = Where::current());
    bool wait_tu_contains(const std::string& bytes, Ms timeout = kDefaultTimeout,
                          Where where = Where::current());
    // Passes when the TU receives nothing more during the whole period: a
    // negative check, for after the screen has shown the key was handled.
    bool tu_quiet_for(Ms period, Where where = Where::current());

    // ---- Screen ----
    int rows();
    int cols();
    std::string row_text(int row);  // UTF-8 of all cells, blanks as spaces
    std::string screen_text();      // all rows, each ending in '\n'
    // The cells of row `row` from column `col` on, as UTF-8 of `count` cells.
    std::string text_at(int row, int col, int count);
    Cell cell(int row, int col);
    Pos cursor();
    bool cursor_visible();
    bool alt_screen();
    std::string title();  // the window title the program set, if any
    int bell_count();
    // Everything the program wrote to the terminal, and to a separate stderr.
    std::string raw_output();
    std::string stderr_text();
    // Screen, cursor and TU bytes, for messages.
    std::string dump();
    // After the program ended: "" when it gave the terminal back (left the
    // alternate screen last, cursor visible, nothing drawn afterwards), else
    // what is wrong.
    std::string terminal_restore_problem();

   private:
    friend struct SessionCallbacks;
    void reader_loop();
    void feed_terminal(const char* data, size_t len);  // under mu_
    void write_all(int fd, const std::string& bytes);
    void wake_reader();
    bool wait_until(const std::function<bool()>& pred, Ms timeout);
    void fail(const std::string& what, Where where);
    void open_tu();
    void close_tu_locked();
    void stop_child();
    bool reap(bool block);

    Options opt_;
    std::string dir_;
    std::string port_path_;
    std::string lock_dir_;
    std::string tu_device_;
    pid_t pid_ = -1;
    int status_ = -1;     // exit status once reaped
    int killed_by_ = 0;   // the signal that ended it, if one did
    int master_ = -1;     // the program's terminal
    int stderr_fd_ = -1;  // read end of the stderr pipe, or -1
    int wake_[2] = {-1, -1};

    std::mutex mu_;  // guards everything below and the vterm
    std::condition_variable changed_;
    uint64_t generation_ = 0;  // bumped whenever something below changes
    bool master_eof_ = true;
    bool terminal_stalled_ = false;
    bool stderr_eof_ = true;
    bool stop_ = false;
    int tu_master_ = -1;
    int tu_slave_ = -1;  // kept open so the master never sees a hang-up itself
    std::string tu_;
    std::string raw_;
    std::string stderr_;
    std::string title_;
    bool cursor_visible_ = true;
    bool alt_screen_ = false;
    int bells_ = 0;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;

    std::mutex write_mu_;  // one writer at a time on the ptys
    std::thread reader_;
};

// A clock a test can move while the program runs: the program reads it from
// $HOME/.faketimerc (HOME is the session's directory) afresh at every call.
Options clock_from_file();
// Sets that clock, in faketime's form ("YYYY-MM-DD hh:mm:ss" stands still,
// "@YYYY-MM-DD hh:mm:ss" runs from there). Replaced whole, never half written.
void set_clock(Session& s, const std::string& when);

// Alt-F7: the profile entry, every text of it answered with `answer`, the
// default screen colours kept.
bool profile_entered(Session& s, const std::string& answer, Where where = Where::current());

// Waits until a transmit file whose every byte the TU already has is over.
// The TU has the last byte before the program has seen the file end, and a
// key pressed in between stops the file and sends its cancel. While a file
// goes, the program shows at most one received byte after each byte it
// sends; so once two bytes the TU sends now are both shown, the main loop
// has the keys again. The two are "}" (in the receive region).
bool txfile_over(Session& s, Where where = Where::current());

// The cells a received byte must leave alone: rows 19-25 but for the clock
// (row 20, columns 2-6), which every received byte refreshes.
std::vector<Cell> cells_outside_receive_region(Session& s);

// A process and all its descendants, from /proc (the root first).
std::vector<pid_t> process_tree(pid_t root);
// Waits until each of the processes has ended (a zombie counts as ended),
// killing with SIGKILL those still there after `grace`: for programs a test
// started that are not its children (a tmux server and what runs in it).
void wait_processes_gone(const std::vector<pid_t>& pids, Ms grace = kDefaultTimeout);

// Standard output of a shell command, and its exit status in `status`.
std::string run_command(const std::string& command, int& status);

}  // namespace e2e
