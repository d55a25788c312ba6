// A terminal that stops reading (a frozen ssh session) must not hold up an
// end request: SIGTERM and SIGHUP end the program within about a second, and
// the terminal's modes are given back even though it read nothing more.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <fstream>
#include <string>
#include <thread>

#include "harness.h"

namespace e2e {
namespace {

// An end wait that a program waiting on the stalled terminal cannot meet,
// with room for a slow machine; the program's own bound is about a second.
constexpr Ms kEndBound{3000};

// The program's state letter (R running, S sleeping, ...), '?' when gone.
char process_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(in, line);
    const size_t name_end = line.rfind(')');
    return name_end != std::string::npos && name_end + 2 < line.size() ? line[name_end + 2] : '?';
}

// What the program is doing in the kernel, from /proc/PID/syscall ("1 0x1 ..."
// is a write to standard output), for failure messages.
std::string syscall_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string line;
    std::getline(in, line);
    return line;
}

struct EndRequest {
    const char* name;
    int signal;
};

void PrintTo(const EndRequest& c, std::ostream* os) {
    *os << c.name;
}

class StalledTerminal : public ::testing::TestWithParam<EndRequest> {};

TEST_P(StalledTerminal, EndRequestDoesNotWaitForIt) {
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    s.tu_send("CQ CQ DE DL2XY\r\n");
    ASSERT_TRUE(s.wait_text(1, 1, "CQ CQ DE DL2XY"));
    s.stall_terminal(true);
    // Each new size draws the whole screen again: a hundred of them are far
    // more than the pty holds for a terminal that does not read.
    for (int i = 0; i < 100; ++i) {
        s.resize(i % 2 == 0 ? 26 : 25, 80);
        s.tu_send("RYRYRYRYRYRYRYRYRYRYRYRYRYRYRYRYRYRYRYRYRYRYRYRYRYRYRY\r\n");
        std::this_thread::sleep_for(Ms{5});
    }
    ASSERT_TRUE(s.wait_for([&] { return process_state(s.pid()) == 'S'; }, "the program to wait"));
    const std::string waiting_in = syscall_of(s.pid());

    ASSERT_EQ(kill(s.pid(), GetParam().signal), 0);
    const bool ended = s.wait_for([&] { return !s.running(); }, "the program to end", kEndBound);
    EXPECT_TRUE(ended) << "waiting in: " << waiting_in;
    termios modes{};
    ASSERT_TRUE(s.terminal_modes(modes));
    s.stall_terminal(false);
    if (!ended) return;
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.killed_by(), 0);
    // Given back to the shell though the terminal read nothing meanwhile.
    EXPECT_NE(modes.c_lflag & ICANON, 0u) << "the terminal was left raw";
    EXPECT_NE(modes.c_lflag & ECHO, 0u) << "the terminal was left without echo";
}

INSTANTIATE_TEST_SUITE_P(Signals, StalledTerminal,
                         ::testing::Values(EndRequest{"SIGTERM", SIGTERM},
                                           EndRequest{"SIGHUP", SIGHUP}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
