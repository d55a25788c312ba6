// The program needs 80 x 25 cells: a smaller terminal shows a notice until it
// is resized, a larger one shows the screen at its top left.
#include <gtest/gtest.h>

#include "harness.h"

namespace e2e {
namespace {

TEST(ScreenSize, TooSmallShowsANoticeUntilResized) {
    Options opt;
    opt.rows = 24;
    Session s(opt);
    s.write_profile();
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.wait_screen_contains("80 x 25"));

    // The program went on running: the splash is there once the size fits.
    s.resize(25, 80);
    ASSERT_TRUE(s.wait_text(10, 30, "QSOBENCH  Version 1.985"));
    s.key("Enter");
    ASSERT_TRUE(s.wait_text(20, 48, "AUTO C/R"));

    s.resize(24, 80);
    ASSERT_TRUE(s.wait_screen_contains("80 x 25"));

    s.resize(30, 100);
    ASSERT_TRUE(s.wait_text(20, 48, "AUTO C/R"));
    EXPECT_EQ(s.cell(20, 80).bg, pc_color_xterm256(2));
    for (int row = 26; row <= 30; ++row) EXPECT_EQ(s.row_text(row), std::string(100, ' '));
    EXPECT_EQ(s.text_at(20, 81, 20), std::string(20, ' '));

    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
}

}  // namespace
}  // namespace e2e
