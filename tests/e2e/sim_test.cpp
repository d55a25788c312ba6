// The simulated TU behind --sim: the whole loop runs without a TU, typed words
// come back as the TU's echo, and a CQ call gets a scripted answer.
#include <gtest/gtest.h>

#include <string>

#include "harness.h"

namespace e2e {
namespace {

Options simulated() {
    Options opt;
    opt.with_port = false;
    opt.args = {"--sim"};
    return opt;
}

// Past the splash to the idle main loop. The own selcal goes to the
// simulation, not to the test's TU, so only the status row tells.
bool start_simulated(Session& s) {
    s.write_profile();
    if (!s.start()) return false;
    if (!s.wait_text(10, 30, "QSOBENCH  Version 1.985")) return false;
    s.key("Enter");
    return s.wait_text(20, 48, "AUTO C/R");
}

bool receive_region_contains(Session& s, const std::string& text) {
    for (int row = 1; row <= 18; ++row) {
        if (s.row_text(row).find(text) != std::string::npos) return true;
    }
    return false;
}

TEST(Simulation, TypedWordComesBackAsTheEcho) {
    Session s(simulated());
    ASSERT_TRUE(start_simulated(s));
    s.type("HELLO ");
    ASSERT_TRUE(s.wait_text(22, 1, "HELLO "));
    ASSERT_TRUE(s.wait_text(1, 1, "HELLO "));
    EXPECT_EQ(s.cell(1, 1).fg, pc_color_xterm256(14)) << "the echo is not in the receive colour";
    EXPECT_EQ(s.tu_bytes(), "") << "the test's TU got bytes although --sim was given";
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(Simulation, CqCallGetsTheScriptedAnswer) {
    Session s(simulated());
    ASSERT_TRUE(start_simulated(s));
    s.key("Alt-F10");
    ASSERT_TRUE(s.wait_for([&] { return receive_region_contains(s, "CQCQ CQCQ CQCQ DE DK1AB"); },
                           "the echo of the CQ call"));
    ASSERT_TRUE(s.wait_for([&] { return receive_region_contains(s, "SIMULATED"); },
                           "the simulated answer", Ms{8000}));
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
}

}  // namespace
}  // namespace e2e
