// The status clock and date texts.
#include "host/host.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "test_support.h"

namespace {
// The width counts the terminating NUL, so a width of 3 leaves room for two digits: 123 gives "23"
// and the count 2, and 65535 at width 5 loses its first digit. Widths 1 and 0 both give an empty
// text and the count 0.
struct NumberCase {
    uint16_t value;
    int width;
    const char* text;
    int digits;
};

TEST(UintToText, KeepsTheLastDigitsThatFitTheWidth) {
    const NumberCase cases[] = {
        {5, 3, "5", 1},        {0, 3, "0", 1},         {123, 3, "23", 2}, {1987, 5, "1987", 4},
        {65535, 5, "5535", 4}, {65535, 6, "65535", 5}, {7, 1, "", 0},     {7, 0, "", 0},
    };
    for (const NumberCase& c : cases) {
        // The seven letters and their NUL fill the buffer, so a text left untouched or without its
        // own terminator fails the comparison below.
        char text[8] = "garbage";
        EXPECT_EQ(uint_to_text(text, c.value, c.width), c.digits) << c.value << "/" << c.width;
        EXPECT_STREQ(text, c.text) << c.value << "/" << c.width;
    }
}

// The stored time and date texts carry no leading zeros, while the clock on the row pads hour and
// minute to two digits: 9:05 is stored as "9:5:..." and shown as "0905Z".
struct TimeCase {
    HostTime t;
    const char* time_text;
    const char* date_text;
    const char* shown;  // row 20, columns 2-6
};

class ClockShow : public SystemTest, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(ClockShow, BuildsTextsAndShowsHourMinute) {
    const TimeCase& c = GetParam();
    fake_clock_set(c.t);
    char date[12];
    date_text_build(date);
    EXPECT_STREQ(date, c.date_text);
    clock_show();
    EXPECT_STREQ(ts.prof.time_text, c.time_text);
    EXPECT_EQ(screen_text(20, 2, 6), c.shown);
    EXPECT_EQ(screen_attr(20, 2), 0 + 16 * ts.prof.status_color);
    // The clock's colour, black on the status colour, is still current after the call.
    EXPECT_EQ(scr_attr, 16 * ts.prof.status_color);
}

INSTANTIATE_TEST_SUITE_P(
    Times, ClockShow,
    ::testing::Values(TimeCase{{1987, 12, 24, 9, 5, 30, 7}, "9:5:30:7", "24.12.1987", "0905Z"},
                      TimeCase{{1988, 1, 1, 10, 7, 0, 0}, "10:7:0:0", "1.1.1988", "1007Z"},
                      TimeCase{{1987, 3, 5, 0, 0, 0, 0}, "0:0:0:0", "5.3.1987", "0000Z"},
                      TimeCase{
                          {1987, 12, 31, 23, 59, 59, 99}, "23:59:59:99", "31.12.1987", "2359Z"},
                      TimeCase{{2026, 12, 20, 3, 45, 1, 50}, "3:45:1:50", "20.12.2026", "0345Z"}));

TEST_F(SystemTest, ShorterDateLeavesNothingOfTheLongerOne) {
    fake_clock_set({1987, 12, 31, 1, 0, 0, 0});
    date_show();
    EXPECT_EQ(screen_text(20, 8, 17), "31.12.1987");
    // The new text is two characters shorter, so the last two cells must be blanked or the old
    // "87" would stay.
    fake_clock_set({1988, 1, 1, 1, 0, 0, 0});
    date_show();
    EXPECT_EQ(screen_text(20, 8, 17), "1.1.1988  ");
}

TEST(TimeHhmm, ReadsTheSeparatorsLikeTheClock) {
    // Four characters with no room for a terminator, which is why each result is read with an
    // explicit length.
    char out[4];
    time_hhmm("9:5:30:7", out);
    EXPECT_EQ(std::string(out, 4), "0905");
    time_hhmm("12:34:5:6", out);
    EXPECT_EQ(std::string(out, 4), "1234");
    // An empty time text gives four NULs, not the digits "0000".
    char empty[12] = {};
    time_hhmm(empty, out);
    EXPECT_EQ(std::string(out, 4), std::string(4, '\0'));
}
}  // namespace
