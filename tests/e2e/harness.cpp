/*
 * Runs the program under test on a pseudo-terminal and plays both of its partners: the operator's
 * terminal, emulated with libvterm, and the TU, a second pty that the program opens as its port.
 * One reader thread collects what the program writes to the terminal, the TU and stderr and stores
 * it under mu_, while keys and TU text are written from the test's side. New data raises
 * generation_, which wakes the wait functions to test their condition again; a wait that times out
 * records a test failure with a dump of the session. A session runs one program at most, and its
 * destructor ends that program before it stops the reader and closes the descriptors. A gtest
 * listener also fails any test that leaves processes behind.
 */
#include "harness.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace e2e {

namespace {

// Preloaded into the program when Options::faketime is not empty. This is the libfaketime build
// for programs with threads.
constexpr const char* kFaketimeLib = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";
constexpr Ms kPollSlice{50};  // longest a wait sleeps before looking again
// How long stop_child waits after SIGTERM before it sends SIGKILL.
constexpr Ms kTermGrace{1000};

// Word at a byte offset, little-endian, as the profile file stores it.
void put_word(std::string& rec, int offset, int value) {
    // The low byte comes first: 300 (0x012C) is stored as 2C 01. Values beyond 16 bits lose their
    // upper part.
    rec[offset] = static_cast<char>(value & 0xFF);
    rec[offset + 1] = static_cast<char>((value >> 8) & 0xFF);
}

// Text field: cut to capacity - 1 so the NUL always fits, rest NUL.
void put_text(std::string& rec, int offset, int capacity, const std::string& text) {
    // No NUL is written here: the rest of the field is NUL because profile_bytes starts from a
    // zeroed record. A field of capacity 6 takes 5 characters, which start_with_profile counts on
    // when it works out the selcal to expect.
    size_t n = std::min(text.size(), static_cast<size_t>(capacity - 1));
    for (size_t i = 0; i < n; ++i) rec[offset + i] = text[i];
}

// Without this flag a program started later would inherit the harness's ends of the ptys, and
// closing them here would then no longer hang up the line. The old flags are read first so that
// they are kept.
void set_cloexec(int fd) {
    fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
}
void set_nonblock(int fd) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}
// Sets the caller's variable to -1, the mark for "not open" that the rest of the class tests, so
// closing the same field twice does nothing the second time.
void close_fd(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Encodes one code point in one to four bytes. U+00E9 takes the second branch: 0xE9 >> 6 is 3,
// giving C3, and the low six bits 0x29 give A9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Code points of a UTF-8 text; bytes that are not valid UTF-8 stand for
// themselves (so plain ASCII and Latin-1 test strings both work).
std::u32string decode_utf8(const std::string& s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        // The lead byte tells how many continuation bytes follow. A stray continuation byte (0x80
        // to 0xBF) gets 0 and so stands for itself.
        int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
        // The mask keeps the payload of the lead byte: 0x1F, 0x0F or 0x07 for one, two or three
        // further bytes. C3 A9 gives 3 here and (3 << 6) | 0x29 = 0xE9 after the loop.
        char32_t cp = extra == 0 ? b : b & (0x3F >> extra);
        // A sequence cut off by the end of the text counts as invalid.
        bool ok = i + extra < s.size();
        for (int k = 1; ok && k <= extra; ++k) {
            auto c = static_cast<unsigned char>(s[i + k]);
            ok = (c & 0xC0) == 0x80;
            cp = (cp << 6) | (c & 0x3F);
        }
        // Falls back to the lead byte alone, so the loop goes on with the very next byte and no
        // byte is skipped.
        if (!ok) extra = 0, cp = b;
        out += cp;
        i += 1 + extra;
    }
    return out;
}

// Gives -1 for the terminal's default colour, the palette index for an indexed one and -2 for the
// rest (RGB). The default is tested first because libvterm marks it with a flag on top of an
// ordinary colour value.
int color_index(const VTermColor& c, bool is_fg) {
    if (is_fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return -1;
    if (VTERM_COLOR_IS_INDEXED(&c)) return c.indexed.idx;
    return -2;
}

// Uses TMPDIR, or /tmp when it is unset or empty. mkdtemp writes the final name over the X's,
// hence the writable, NUL-terminated copy of the template.
std::string make_temp_dir() {
    const char* base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qsb-e2e-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) {
        perror("mkdtemp");
        abort();
    }
    return buf.data();
}

// The child's environment: a clean one, so nothing of the developer's shell
// (COLUMNS, LINES, NO_COLOR, a HOME with dotfiles) leaks into a test.
std::vector<std::string> child_env(const Options& opt, const std::string& dir,
                                   const std::string& lock_dir) {
    // Filled in layers, a later one replacing an earlier one: fixed values, variables kept from
    // the test runner, faketime, and last the test's own settings.
    std::map<std::string, std::string> env;
    env["PATH"] = "/usr/local/bin:/usr/bin:/bin";
    env["HOME"] = dir;
    env["QSOBENCH_LOCK_DIR"] = lock_dir;
    env["TERM"] = opt.term;
    env["LANG"] = "C.UTF-8";
    env["LC_ALL"] = "C.UTF-8";
    for (const char* keep :
         {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TERMINFO", "TERMINFO_DIRS"}) {
        // A variable that the runner does not have is left out rather than passed on empty.
        if (const char* v = getenv(keep)) env[keep] = v;
    }
    if (!opt.faketime.empty()) {
        env["LD_PRELOAD"] = kFaketimeLib;
        env["FAKETIME"] = opt.faketime;
        // Only the date and time are faked; the monotonic clock goes on at its real pace, so
        // intervals measured with it stay true.
        env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1";
        // A sanitizer build refuses to run with another library preloaded first.
        std::string asan = env.count("ASAN_OPTIONS") ? env["ASAN_OPTIONS"] + ":" : "";
        // Added to the options already there after a colon: "detect_leaks=0" becomes
        // "detect_leaks=0:verify_asan_link_order=0".
        env["ASAN_OPTIONS"] = asan + "verify_asan_link_order=0";
    }
    // Comes last so that a test can override everything above. An empty value removes the
    // variable; clock_from_file uses that to take FAKETIME out again while keeping the preloaded
    // library.
    for (const auto& [name, value] : opt.env) {
        if (value.empty()) {
            env.erase(name);
        } else {
            env[name] = value;
        }
    }
    std::vector<std::string> out;
    for (const auto& [name, value] : env) out.push_back(name + "=" + value);
    return out;
}

// The pointers lead into the strings of v, so v must outlive the result and stay unchanged. The
// null pointer at the end is what execve needs to find the end of the list.
std::vector<char*> c_strings(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (auto& s : v) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

// libvterm screen callbacks: the terminal properties a test may ask about.
struct SessionCallbacks {
    // Called by libvterm while it handles input, that is from feed_terminal with mu_ already held
    // by the reader. It therefore writes the fields directly and must not take the lock. The user
    // pointer is the Session given to vterm_screen_set_callbacks.
    static int settermprop(VTermProp prop, VTermValue* val, void* user) {
        auto* s = static_cast<Session*>(user);
        switch (prop) {
            case VTERM_PROP_TITLE:
                s->title_ = val->string ? val->string : "";
                break;
            case VTERM_PROP_CURSORVISIBLE:
                s->cursor_visible_ = val->boolean;
                break;
            case VTERM_PROP_ALTSCREEN:
                s->alt_screen_ = val->boolean;
                break;
            default:
                break;
        }
        // Tells libvterm that the property was handled, also for those not stored here.
        return 1;
    }
    static int bell(void* user) {
        static_cast<Session*>(user)->bells_++;
        return 1;
    }
};

namespace {
// Filled by position, so the entries must keep the order of libvterm's struct: the fourth is
// settermprop, the fifth bell. Damage and cursor moves need no callback because the tests read
// cells and cursor from libvterm on demand.
const VTermScreenCallbacks kScreenCallbacks = {
    nullptr, nullptr, nullptr, SessionCallbacks::settermprop, SessionCallbacks::bell,
    nullptr, nullptr, nullptr};
}  // namespace

// ---- Free helpers -------------------------------------------------------------

std::string profile_bytes(const Profile& p) {
    // Bytes that no field covers (4 to 13 or 124 to 147, for example) stay NUL. The last field
    // ends at 154 + 12 = 166, so the record must be at least that long: the put functions do not
    // check the bounds.
    std::string rec(kProfileSize, '\0');
    put_word(rec, 0, p.cw_wpm);
    put_word(rec, 2, p.rtty_baud);
    put_word(rec, 14, p.auto_cr);
    put_word(rec, 18, p.rx_color);
    put_word(rec, 22, p.status_color);
    put_word(rec, 26, p.tx_color);
    put_text(rec, 34, 6, p.my_selcal);
    put_text(rec, 40, 12, p.my_call);
    put_text(rec, 52, 60, p.my_qth);
    put_text(rec, 112, 12, p.my_name);
    put_text(rec, 148, 6, p.his_selcal);
    put_text(rec, 154, 12, p.his_call);
    return rec;
}

// Expected xterm-256 palette index for a PC colour number. Only the low four bits count, so 17
// gives the same as 1, which is 19.
int pc_color_xterm256(int pc_color) {
    static const int table[16] = {16,  19, 34, 37, 124, 127, 130, 248,
                                  240, 63, 83, 87, 203, 207, 227, 231};
    return table[pc_color & 15];
}

// PC colours have blue in bit 0 and red in bit 2, ANSI colours the other way round, so the table
// swaps these two bits: 1 becomes 4, 3 becomes 6. Bit 3, the bright one, stays: 9 becomes 12.
int pc_color_ansi(int pc_color) {
    static const int table[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
    return table[pc_color & 15];
}

// Gives the bytes an xterm-like terminal sends for a key. An unknown name is a mistake in the test
// itself and ends the whole test program with a message.
std::string key_bytes(const std::string& name) {
    static const std::map<std::string, std::string> keys = {
        {"F1", "\x1bOP"},          {"F2", "\x1bOQ"},         {"F3", "\x1bOR"},
        {"F4", "\x1bOS"},          {"F5", "\x1b[15~"},       {"F6", "\x1b[17~"},
        {"F7", "\x1b[18~"},        {"F8", "\x1b[19~"},       {"F9", "\x1b[20~"},
        {"F10", "\x1b[21~"},       {"F11", "\x1b[23~"},      {"F12", "\x1b[24~"},
        {"Alt-F1", "\x1b[1;3P"},   {"Alt-F2", "\x1b[1;3Q"},  {"Alt-F3", "\x1b[1;3R"},
        {"Alt-F4", "\x1b[1;3S"},   {"Alt-F5", "\x1b[15;3~"}, {"Alt-F6", "\x1b[17;3~"},
        {"Alt-F7", "\x1b[18;3~"},  {"Alt-F8", "\x1b[19;3~"}, {"Alt-F9", "\x1b[20;3~"},
        {"Alt-F10", "\x1b[21;3~"}, {"Home", "\x1b[H"},       {"End", "\x1b[F"},
        {"Ins", "\x1b[2~"},        {"Del", "\x1b[3~"},       {"PgUp", "\x1b[5~"},
        {"PgDn", "\x1b[6~"},       {"Up", "\x1b[A"},         {"Down", "\x1b[B"},
        {"Right", "\x1b[C"},       {"Left", "\x1b[D"},       {"Enter", "\r"},
        {"Backspace", "\x7f"},     {"Esc", "\x1b"},          {"Tab", "\t"},
    };
    if (auto it = keys.find(name); it != keys.end()) return it->second;
    // Ctrl and a capital letter give the control codes 1 to 26: "Ctrl-C" is 'C' - 'A' + 1 = 3. A
    // small letter is not accepted and ends in the abort below.
    if (name.size() == 6 && name.starts_with("Ctrl-") && name[5] >= 'A' && name[5] <= 'Z') {
        return std::string(1, static_cast<char>(name[5] - 'A' + 1));
    }
    fprintf(stderr, "e2e: unknown key name \"%s\"\n", name.c_str());
    abort();
}

std::string hex_dump(const std::string& bytes) {
    std::ostringstream out;
    // One output line for every 16 bytes: offset, hex values, then the printable ASCII characters
    // with a dot for the others.
    for (size_t line = 0; line < bytes.size(); line += 16) {
        char buf[24];
        std::string ascii;
        snprintf(buf, sizeof buf, "%04zx ", line);
        out << "    " << buf;
        for (size_t i = line; i < line + 16; ++i) {
            if (i < bytes.size()) {
                auto b = static_cast<unsigned char>(bytes[i]);
                snprintf(buf, sizeof buf, " %02x", b);
                out << buf;
                ascii += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
            } else {
                // Three blanks stand for each missing byte of a short last line, so that its ASCII
                // column stays below the others.
                out << "   ";
            }
        }
        out << "  " << ascii << "\n";
    }
    if (bytes.empty()) out << "    (none)\n";
    return out.str();
}

// Counts one cell per code point. That fits text without double-width or combining characters, and
// wait_text relies on it to know how many cells to compare.
int text_cells(const std::string& utf8) {
    return static_cast<int>(decode_utf8(utf8).size());
}

// Leaves what would appear as characters on a screen: escape sequences, CR, LF and backspace are
// dropped. Everything else is kept, blanks included, so that terminal_restore_problem also notices
// a blank drawn too late.
std::string visible_text(const std::string& raw) {
    std::string out;
    for (size_t i = 0; i < raw.size(); ++i) {
        char c = raw[i];
        if (c == '\r' || c == '\n' || c == '\b') continue;
        if (c != '\x1b') {
            out += c;
            continue;
        }
        // An escape character at the very end has no sequence to skip.
        if (i + 1 >= raw.size()) break;
        char kind = raw[++i];
        // For ESC [ ? 2 5 h the loop passes "?25", whose bytes lie below 0x40, and the increment
        // after it takes the final "h".
        if (kind == '[') {  // CSI: parameters and intermediates, then a final byte
            while (i + 1 < raw.size() && (raw[i + 1] < 0x40 || raw[i + 1] > 0x7E)) ++i;
            ++i;
        } else if (kind == ']' || kind == 'P') {  // OSC, DCS: up to BEL or ST
            while (i + 1 < raw.size() && raw[i + 1] != '\x07' &&
                   !(raw[i + 1] == '\x1b' && i + 2 < raw.size() && raw[i + 2] == '\\')) {
                ++i;
            }
            // BEL is one byte and ST (ESC and a backslash) two. When the terminator is missing, i
            // moves past the end and the outer loop stops.
            i += (i + 1 < raw.size() && raw[i + 1] == '\x07') ? 1 : 2;
        } else if (kind == '(' || kind == ')' || kind == '#') {
            ++i;  // charset designation: one more byte
        }
    }
    return out;
}

// ---- Session: life cycle --------------------------------------------------------

Session::Session(Options options) : opt_(std::move(options)) {
    // Comes first, since the port link and the default lock folder are placed inside it. A folder
    // /tmp/qsb-e2e-Ab12Cd gives the port /tmp/qsb-e2e-Ab12Cd/ttyqsb-e2e-Ab12Cd.
    dir_ = make_temp_dir();
    // A name of its own per session: the program's UUCP lock file is named
    // after the device, and sessions may run side by side.
    port_path_ = dir_ + "/tty" + std::filesystem::path(dir_).filename().string();
    // A test passes the folder of another session here when two programs are to see each other's
    // lock files.
    lock_dir_ = opt_.lock_dir.empty() ? dir_ + "/lock" : opt_.lock_dir;
    std::filesystem::create_directories(lock_dir_);
    // Both ends must be non-blocking: the reader empties the pipe until a read fails, and a
    // wake-up must not hang when the pipe is full.
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
        perror("pipe2");
        abort();
    }
    vt_ = vterm_new(opt_.rows, opt_.cols);
    vterm_set_utf8(vt_, 1);
    screen_ = vterm_obtain_screen(vt_);
    vterm_screen_enable_altscreen(screen_, 1);
    vterm_screen_set_callbacks(screen_, &kScreenCallbacks, this);
    vterm_screen_reset(screen_, 1);
    open_tu();
    // Started last, because the loop uses the wake pipe, the emulator and the TU pty at once.
    reader_ = std::thread([this] { reader_loop(); });
}

Session::~Session() {
    // The program is ended while the reader still runs: its output goes on being read, so a
    // program that waits for room in the pty can get on and react to SIGTERM.
    stop_child();
    {
        std::lock_guard lk(mu_);
        stop_ = true;
    }
    wake_reader();
    // From here on nobody polls the descriptors or feeds the emulator, so both can be released.
    reader_.join();
    {
        std::lock_guard lk(mu_);
        close_tu_locked();
    }
    close_fd(master_);
    close_fd(stderr_fd_);
    close_fd(wake_[0]);
    close_fd(wake_[1]);
    vterm_free(vt_);
    // With QSB_E2E_KEEP set, to any value, the session's files stay for a look after the test.
    // Errors while removing are ignored.
    if (!getenv("QSB_E2E_KEEP")) {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
}

bool Session::start(Where where) {
    // pid_ keeps its value after the program has ended, so a second run needs a new Session.
    if (pid_ > 0) {
        fail("start() called twice", where);
        return false;
    }
    // The wrapper goes in front, as in "/usr/bin/prlimit --fsize=100 PROGRAM --port ...". execve
    // runs the first word without a search through PATH, so it has to be a path.
    std::vector<std::string> argv = opt_.wrapper;
    argv.push_back(opt_.program);
    if (opt_.with_port) {
        argv.push_back("--port");
        // Either the device's own name, such as /dev/pts/7, or the session's link to it. The link
        // can be pointed at a new pty while the program runs.
        argv.push_back(opt_.port_by_number ? tu_device() : port_path_);
    }
    argv.insert(argv.end(), opt_.args.begin(), opt_.args.end());
    std::vector<std::string> envv = child_env(opt_, dir_, lock_dir_);
    // Both lists are built before the fork, because allocating memory is not allowed in the child.
    std::vector<char*> c_argv = c_strings(argv);
    std::vector<char*> c_envv = c_strings(envv);

    int err_pipe[2] = {-1, -1};
    if (opt_.separate_stderr && pipe2(err_pipe, O_CLOEXEC) != 0) {
        fail(std::string("pipe2: ") + strerror(errno), where);
        return false;
    }
    winsize ws{};
    ws.ws_row = static_cast<unsigned short>(opt_.rows);
    ws.ws_col = static_cast<unsigned short>(opt_.cols);
    int master = -1;
    // The child becomes leader of a new session with the pty as its controlling terminal and as
    // stdin, stdout and stderr. The window size is set before the program can ask for it.
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
        // Child: only async-signal-safe calls until exec. The program starts
        // as from a login shell: no signal ignored or blocked, whatever the
        // test runner ignores.
        struct sigaction by_default {};
        by_default.sa_handler = SIG_DFL;
        // Needed because exec leaves ignored signals ignored, and the signal mask below passes
        // through exec as well. The calls for SIGKILL and SIGSTOP fail without effect.
        for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &by_default, nullptr);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        // Exit status 126 means that the session's folder could not be entered, 127 that exec
        // failed; a test sees them as the result of wait_exit.
        if (chdir(dir_.c_str()) != 0) _exit(126);
        // The copy made by dup2 has no close-on-exec flag, so descriptor 2 reaches the program
        // while both pipe ends vanish at exec.
        if (err_pipe[1] >= 0) dup2(err_pipe[1], 2);
        execve(c_argv[0], c_argv.data(), c_envv.data());
        _exit(127);
    }
    // As long as this process held the writing end too, the reader would not see the end of stderr
    // and wait_exit would time out.
    close_fd(err_pipe[1]);
    if (pid < 0) {
        close_fd(err_pipe[0]);
        fail(std::string("forkpty: ") + strerror(errno), where);
        return false;
    }
    set_cloexec(master);
    set_nonblock(master);
    if (err_pipe[0] >= 0) set_nonblock(err_pipe[0]);
    {
        // The reader picks these fields up in its next round, hence the wake-up after the block.
        // Without a pipe, stderr counts as ended from the start, so that wait_exit does not wait
        // for it.
        std::lock_guard lk(mu_);
        pid_ = pid;
        master_ = master;
        master_eof_ = false;
        stderr_fd_ = err_pipe[0];
        stderr_eof_ = stderr_fd_ < 0;
        generation_++;
    }
    wake_reader();
    return true;
}

// Takes the program past its splash to the idle main loop: profile on disk first, then the start,
// Enter, the status row, and the selcal that the program sends to the TU.
bool Session::start_with_profile(const Profile& p, Where where) {
    write_profile(p);
    if (!start(where)) return false;
    if (!wait_text(10, 30, "QSOBENCH  Version 1.985", kDefaultTimeout, where)) return false;
    key("Enter");
    if (!wait_text(20, 48, "AUTO C/R", kDefaultTimeout, where)) return false;
    // Cut to five characters like the field in the profile: "DKABCDE" is expected as ESC I DKABC
    // CR LF.
    std::string selcal = "\x1bI" + p.my_selcal.substr(0, 5) + "\r\n";
    if (!wait_tu_contains(selcal, kDefaultTimeout, where)) return false;
    // Cleared only after the selcal has arrived; cleared earlier, it would turn up among the bytes
    // the test compares.
    tu_clear();
    return true;
}

// Collects the exit status once and keeps it; later calls return true from status_ without another
// waitpid. False means not started or still running. With block set it waits while holding mu_,
// which stop_child does only after SIGKILL.
bool Session::reap(bool block) {
    std::lock_guard lk(mu_);
    if (pid_ <= 0) return false;
    if (status_ >= 0) return true;
    int st = 0;
    pid_t r = waitpid(pid_, &st, block ? 0 : WNOHANG);
    if (r != pid_) return false;
    // A signal is reported the way shells do it, SIGKILL as 128 + 9 = 137. killed_by_ tells this
    // apart from a program that itself exits with 137.
    status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    killed_by_ = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
    // A program killed under faketime cannot remove the shared memory that
    // libfaketime made for it; the harness does.
    if (killed_by_ != 0 && !opt_.faketime.empty()) {
        const std::string id = std::to_string(pid_);
        unlink(("/dev/shm/faketime_shm_" + id).c_str());
        unlink(("/dev/shm/sem.faketime_sem_" + id).c_str());
    }
    generation_++;
    changed_.notify_all();
    return true;
}

// Not a mere query: it reaps a program that has just ended, after which its PID no longer belongs
// to it.
bool Session::running() {
    return pid_ > 0 && !reap(false);
}

int Session::wait_exit(Ms timeout, Where where) {
    // Exit alone is not enough: output may still wait in the pty or the pipe. With both ends seen
    // as well, raw_ and stderr_ are complete when the test looks at them. The lock is taken after
    // reap, which locks mu_ itself.
    auto done = [this] {
        bool exited = reap(false);
        std::lock_guard lk(mu_);
        return exited && master_eof_ && stderr_eof_;
    };
    if (!wait_until(done, timeout)) {
        // The second text is for a program that has ended while its output is still open, for
        // instance because a child of it holds the terminal.
        fail(running() ? "the program to exit" : "the end of the program's output", where);
        return -1;
    }
    std::lock_guard lk(mu_);
    return status_;
}

int Session::killed_by() {
    std::lock_guard lk(mu_);
    return killed_by_;
}

void Session::stop_child() {
    if (pid_ <= 0 || reap(false)) return;
    kill(pid_, SIGTERM);
    auto deadline = Clock::now() + kTermGrace;
    while (Clock::now() < deadline) {
        if (reap(false)) return;
        std::unique_lock lk(mu_);
        // Nothing announces the end of the child by itself, so reap is tried again about every 10
        // ms until the grace is over.
        changed_.wait_for(lk, Ms{10});
    }
    kill(pid_, SIGKILL);
    reap(true);
}

// While stalled, the reader leaves the pty alone and its buffer fills up, like a terminal stopped
// with Ctrl-S. The wake-up makes the reader build its poll set anew.
void Session::stall_terminal(bool stalled) {
    {
        std::lock_guard lk(mu_);
        terminal_stalled_ = stalled;
    }
    wake_reader();
}

// Closing the master hangs up the program's controlling terminal, which sends it SIGHUP. The end
// of output is recorded by hand because the reader no longer polls this descriptor and wait_exit
// would wait for it in vain.
void Session::hang_up_terminal() {
    {
        std::lock_guard lk(mu_);
        if (master_ >= 0) close(master_);
        master_ = -1;
        master_eof_ = true;
        generation_++;
    }
    wake_reader();
}

// Both ends of a pty share one set of modes, so asking the master shows what the program has set
// on its side. False when the terminal is not open.
bool Session::terminal_modes(termios& out) {
    std::lock_guard lk(mu_);
    return master_ >= 0 && tcgetattr(master_, &out) == 0;
}

// The emulator is resized before the kernel tells the program with SIGWINCH, and mu_ keeps the
// reader from feeding it in between, so the redraw meets a screen of the new size. Before start()
// it just changes the size the program will begin with.
void Session::resize(int rows, int cols) {
    std::lock_guard lk(mu_);
    opt_.rows = rows;
    opt_.cols = cols;
    vterm_set_size(vt_, rows, cols);
    if (master_ >= 0) {
        winsize ws{};
        ws.ws_row = static_cast<unsigned short>(rows);
        ws.ws_col = static_cast<unsigned short>(cols);
        ioctl(master_, TIOCSWINSZ, &ws);
    }
    generation_++;
}

// ---- Files ----------------------------------------------------------------------

void Session::write_file(const std::string& name, const std::string& bytes) const {
    std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A missing file reads as "", the same as an empty one; file_exists tells them apart.
std::string Session::read_file(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

bool Session::file_exists(const std::string& name) const {
    return std::filesystem::exists(path(name));
}

void Session::write_profile(const Profile& p) const {
    write_file("INFOINFO.TXT", profile_bytes(p));
}

// ---- The TU pty -------------------------------------------------------------------

void Session::open_tu() {
    int master = -1;
    int slave = -1;
    // Both ends stay open in the harness. With the slave held here, the program may close and
    // reopen the port without the master seeing a hang-up, and tu_line can read the line settings.
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        perror("openpty");
        abort();
    }
    set_cloexec(master);
    set_cloexec(slave);
    set_nonblock(master);
    char name[64];
    // ptsname_r fills the caller's buffer; ptsname would use a static one shared between threads.
    if (ptsname_r(master, name, sizeof name) != 0) {
        perror("ptsname_r");
        abort();
    }
    point_port_at(name);
    std::lock_guard lk(mu_);
    // The old descriptors are overwritten, not closed: a caller that has a TU open must close it
    // first, as tu_replace does.
    tu_master_ = master;
    tu_slave_ = slave;
    tu_device_ = name;
    generation_++;
}

// The caller must hold mu_. Closing the master hangs up the line for a program that has the port
// open. A repeated call finds -1 in both fields and closes nothing.
void Session::close_tu_locked() {
    close_fd(tu_master_);
    close_fd(tu_slave_);
    tu_device_.clear();
    generation_++;
}

// Replaces the symlink in one step, so the program never sees it missing.
void Session::point_port_at(const std::string& target) {
    std::string tmp = port_path_ + ".new";
    // symlink fails when its name exists, so a leftover from an interrupted call is removed first.
    unlink(tmp.c_str());
    if (symlink(target.c_str(), tmp.c_str()) != 0 || rename(tmp.c_str(), port_path_.c_str()) != 0) {
        perror("port symlink");
        abort();
    }
}

void Session::tu_hangup() {
    // The path first leads nowhere, so the program cannot reopen the freed
    // pty number should another test's pty get it.
    point_port_at(dir_ + "/no-tu");
    {
        std::lock_guard lk(mu_);
        close_tu_locked();
    }
    wake_reader();
}

// Unlike tu_hangup, this leaves the port link pointing at the old device name.
void Session::tu_close() {
    {
        std::lock_guard lk(mu_);
        close_tu_locked();
    }
    wake_reader();
}

std::string Session::tu_device() {
    std::lock_guard lk(mu_);
    return tu_device_;
}

// Plugs in a new pty under the same port name; it also works after tu_hangup, when nothing is left
// to close. The lock is released before open_tu, which takes it itself.
void Session::tu_replace() {
    {
        std::lock_guard lk(mu_);
        close_tu_locked();
    }
    open_tu();
    wake_reader();
}

bool Session::tu_connected() {
    std::lock_guard lk(mu_);
    return tu_master_ >= 0;
}

// Shows the speed and format the program has set on the port, read through the harness's own slave
// descriptor.
bool Session::tu_line(termios& out) {
    std::lock_guard lk(mu_);
    return tu_slave_ >= 0 && tcgetattr(tu_slave_, &out) == 0;
}

std::string Session::tu_bytes() {
    std::lock_guard lk(mu_);
    return tu_;
}

// wait_tu_bytes compares from the last clearing on, so this belongs before the step whose output
// is checked.
void Session::tu_clear() {
    std::lock_guard lk(mu_);
    tu_.clear();
    generation_++;
}

void Session::tu_send(const std::string& bytes) {
    int fd;
    {
        std::lock_guard lk(mu_);
        // Just the number is copied under the lock. Writing with mu_ held would stop the reader
        // while write_all waits for room. With no TU connected, nothing is sent.
        fd = tu_master_;
    }
    if (fd >= 0) write_all(fd, bytes);
}

// ---- Keyboard ----------------------------------------------------------------------

void Session::key(const std::string& name) {
    send_raw(key_bytes(name));
}

void Session::send_raw(const std::string& bytes) {
    if (master_ >= 0) write_all(master_, bytes);
}

void Session::type(const std::string& text, Ms pause_between) {
    // Without a pause the whole text goes out together. With one, it is sent byte by byte, the
    // pause lying between bytes and not before the first.
    if (pause_between.count() == 0) {
        send_raw(text);
        return;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        if (i > 0) std::this_thread::sleep_for(pause_between);
        send_raw(text.substr(i, 1));
    }
}

// Writes everything, waiting for room in the pty; gives up after the default
// timeout or when the other side is gone (the next wait then reports).
void Session::write_all(int fd, const std::string& bytes) {
    // Keeps the bytes of two callers apart. It is a lock of its own, so the reader can go on
    // emptying the ptys under mu_ while this waits.
    std::lock_guard lk(write_mu_);
    auto deadline = Clock::now() + kDefaultTimeout;
    size_t done = 0;
    while (done < bytes.size() && Clock::now() < deadline) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            // A full pty gives EAGAIN. The short poll waits for room but returns after one slice
            // at the latest, so that the deadline is looked at again.
            pollfd p{fd, POLLOUT, 0};
            poll(&p, 1, static_cast<int>(kPollSlice.count()));
        } else {
            return;
        }
    }
}

// ---- Reader thread ----------------------------------------------------------------

void Session::wake_reader() {
    char c = 1;
    // The result does not matter: if the pipe is full, a wake-up is already pending.
    [[maybe_unused]] ssize_t n = write(wake_[1], &c, 1);
}

// Called with mu_ held. raw_ keeps the exact bytes for later checks, while the emulator may call
// settermprop or bell and queue replies that reader_loop sends back.
void Session::feed_terminal(const char* data, size_t len) {
    raw_.append(data, len);
    vterm_input_write(vt_, data, len);
}

void Session::reader_loop() {
    std::string replies;
    for (;;) {
        // Room for the wake pipe and up to three sources. The set is built anew in each round,
        // since sources come, go or are stalled between rounds.
        pollfd fds[4];
        int count = 0;
        int master = -1, tu = -1, err = -1;
        {
            std::lock_guard lk(mu_);
            if (stop_) return;
            // A source that has ended is left out, because poll would report its hang-up at once
            // each time and the loop would spin.
            if (master_ >= 0 && !master_eof_ && !terminal_stalled_) master = master_;
            if (stderr_fd_ >= 0 && !stderr_eof_) err = stderr_fd_;
            tu = tu_master_;
        }
        fds[count++] = {wake_[0], POLLIN, 0};
        for (int fd : {master, tu, err}) {
            if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
        }
        if (poll(fds, static_cast<nfds_t>(count), 200) < 0 && errno != EINTR) return;
        char buf[4096];
        // Emptied completely, so that several wake-ups cost one round.
        while (read(wake_[0], buf, sizeof buf) > 0) {
        }
        std::lock_guard lk(mu_);
        for (int i = 1; i < count; ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            int fd = fds[i].fd;
            ssize_t n = read(fd, buf, sizeof buf);
            // A pipe ends with a read of 0, a Linux pty master with the error EIO once the other
            // side is closed; both count. Data still buffered is read first, in this round or a
            // later one, so the last output is not lost.
            bool ended = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
            if (fd == master && fd == master_) {
                if (n > 0) feed_terminal(buf, static_cast<size_t>(n));
                if (ended) master_eof_ = true;
            } else if (fd == tu && fd == tu_master_) {
                if (n > 0) tu_.append(buf, static_cast<size_t>(n));
                // A hang-up of the TU pty, while we hold its slave, can only
                // come from closing it ourselves: stop polling it.
                if (ended) close_tu_locked();
            } else if (fd == err && fd == stderr_fd_) {
                if (n > 0) stderr_.append(buf, static_cast<size_t>(n));
                if (ended) stderr_eof_ = true;
            }
        }
        size_t r;
        while ((r = vterm_output_read(vt_, buf, sizeof buf)) > 0) replies.append(buf, r);
        // Raised under mu_ together with the data, so a waiter that sees the new number also sees
        // the new bytes.
        generation_++;
        changed_.notify_all();
        if (!replies.empty() && master_ >= 0 && !master_eof_) {
            // Terminal replies (cursor reports and the like) go back as input.
            // Written without blocking: the program reads them soon enough.
            ssize_t n = write(master_, replies.data(), replies.size());
            // What did not fit stays in replies for the next round, and EAGAIN keeps all of it.
            // Any other error drops the replies, as the terminal is no longer there to take them.
            if (n > 0) replies.erase(0, static_cast<size_t>(n));
            if (n < 0 && errno != EAGAIN) replies.clear();
        }
    }
}

// ---- Waits --------------------------------------------------------------------------

bool Session::wait_until(const std::function<bool()>& pred, Ms timeout) {
    auto deadline = Clock::now() + timeout;
    for (;;) {
        uint64_t seen;
        {
            std::lock_guard lk(mu_);
            // Noted before the condition is tested: a change that arrives during the test makes
            // generation_ differ from seen, and the wait below returns at once instead of missing
            // it.
            seen = generation_;
        }
        // Called without mu_, because the accessors used in conditions lock it themselves. It is
        // tested at least once, even with a timeout of 0.
        if (pred()) return true;
        auto now = Clock::now();
        if (now >= deadline) return false;
        std::unique_lock lk(mu_);
        // Sleeps for one slice at most, since a condition may depend on things that do not raise
        // generation_, such as a file's content or the end of the process.
        changed_.wait_until(lk, std::min(deadline, now + kPollSlice),
                            [&] { return generation_ != seen; });
    }
}

void Session::fail(const std::string& what, Where where) {
    // Records a failure at the test's own line without ending the test; callers return false so
    // that the test can stop. dump takes mu_, so the lock must not be held here.
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line())) << "e2e: " << what << "\n"
                                                                      << dump();
}

bool Session::wait_text(int row, int col, const std::string& text, Ms timeout, Where where) {
    // Rows and columns count from 1. Exactly as many cells as the text has are compared, so what
    // stands to the right does not matter, and a text of blanks waits for those cells to be empty.
    int count = text_cells(text);
    if (wait_until([&] { return text_at(row, col, count) == text; }, timeout)) return true;
    fail("timed out waiting for \"" + text + "\" at row " + std::to_string(row) + ", column " +
             std::to_string(col) + "; found \"" + text_at(row, col, count) + "\"",
         where);
    return false;
}

// Rows are joined with line feeds, so a text that wraps onto the next row is not found.
bool Session::wait_screen_contains(const std::string& text, Ms timeout, Where where) {
    if (wait_until([&] { return screen_text().find(text) != std::string::npos; }, timeout)) {
        return true;
    }
    fail("timed out waiting for \"" + text + "\" anywhere on the screen", where);
    return false;
}

bool Session::wait_for(const std::function<bool()>& pred, const std::string& what, Ms timeout,
                       Where where) {
    if (wait_until(pred, timeout)) return true;
    fail("timed out waiting for " + what, where);
    return false;
}

bool Session::wait_tu_bytes(const std::string& expected, Ms timeout, Where where) {
    bool diverged = false;
    auto done = [&] {
        std::string got = tu_bytes();
        // Fails early once the bytes can no longer become the expected ones. Waiting for "still ",
        // a received "sti" waits on, while "sto" or one byte too many ends the wait at once.
        diverged = !expected.starts_with(got);
        return got == expected || diverged;
    };
    if (wait_until(done, timeout) && !diverged) return true;
    fail(std::string(diverged ? "TU bytes differ from" : "timed out waiting for") +
             " the expected TU bytes:\n" + hex_dump(expected),
         where);
    return false;
}

// Bytes before and after the match are ignored, in contrast to wait_tu_bytes.
bool Session::wait_tu_contains(const std::string& bytes, Ms timeout, Where where) {
    if (wait_until([&] { return tu_bytes().find(bytes) != std::string::npos; }, timeout)) {
        return true;
    }
    fail("timed out waiting for the TU to receive:\n" + hex_dump(bytes), where);
    return false;
}

// Turns wait_until round: running out of time is the success, so a passing call takes the whole
// period.
bool Session::tu_quiet_for(Ms period, Where where) {
    std::string before = tu_bytes();
    // Returns early only when something arrives: that is the failure.
    if (!wait_until([&] { return tu_bytes() != before; }, period)) return true;
    fail("the TU received bytes when it should have received none", where);
    return false;
}

// ---- Screen -------------------------------------------------------------------------

int Session::rows() {
    std::lock_guard lk(mu_);
    return opt_.rows;
}

int Session::cols() {
    std::lock_guard lk(mu_);
    return opt_.cols;
}

std::string Session::text_at(int row, int col, int count) {
    std::lock_guard lk(mu_);
    std::string out;
    // Cut off at the right edge, so the result can be shorter than asked for; a row or column
    // outside the screen gives "". libvterm counts from 0, hence the - 1 below.
    for (int c = col; c < col + count && c <= opt_.cols; ++c) {
        VTermScreenCell cell{};
        if (row < 1 || row > opt_.rows || c < 1 ||
            !vterm_screen_get_cell(screen_, {row - 1, c - 1}, &cell)) {
            break;
        }
        if (cell.chars[0] == static_cast<uint32_t>(-1)) continue;  // right half of a wide char
        // A cell nothing was written to reads as a blank, so an erased row equals a row of spaces.
        if (cell.chars[0] == 0) {
            out += ' ';
            continue;
        }
        // A cell can hold a base character followed by combining ones; all of them go into the
        // text.
        for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k]; ++k) {
            append_utf8(out, cell.chars[k]);
        }
    }
    return out;
}

// Full width with trailing blanks: an empty row of an 80-column screen is 80 spaces.
std::string Session::row_text(int row) {
    return text_at(row, 1, cols());
}

std::string Session::screen_text() {
    std::string out;
    for (int r = 1; r <= rows(); ++r) out += row_text(r) + "\n";
    return out;
}

Cell Session::cell(int row, int col) {
    std::lock_guard lk(mu_);
    VTermScreenCell vc{};
    Cell out;
    // A place outside the screen gives a Cell with its default values.
    if (!vterm_screen_get_cell(screen_, {row - 1, col - 1}, &vc)) return out;
    out.ch = vc.chars[0] ? static_cast<char32_t>(vc.chars[0]) : U' ';
    out.fg = color_index(vc.fg, true);
    out.bg = color_index(vc.bg, false);
    out.bold = vc.attrs.bold;
    out.reverse = vc.attrs.reverse;
    out.blink = vc.attrs.blink;
    return out;
}

Pos Session::cursor() {
    std::lock_guard lk(mu_);
    VTermPos p{};
    vterm_state_get_cursorpos(vterm_obtain_state(vt_), &p);
    // libvterm counts from 0, the tests from 1.
    return {p.row + 1, p.col + 1};
}

bool Session::cursor_visible() {
    std::lock_guard lk(mu_);
    return cursor_visible_;
}

bool Session::alt_screen() {
    std::lock_guard lk(mu_);
    return alt_screen_;
}

std::string Session::title() {
    std::lock_guard lk(mu_);
    return title_;
}

int Session::bell_count() {
    std::lock_guard lk(mu_);
    return bells_;
}

std::string Session::raw_output() {
    std::lock_guard lk(mu_);
    return raw_;
}

std::string Session::stderr_text() {
    std::lock_guard lk(mu_);
    return stderr_;
}

namespace {

// What a running program is doing, for a failure report: its state, where the
// kernel has it wait, and the system call it is in (number and arguments:
// a poll shows its descriptors' address, count and timeout).
std::string process_state(pid_t pid) {
    auto read_proc = [&](const char* what) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/" + what);
        std::string text;
        std::getline(in, text);
        return text;
    };
    const std::string stat = read_proc("stat");
    // The program's name stands in parentheses and may hold one itself, so the last ')' counts. In
    // "42 (a) b) S 1" the state S follows two characters after it.
    const size_t after_name = stat.rfind(')');
    const std::string state =
        after_name == std::string::npos ? "?" : stat.substr(after_name + 2, 1);
    return "program " + std::to_string(pid) + ": state " + state + ", waiting in " +
           read_proc("wchan") + ", system call " + read_proc("syscall") + "\n";
}

}  // namespace

// Each part is fetched under its own lock, so mu_ must not be held by the caller, and output that
// arrives meanwhile may show in a later part only.
std::string Session::dump() {
    std::ostringstream out;
    Pos cur = cursor();
    out << "screen (" << rows() << "x" << cols() << ", cursor at row " << cur.row << ", column "
        << cur.col << "):\n";
    for (int r = 1; r <= rows(); ++r) {
        char num[16];
        snprintf(num, sizeof num, "%2d", r);
        out << num << " |" << row_text(r) << "|\n";
    }
    out << "TU bytes received from the program:\n" << hex_dump(tu_bytes());
    const std::string raw = raw_output();
    // 96 bytes make six lines of hex dump.
    const size_t tail = std::min<size_t>(raw.size(), 96);
    out << "the last bytes the program wrote to the terminal:\n"
        << hex_dump(raw.substr(raw.size() - tail));
    std::string err = stderr_text();
    if (!err.empty()) out << "stderr:\n" << err << "\n";
    {
        std::lock_guard lk(mu_);
        if (status_ >= 0) out << "program ended with status " << status_ << "\n";
        if (killed_by_) out << "program killed by signal " << killed_by_ << "\n";
        // mu_ is held, so no other thread can reap the program meanwhile, and the PID still
        // belongs to it.
        if (status_ < 0 && !killed_by_ && pid_ > 0) out << process_state(pid_);
    }
    return out.str();
}

// Returns "" when the terminal was given back, else the first thing found wrong. Call it after
// wait_exit, when all output has been read.
std::string Session::terminal_restore_problem() {
    std::string raw = raw_output();
    // The last entry and the last exit count, so a program may leave the screen and come back as
    // long as it ends outside.
    size_t entered = raw.rfind(kEnterAltScreen);
    size_t left = raw.rfind(kLeaveAltScreen);
    if (entered == std::string::npos) return "the program never entered the alternate screen";
    if (left == std::string::npos || left < entered) {
        return "the program did not leave the alternate screen at the end";
    }
    std::string after = visible_text(raw.substr(left));
    if (!after.empty()) return "the program drew \"" + after + "\" after leaving the screen";
    if (alt_screen()) return "the terminal is still on the alternate screen";
    if (!cursor_visible()) return "the cursor is still hidden";
    return "";
}

Options clock_from_file() {
    Options opt;
    opt.faketime = "2000-01-01 00:00:00";  // only makes the session preload faketime
    // The empty value removes FAKETIME, so libfaketime takes the time from .faketimerc in HOME,
    // which is the session's folder. Without its cache it reads the file afresh, so set_clock
    // works while the program runs.
    opt.env = {{"FAKETIME", ""}, {"FAKETIME_NO_CACHE", "1"}};
    return opt;
}

void set_clock(Session& s, const std::string& when) {
    s.write_file(".faketimerc.new", when + "\n");
    // The finished file is renamed over the old one, so the program cannot read a half-written
    // time.
    ASSERT_EQ(std::rename(s.path(".faketimerc.new").c_str(), s.path(".faketimerc").c_str()), 0);
}

// Gives the same answer to all four questions, each once it is shown, then declines the colours.
// It returns when "N" has been sent, not when the program has handled it; the caller waits for the
// effect.
bool profile_entered(Session& s, const std::string& answer, Where where) {
    s.key("Alt-F7");
    for (const char* question :
         {"Enter your selcal ", "Enter your call ", "Enter your QTH ", "Enter your name "}) {
        if (!s.wait_screen_contains(question, kDefaultTimeout, where)) return false;
        s.type(answer + "\r");
    }
    if (!s.wait_screen_contains("Do you want to change the default screen colors?", kDefaultTimeout,
                                where))
        return false;
    s.type("N");
    return true;
}

bool txfile_over(Session& s, Where where) {
    auto braces = [&] {
        const std::string screen = s.screen_text();
        return std::count(screen.begin(), screen.end(), '}');
    };
    // Counted before the TU sends its two braces, so braces already shown do no harm: with one on
    // the screen, three are awaited. No old brace may scroll away meanwhile.
    const auto before = braces();
    s.tu_send("}}");
    return s.wait_for([&] { return braces() == before + 2; }, "the transmit file to end",
                      kDefaultTimeout, where);
}

std::vector<Cell> cells_outside_receive_region(Session& s) {
    std::vector<Cell> cells;
    for (int row = 19; row <= 25; ++row) {
        for (int col = 1; col <= 80; ++col) {
            // Five cells are left out, so the result holds 7 * 80 - 5 = 555 cells, row by row; two
            // results can be compared index by index.
            if (row == 20 && col >= 2 && col <= 6) continue;
            cells.push_back(s.cell(row, col));
        }
    }
    return cells;
}

namespace {
// The parent and the state letter of a process, from /proc/PID/stat; false
// when it is gone.
bool process_stat(pid_t pid, pid_t& parent, char& state) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    const size_t name_end = line.rfind(')');  // the name may hold spaces and ')'
    if (name_end == std::string::npos) return false;
    // After the name come the state letter and the parent's PID: "42 (sh) S 7" gives S and 7.
    std::istringstream rest(line.substr(name_end + 1));
    long ppid = 0;
    if (!(rest >> state >> ppid)) return false;
    parent = static_cast<pid_t>(ppid);
    return true;
}

bool process_gone(pid_t pid) {
    pid_t parent;
    char state;
    // A zombie counts as gone: it runs no code and holds no files, it only waits for its parent.
    // The state is looked at only when process_stat has filled it in.
    return !process_stat(pid, parent, state) || state == 'Z' || state == 'X';
}
}  // namespace

std::vector<pid_t> process_tree(pid_t root) {
    std::vector<pid_t> tree;
    if (root <= 0) return tree;
    std::multimap<pid_t, pid_t> children;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = e.path().filename().string();
        // Entries of /proc that are all digits are processes. One that ends during the scan is
        // skipped, because its stat can no longer be read.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t parent;
        char state;
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (process_stat(pid, parent, state)) children.emplace(parent, pid);
    }
    tree.push_back(root);
    // The list is its own queue: children found are appended and visited later. If 11 and 12 are
    // children of 10, and 13 of 11, then 13 comes after both. The root is listed first, even if it
    // has ended.
    for (size_t i = 0; i < tree.size(); ++i) {
        auto [first, last] = children.equal_range(tree[i]);
        for (auto it = first; it != last; ++it) tree.push_back(it->second);
    }
    return tree;
}

// Looks in /proc instead of using waitpid, since these need not be children of the test program.
// Those left after the grace get SIGKILL and a second wait; nothing is reported to the caller.
void wait_processes_gone(const std::vector<pid_t>& pids, Ms grace) {
    auto all_gone = [&] {
        for (pid_t pid : pids)
            if (!process_gone(pid)) return false;
        return true;
    };
    const auto deadline = Clock::now() + grace;
    while (!all_gone() && Clock::now() < deadline) std::this_thread::sleep_for(Ms{10});
    for (pid_t pid : pids) {
        if (!process_gone(pid)) kill(pid, SIGKILL);
    }
    const auto last = Clock::now() + kDefaultTimeout;
    while (!all_gone() && Clock::now() < last) std::this_thread::sleep_for(Ms{10});
}

namespace {
// Every program a test started has ended, and been reaped, when the test
// ends: nothing of one test (a port, a lock, a pty) lives on into the next.
class ChildrenReaped : public ::testing::EmptyTestEventListener {
    void OnTestEnd(const ::testing::TestInfo&) override {
        const std::vector<pid_t> tree = process_tree(getpid());
        // The first entry is the test program itself. Zombies are in the tree too, so a child that
        // has ended but was not reaped also fails the test.
        if (tree.size() <= 1) return;
        std::string left;
        for (size_t i = 1; i < tree.size(); ++i) left += " " + std::to_string(tree[i]);
        ADD_FAILURE() << "programs the test started are still there (PIDs" << left << ")";
    }
};

// Runs during static initialization, so each test program linked with the harness has the check
// without asking for it. gtest owns the listener and deletes it.
const bool children_checked = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new ChildrenReaped);
    return true;
}();
}  // namespace

// Runs a command through the shell and returns its standard output; stderr goes where the test
// runner's goes. status stays -1 when the command could not be started or was ended by a signal.
std::string run_command(const std::string& command, int& status) {
    std::string out;
    status = -1;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int st = pclose(p);
    status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return out;
}

}  // namespace e2e
