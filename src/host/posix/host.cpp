// The real host: takes over the terminal and gives it back, and the signals
// that ask the program to end. It sets up the display (display.cpp) and tells
// it of a change of size; the display never calls back here.
//
// The terminal is taken from its terminfo entry alone (term_out.cpp): its
// modes set raw by termios, its full-screen mode entered, and on the way out
// both given back as they were.
//
// The signal handlers only set a flag and write a byte into a pipe, which
// wakes whatever the program waits in; the program then ends in its orderly
// way, or gives the terminal back while it is stopped (SIGTSTP). The terminal
// is given back on every way out (host_close is idempotent and also
// registered with atexit).

#include "host/host.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/posix/posix_host.h"
#include "pc/pc.h"
#include "softtu/host/softtu_host.h"

namespace {

volatile sig_atomic_t quit_signal = 0;
volatile sig_atomic_t stop_asked = 0;
int wake_pipe[2] = {-1, -1};
bool terminal_taken = false;
termios shell_modes{};  // the terminal's modes before it was taken
bool exit_hook_set = false;
bool key_dropped_at_stop = false;  // to be said once the program continues

// What a fatal signal's handler writes to give the terminal back, made
// while the terminal is taken; empty (length 0) otherwise.
char emergency_text[256];
volatile sig_atomic_t emergency_len = 0;
volatile sig_atomic_t emergency_taken = 0;
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
struct sigaction fatal_before[sizeof kFatalSignals / sizeof kFatalSignals[0]];

// xterm: let Alt (Meta) send Esc before the key rather than set the 8th bit.
const char kAltSendsEsc[] = "\033[?1036h";
const char kAltSendsEscOff[] = "\033[?1036l";

void wake() {
    if (wake_pipe[1] < 0) return;
    const char byte = 0;
    ssize_t ignored = write(wake_pipe[1], &byte, 1);  // a full pipe already wakes
    (void)ignored;
}

void on_quit_signal(int sig) {
    if (quit_signal == 0) quit_signal = sig;
    wake();
}

void on_resize_signal(int) {
    display_resize_note();
    wake();
}

void on_stop_signal(int) {
    stop_asked = 1;
    wake();
}

bool make_wake_pipe() {
    if (wake_pipe[0] >= 0) return true;
    if (pipe(wake_pipe) != 0) return false;
    for (int fd : wake_pipe) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    return true;
}

// A crash, on whichever thread: the transmitter let go and the terminal
// given back with plain writes, then the signal does what it did before
// (the sanitizers' report, a core dump).
void on_fatal_signal(int sig) {
    const int saved = errno;
    softtu_module_emergency_unkey();
    if (emergency_taken) {
        (void)!write(STDOUT_FILENO, emergency_text, static_cast<size_t>(emergency_len));
        tcsetattr(STDOUT_FILENO, TCSANOW, &shell_modes);
    }
    for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i)
        if (kFatalSignals[i] == sig) sigaction(sig, &fatal_before[i], nullptr);
    errno = saved;
    raise(sig);
}

void install_fatal_handlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
        struct sigaction sa {};
        sa.sa_handler = on_fatal_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_NODEFER | SA_ONSTACK;
        sigaction(kFatalSignals[i], &sa, &fatal_before[i]);
    }
}

void install_handler(int sig, void (*handler)(int)) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
}

void install_signals() {
    install_handler(SIGTERM, on_quit_signal);
    install_handler(SIGHUP, on_quit_signal);
    install_handler(SIGINT, on_quit_signal);
    install_handler(SIGQUIT, on_quit_signal);
    install_handler(SIGWINCH, on_resize_signal);
    install_handler(SIGTSTP, on_stop_signal);
    signal(SIGPIPE, SIG_IGN);
    // Under a file-size limit a write beyond it then fails with EFBIG, which
    // the file services handle as a full disk, instead of ending the program.
    signal(SIGXFSZ, SIG_IGN);
}

// Straight to the terminal, for sequences terminfo knows nothing of; only
// between screen updates.
void write_terminal(const char* text) {
    term_text(text);
    term_flush();
}

// Keys come byte by byte as typed, nothing echoed or turned into signals
// (Ctrl-C is read as a byte), no flow control, carriage return left as it
// is both ways; an interrupt does not flush what is queued.
void set_program_modes() {
    termios t = shell_modes;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ISIG | IEXTEN | ECHO | ECHONL);
    t.c_lflag |= NOFLSH;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | BRKINT | PARMRK | ICRNL | INLCR | IGNCR);
    t.c_oflag &= ~static_cast<tcflag_t>(ONLCR);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(STDOUT_FILENO, TCSADRAIN, &t);
}

// Into the full-screen mode with the program's modes, and back out with the
// shell's; both only between screen updates.
void take_terminal() {
    set_program_modes();
    term_take(display_rows());
    write_terminal(kAltSendsEsc);
    const std::string text = kAltSendsEscOff + term_emergency_text();
    const size_t n = text.size() < sizeof emergency_text ? text.size() : 0;
    std::memcpy(emergency_text, text.data(), n);
    emergency_len = static_cast<sig_atomic_t>(n);
    emergency_taken = 1;
}

void give_terminal_back() {
    emergency_taken = 0;
    display_forget();
    term_cursor_visible(true);
    term_text(kAltSendsEscOff);
    term_give_back(display_rows());
    term_flush();
    // What could not go to a terminal that stopped reading is dropped; its
    // modes go back all the same.
    tcsetattr(STDOUT_FILENO, term_stalled() ? TCSANOW : TCSADRAIN, &shell_modes);
}

void close_at_exit() {
    host_close();
}

}  // namespace

bool host_screen_open() {
    return terminal_taken;
}

int host_wake_fd() {
    return wake_pipe[0];
}

void host_wake_drain() {
    char buf[64];
    while (wake_pipe[0] >= 0 && read(wake_pipe[0], buf, sizeof buf) > 0) {
    }
}

void host_stop_if_asked() {
    if (!stop_asked) return;
    stop_asked = 0;
    if (!terminal_taken) return;
    // A stopped program cannot let the transmitter go: the software TU
    // drops it first. The terminal goes back to the shell while the program
    // is stopped, and is taken again, wholly redrawn at its size then, when
    // it continues.
    if (softtu_module_drop_key()) key_dropped_at_stop = true;
    give_terminal_back();
    signal(SIGTSTP, SIG_DFL);
    raise(SIGTSTP);  // stops here until SIGCONT (unless nobody could continue it)
    install_handler(SIGTSTP, on_stop_signal);
    take_terminal();
    display_resize_note();
}

bool host_notice_take(std::string& line) {
    if (key_dropped_at_stop) {
        key_dropped_at_stop = false;
        line = "Transmitter unkeyed when the program was stopped - F8 to transmit again";
        return true;
    }
    return softtu_module_notice(line);
}

int host_wake_write_fd() {
    return make_wake_pipe() ? wake_pipe[1] : -1;
}

void host_terminal_gone() {
    if (quit_signal == 0) quit_signal = SIGHUP;
}

void host_terminal_interrupt() {
    if (quit_signal == 0) quit_signal = SIGINT;
}

void host_prepare() {
    if (make_wake_pipe()) install_signals();
    install_fatal_handlers();
}

bool host_open(std::string& error) {
    if (terminal_taken) return true;
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        error = "standard input/output is not a terminal";
        return false;
    }
    if (!make_wake_pipe()) {
        error = "cannot create a pipe for signals";
        return false;
    }
    install_signals();
    install_fatal_handlers();
    // Only the character set is the terminal's (is it UTF-8?). Numbers stay
    // in the C locale: Hamlib switches LC_NUMERIC to "C" and back around
    // each connection, keeping the old name by a pointer that the switch
    // frees unless that name is "C" itself, and it does so on the software
    // TU's thread when it connects to the rig anew.
    std::setlocale(LC_CTYPE, "");
    const char* term = std::getenv("TERM");
    const std::string type = std::string("the terminal type \"") + (term ? term : "") + "\"";
    if (!term_load()) {
        error = "cannot use " + type;
        return false;
    }
    if (!term_can_place_cursor()) {
        term_unload();
        error = type + " cannot place the cursor; run QSOBENCH in a terminal such as xterm";
        return false;
    }
    tcgetattr(STDOUT_FILENO, &shell_modes);
    term_open_output();
    display_setup();
    terminal_taken = true;
    if (!exit_hook_set) {
        std::atexit(close_at_exit);
        exit_hook_set = true;
    }
    take_terminal();
    host_refresh();
    return true;
}

void host_close() {
    if (!terminal_taken) return;
    term_ending();  // a terminal that does not read gets about a second in all
    give_terminal_back();
    terminal_taken = false;
    display_close();
    term_close_output();
    term_unload();
}

int host_quit_signal() {
    return quit_signal;
}

void host_bell() {
    if (!terminal_taken) return;
    term_bell();
    term_flush();
}

[[noreturn]] void host_exit(int status) {
    std::exit(status);
}
