// The program inside a real tmux: started in a detached session of 80 x 25,
// driven with tmux's own key encodings (send-keys F1, M-F3, Home ...), its
// screen read back with capture-pane, the TU played on a pseudo-terminal of
// the test. Clients of other sizes attach and detach while a dialog is open,
// and the screen comes back exactly. Skipped where tmux is not installed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

const std::string kEsc = "\x1b";
constexpr const char* kFaketimeLib = "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1";

bool tmux_installed() {
    int status = 0;
    run_command("command -v tmux >/dev/null 2>&1", status);
    return status == 0;
}

void append_utf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// A pane as capture-pane -e gives it: the rows replayed into a terminal
// model, so that text and colours can be read per cell.
class Pane {
   public:
    Pane(const std::string& capture, int rows, int cols) : rows_(rows), cols_(cols) {
        vt_ = vterm_new(rows, cols);
        vterm_set_utf8(vt_, 1);
        screen_ = vterm_obtain_screen(vt_);
        vterm_screen_reset(screen_, 1);
        std::string replay;
        size_t start = 0;
        for (int row = 0; row < rows && start < capture.size(); ++row) {
            size_t end = capture.find('\n', start);
            if (end == std::string::npos) end = capture.size();
            if (row > 0) replay += "\r\n";
            replay += capture.substr(start, end - start);
            start = end + 1;
        }
        vterm_input_write(vt_, replay.data(), replay.size());
    }
    ~Pane() { vterm_free(vt_); }
    Pane(const Pane&) = delete;
    Pane& operator=(const Pane&) = delete;

    std::string text_at(int row, int col, int count) const {
        std::string out;
        for (int c = col; c < col + count && c <= cols_; ++c) {
            VTermScreenCell cell{};
            if (row < 1 || row > rows_ || !vterm_screen_get_cell(screen_, {row - 1, c - 1}, &cell))
                break;
            if (cell.chars[0] == 0) {
                out += ' ';
            } else {
                append_utf8(out, cell.chars[0]);
            }
        }
        return out;
    }
    std::string rows_text(int rows, int cols) const {
        std::string out;
        for (int r = 1; r <= rows; ++r) out += text_at(r, 1, cols) + "\n";
        return out;
    }
    Cell cell(int row, int col) const {
        VTermScreenCell vc{};
        Cell out;
        if (!vterm_screen_get_cell(screen_, {row - 1, col - 1}, &vc)) return out;
        out.ch = vc.chars[0] ? static_cast<char32_t>(vc.chars[0]) : U' ';
        out.fg = VTERM_COLOR_IS_DEFAULT_FG(&vc.fg) ? -1
                 : VTERM_COLOR_IS_INDEXED(&vc.fg)  ? vc.fg.indexed.idx
                                                   : -2;
        out.bg = VTERM_COLOR_IS_DEFAULT_BG(&vc.bg) ? -1
                 : VTERM_COLOR_IS_INDEXED(&vc.bg)  ? vc.bg.indexed.idx
                                                   : -2;
        out.bold = vc.attrs.bold;
        out.reverse = vc.attrs.reverse;
        return out;
    }

   private:
    int rows_, cols_;
    VTerm* vt_ = nullptr;
    VTermScreen* screen_ = nullptr;
};

// A tmux server of the test's own: its socket, its configuration and its
// environment in the session's folder, killed (with everything in it) at the
// end. The program runs in session "qsb".
class Tmux {
   public:
    Tmux(Session& tu, const std::string& default_terminal)
        : tu_(tu), socket_(tu.path("tmux.sock")), conf_(tu.path("tmux.conf")) {
        tu.write_file("tmux.conf", "set -g default-terminal " + default_terminal +
                                       "\n"
                                       "set -g status off\n"
                                       "set -g remain-on-exit on\n"
                                       "set -g escape-time 10\n");
    }
    // The server and everything it runs end with the test: they are not the
    // test's children, so it waits until they are gone.
    ~Tmux() {
        const std::vector<pid_t> processes = process_tree(server_pid());
        command("kill-server");
        wait_processes_gone(processes);
    }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;

    const std::string& socket() const { return socket_; }
    const std::string& conf() const { return conf_; }

    // tmux with this server's socket; the arguments are shell words.
    std::string command(const std::string& args, int* status_out = nullptr) {
        int status = 0;
        std::string out = run_command(prefix() + " " + args + " 2>&1", status);
        if (status_out) *status_out = status;
        return out;
    }

    // Starts the program in a detached session of 80 x 25 in the folder,
    // with the TU's pseudo-terminal as its port.
    // Runs the program from a small script in the folder, which keeps its
    // exit status in a file (tmux's own pane_dead_status is not reliable: its
    // server may leave the ended program unreaped for a while). The clock
    // stands still where faketime is installed, so the status row's time
    // cannot change between two pictures. With job control, the script runs
    // the program as a job of its own, notes when it stopped and continues it
    // in the foreground, as an operator's shell would on `fg`.
    bool start(bool job_control = false) {
        std::string env;
        if (access(kFaketimeLib, R_OK) == 0) {
            env = std::string("LD_PRELOAD=") + kFaketimeLib +
                  " FAKETIME='2025-03-07 10:00:00' FAKETIME_DONT_FAKE_MONOTONIC=1 ";
            // A sanitizer build refuses to run with another library preloaded first.
            const char* asan = getenv("ASAN_OPTIONS");
            env += std::string("ASAN_OPTIONS='") + (asan ? std::string(asan) + ":" : "") +
                   "verify_asan_link_order=0' ";
        }
        env += "QSOBENCH_LOCK_DIR='" + tu_.lock_dir() + "' ";
        const std::string program =
            "env " + env + QSOBENCH_BINARY + " --port '" + tu_.port_path() + "'\n";
        const std::string run =
            job_control ? "set -m\n" + program + "touch stopped\nfg >/dev/null\n" : program;
        tu_.write_file("run.sh",
                       run + "echo $? >exit-status.new\nmv exit-status.new exit-status\n");
        int status = 0;
        const std::string out = command(
            "new-session -d -s qsb -x 80 -y 25 -c '" + tu_.dir() + "' 'sh ./run.sh'", &status);
        EXPECT_EQ(status, 0) << out;
        return status == 0;
    }

    std::string capture() { return command("capture-pane -p -e -N -t qsb"); }
    std::string format(const std::string& f) {
        std::string out = command("display-message -p -t qsb '" + f + "'");
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    int pane_rows() { return std::atoi(format("#{pane_height}").c_str()); }
    int pane_cols() { return std::atoi(format("#{pane_width}").c_str()); }

    void keys(const std::string& names) { command("send-keys -t qsb " + names); }
    void literal(const std::string& text) { command("send-keys -t qsb -l '" + text + "'"); }

    // Waits until pred holds for the pane as captured now.
    bool wait_pane(const std::function<bool(const Pane&)>& pred, const std::string& what,
                   Where where = Where::current()) {
        const auto deadline = Clock::now() + kDefaultTimeout;
        std::string last;
        for (;;) {
            last = capture();
            const int rows = std::max(pane_rows(), 1);
            const int cols = std::max(pane_cols(), 1);
            Pane pane(last, rows, cols);
            if (pred(pane)) return true;
            if (Clock::now() >= deadline) break;
            std::this_thread::sleep_for(Ms{20});  // the next look at the pane
        }
        ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
            << "tmux: timed out waiting for " << what << "; the pane:\n"
            << last;
        return false;
    }
    bool wait_text(int row, int col, const std::string& text, Where where = Where::current()) {
        const int n = text_cells(text);
        return wait_pane(
            [&](const Pane& p) { return p.text_at(row, col, n) == text; },
            "\"" + text + "\" at row " + std::to_string(row) + ", column " + std::to_string(col),
            where);
    }
    // The first 25 rows of 80 cells, as the program draws them.
    std::string screen() {
        Pane p(capture(), std::max(pane_rows(), 1), std::max(pane_cols(), 1));
        return p.rows_text(25, 80);
    }

    // The program's exit status as the script kept it, "" on timeout.
    std::string wait_exit(Where where = Where::current()) {
        std::string status;
        wait_pane(
            [&](const Pane&) {
                status = tu_.read_file("exit-status");
                return !status.empty();
            },
            "the program to end", where);
        while (!status.empty() && status.back() == '\n') status.pop_back();
        return status;
    }

    // Options for a client attaching from a terminal of the given size.
    Options client(int rows, int cols) const {
        Options opt;
        opt.program = tmux_binary();
        opt.args = {"-u", "-S", socket_, "-f", conf_, "attach-session", "-t", "qsb"};
        opt.with_port = false;
        opt.rows = rows;
        opt.cols = cols;
        return opt;
    }

   private:
    pid_t server_pid() {
        int status = 0;
        const std::string out = command("display-message -p '#{pid}'", &status);
        return status == 0 ? static_cast<pid_t>(std::atol(out.c_str())) : -1;
    }
    static std::string tmux_binary() {
        int status = 0;
        std::string path = run_command("command -v tmux", status);
        while (!path.empty() && path.back() == '\n') path.pop_back();
        return path;
    }
    // A clean environment for the server and so for the program in it, as
    // the harness gives the program run without tmux.
    std::string prefix() const {
        std::string env = "env -i PATH=/usr/local/bin:/usr/bin:/bin HOME='" + tu_.dir() +
                          "' LANG=C.UTF-8 LC_ALL=C.UTF-8";
        for (const char* keep :
             {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TERMINFO", "TERMINFO_DIRS"}) {
            if (const char* v = getenv(keep)) env += std::string(" ") + keep + "='" + v + "'";
        }
        return env + " tmux -u -S '" + socket_ + "' -f '" + conf_ + "'";
    }

    Session& tu_;
    std::string socket_;
    std::string conf_;
};

class UnderTmux : public testing::TestWithParam<const char*> {
   protected:
    void SetUp() override {
        if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed";
    }
};

// The splash, the status row, received and typed text and the keys, as tmux
// sends them for its keys under each default terminal type.
TEST_P(UnderTmux, SplashStatusRowTypingAndKeys) {
    Session tu;  // the TU's pseudo-terminal and the working folder; not started
    tu.write_profile();
    Tmux tmux(tu, GetParam());
    ASSERT_TRUE(tmux.start());
    ASSERT_EQ(tmux.format("#{pane_width}x#{pane_height}"), "80x25");

    ASSERT_TRUE(tmux.wait_text(10, 30, "QSOBENCH  Version 1.985"));
    ASSERT_TRUE(tmux.wait_text(15, 29, "(hit RETURN key to begin) "));
    {
        Pane p(tmux.capture(), 25, 80);
        EXPECT_EQ(p.text_at(1, 1, 3), "\u2554\u2550\u2550");
        EXPECT_EQ(p.text_at(25, 78, 3), "\u2550\u2550\u255d");
        EXPECT_EQ(p.cell(10, 30).fg, pc_color_xterm256(15));
        EXPECT_EQ(p.cell(1, 1).fg, pc_color_xterm256(15));
    }
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.wait_text(20, 48, "AUTO C/R"));
    ASSERT_TRUE(tu.wait_tu_bytes(kEsc + "IDKAB\r\n"));
    tu.tu_clear();
    {
        Pane p(tmux.capture(), 25, 80);
        for (int col : {1, 48, 80}) {
            EXPECT_EQ(p.cell(20, col).bg, pc_color_xterm256(2)) << "column " << col;
        }
        EXPECT_EQ(p.cell(20, 48).fg, pc_color_xterm256(0));
        if (access(kFaketimeLib, R_OK) == 0) {
            EXPECT_EQ(p.text_at(20, 8, 10), "7.3.2025  ");
        }
        EXPECT_EQ(p.text_at(1, 1, 80), std::string(80, ' '));
    }

    tmux.literal("test ");
    ASSERT_TRUE(tu.wait_tu_bytes("test "));
    ASSERT_TRUE(tmux.wait_text(22, 1, "test "));
    tu.tu_clear();
    tu.tu_send("HELLO FROM THE TU\r\n");
    ASSERT_TRUE(tmux.wait_text(1, 1, "HELLO FROM THE TU"));
    {
        Pane p(tmux.capture(), 25, 80);
        EXPECT_EQ(p.cell(22, 1).fg, pc_color_xterm256(7));
        // The time, refreshed as text is received.
        if (access(kFaketimeLib, R_OK) == 0) {
            EXPECT_EQ(p.text_at(20, 1, 17), " 1000Z 7.3.2025  ");
        }
        EXPECT_EQ(p.cell(1, 1).fg, pc_color_xterm256(14));
    }

    tmux.keys("F1");
    ASSERT_TRUE(
        tmux.wait_text(2, 2, "           F1|HELP                    F2|LOG QSO,SEND TIMEDATE"));
    ASSERT_TRUE(tmux.wait_text(16, 2, "  TX FILE CHARS:"));
    tmux.keys("F1");
    ASSERT_TRUE(tmux.wait_text(2, 1, std::string(80, ' ')));
    EXPECT_EQ(tmux.screen().substr(0, 18), "HELLO FROM THE TU ");

    tmux.keys("M-F3");
    ASSERT_TRUE(tmux.wait_text(20, 25, "AMTOR     RX         "));
    ASSERT_TRUE(tu.wait_tu_bytes(kEsc + "A"));
    tmux.keys("F4");
    ASSERT_TRUE(tmux.wait_text(20, 48, "        "));
    tmux.keys("DC");  // letters shift
    ASSERT_TRUE(tu.wait_tu_bytes(kEsc + "A" + kEsc + "N0\x7f"));
    tmux.keys("M-F6");
    ASSERT_TRUE(tmux.wait_text(21, 20, "SPEED: SPACE=CHANGE C/R=NO CHANGE"));
    tmux.keys("Enter");
    ASSERT_TRUE(tu.wait_tu_bytes(kEsc + "A" + kEsc + "N0\x7f" + kEsc + "S20C" + kEsc + "C"));
    ASSERT_TRUE(tmux.wait_text(20, 25, "CW           20 WPM  "));

    tmux.keys("Home");
    EXPECT_EQ(tmux.wait_exit(), "0");
}

INSTANTIATE_TEST_SUITE_P(DefaultTerminal, UnderTmux,
                         testing::Values("tmux-256color", "screen-256color"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             std::string name = info.param;
                             for (char& c : name) c = c == '-' ? '_' : c;
                             return name;
                         });

// A client of another size attaches, detaches, a too small one comes and
// goes, then one of 80 x 25: the CW dialog that was open all along looks as
// it did and still takes its keys.
TEST(TmuxClients, DetachAndReattachKeepTheScreen) {
    if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed";
    Session tu;
    tu.write_profile();
    Tmux tmux(tu, "tmux-256color");
    ASSERT_TRUE(tmux.start());
    ASSERT_TRUE(tmux.wait_text(10, 30, "QSOBENCH  Version 1.985"));
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.wait_text(20, 48, "AUTO C/R"));
    tu.tu_send("RECEIVED TEXT\r\nMORE ");
    ASSERT_TRUE(tmux.wait_text(2, 1, "MORE"));
    tmux.literal("typed ");
    ASSERT_TRUE(tmux.wait_text(22, 1, "typed "));
    tmux.keys("M-F6");
    ASSERT_TRUE(tmux.wait_text(21, 20, "SPEED: SPACE=CHANGE C/R=NO CHANGE"));
    tmux.keys("Space");
    ASSERT_TRUE(tmux.wait_text(20, 38, "30 WPM  "));
    const std::string before = tmux.screen();

    struct Visit {
        int rows, cols;
        bool fits;
    };
    for (const Visit v : {Visit{30, 100, true}, Visit{23, 80, false}, Visit{25, 80, true}}) {
        Session client(tmux.client(v.rows, v.cols));
        ASSERT_TRUE(client.start());
        ASSERT_TRUE(tmux.wait_pane(
            [&](const Pane&) { return tmux.pane_rows() == v.rows && tmux.pane_cols() == v.cols; },
            "the pane to take the client's size"));
        if (v.fits) {
            ASSERT_TRUE(tmux.wait_pane(
                [&](const Pane& p) { return p.rows_text(25, 80) == before; },
                "the screen as it was, " + std::to_string(v.rows) + " x " + std::to_string(v.cols)))
                << "before:\n"
                << before;
            // And the client's terminal shows it too, at its top left.
            auto client_screen = [&] {
                std::string out;
                for (int row = 1; row <= 25; ++row) out += client.text_at(row, 1, 80) + "\n";
                return out;
            };
            EXPECT_TRUE(client.wait_for([&] { return client_screen() == before; },
                                        "the client to show the screen"));
        } else {
            ASSERT_TRUE(client.wait_screen_contains("80 x 24"));
        }
        tmux.command("detach-client -s qsb");
        EXPECT_EQ(client.wait_exit(), 0);
    }

    tmux.keys("Space");
    ASSERT_TRUE(tmux.wait_text(20, 38, "31 WPM  "));
    tmux.keys("Enter");
    ASSERT_TRUE(tu.wait_tu_contains(kEsc + "S31C" + kEsc + "C"));
    tmux.keys("Home");
    EXPECT_EQ(tmux.wait_exit(), "0");
}

// Stopped by SIGTSTP from the operator's shell (kill -TSTP, or a job
// control of its own), the program gives the terminal back, and when the
// shell continues it, takes it again with the screen as it was.
TEST(TmuxJobControl, StoppedProgramGivesTheTerminalBackAndTakesItAgain) {
    if (!tmux_installed()) GTEST_SKIP() << "tmux is not installed";
    Session tu;
    tu.write_profile();
    Tmux tmux(tu, "tmux-256color");
    ASSERT_TRUE(tmux.start(true));
    ASSERT_TRUE(tmux.wait_text(10, 30, "QSOBENCH  Version 1.985"));
    tmux.keys("Enter");
    ASSERT_TRUE(tmux.wait_text(20, 48, "AUTO C/R"));
    tu.tu_send("RECEIVED TEXT\r\n");
    tmux.literal("typed ");
    ASSERT_TRUE(tmux.wait_text(22, 1, "typed "));
    ASSERT_TRUE(tmux.wait_text(1, 1, "RECEIVED TEXT"));
    const std::string before = tmux.screen();

    int status = 0;
    const std::string pid = run_command("pgrep -f -- '--port " + tu.port_path() + "$'", status);
    ASSERT_EQ(status, 0) << "the program's process is not found";
    run_command("kill -TSTP " + pid, status);
    ASSERT_EQ(status, 0);
    ASSERT_TRUE(tmux.wait_pane([&](const Pane&) { return tu.file_exists("stopped"); },
                               "the shell to see the program stop"));
    ASSERT_TRUE(tmux.wait_pane([&](const Pane& p) { return p.rows_text(25, 80) == before; },
                               "the screen as it was, once continued"))
        << "before:\n"
        << before;

    tu.tu_send("MORE");
    ASSERT_TRUE(tmux.wait_text(2, 1, "MORE"));
    tmux.literal("again ");
    ASSERT_TRUE(tu.wait_tu_contains("typed again "));
    tmux.keys("Home");
    EXPECT_EQ(tmux.wait_exit(), "0");
}

}  // namespace
}  // namespace e2e
