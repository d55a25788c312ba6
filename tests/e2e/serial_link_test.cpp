// The serial line as the TU sees it: the line settings the program applies,
// and a TU that is unplugged and plugged in again behind the same port name.
#include <gtest/gtest.h>
#include <termios.h>

#include "harness.h"

namespace e2e {
namespace {

// 110 baud, 8 data bits, no parity, 1 stop bit, raw, no flow control.
void expect_line_110_8n1_raw(Session& s) {
    termios t{};
    ASSERT_TRUE(s.tu_line(t));
    EXPECT_EQ(cfgetospeed(&t), B110);
    EXPECT_EQ(cfgetispeed(&t), B110);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | ISTRIP), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
}

TEST(SerialLink, PortIsSetTo110Baud8N1Raw) {
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    expect_line_110_8n1_raw(s);
}

TEST(SerialLink, UnpluggedTuIsReportedAndUsedAgainWhenBack) {
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    s.tu_hangup();
    auto prompt_says = [&s](const char* word) {
        return [&s, word] { return s.row_text(21).find(word) != std::string::npos; };
    };
    ASSERT_TRUE(s.wait_for(prompt_says("lost"), "the prompt row to report the lost port"));

    s.tu_replace();
    ASSERT_TRUE(s.wait_for(prompt_says("back"), "the prompt row to report the port back"));
    expect_line_110_8n1_raw(s);
    s.type("cq ");
    ASSERT_TRUE(s.wait_tu_bytes("cq "));
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
}

}  // namespace
}  // namespace e2e
