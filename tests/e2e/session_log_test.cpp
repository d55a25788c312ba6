// The session log seen from outside: the transcript the real program writes
// with --session-log under a fixed clock, and a log that cannot be written.
#include <gtest/gtest.h>

#include <algorithm>

#include "harness.h"

namespace e2e {
namespace {

// Compares the log file byte for byte with an expected transcript and checks two ways in which
// logging can fail. The clock is fixed, so this one stamp, with its trailing space, stands before
// every expected entry. A log that opens but cannot be written costs only the log, while one that
// cannot be opened ends the program with status 1.
const std::string kStamp = "1987-12-24 09:05:30Z ";

Options logging_to(const std::string& file) {
    Options opt;
    opt.faketime = "1987-12-24 09:05:30";
    opt.args = {"--session-log", file};
    return opt;
}

TEST(SessionLog, ReceivedLinesAndWhatWasSentAreWrittenWithTheirTime) {
    Session s(logging_to("SESSION.LOG"));
    ASSERT_TRUE(s.start_with_profile());
    s.tu_send("RYRY DE K1XYZ\r\n");
    ASSERT_TRUE(s.wait_text(1, 1, "RYRY DE K1XYZ"));
    s.type("ab ");
    ASSERT_TRUE(s.wait_tu_bytes("ab "));
    s.key("Alt-F10");
    ASSERT_TRUE(s.wait_tu_contains("SELCAL = DKAB"));
    s.tu_send("\x1b[2J\xe1\r\n");
    ASSERT_TRUE(s.wait_text(2, 1, "\u2190[2J\u00df"));
    s.key("Home");
    // The file is read only after the program has ended, so the transcript is complete.
    ASSERT_EQ(s.wait_exit(), 0);

    const std::string expected =
        kStamp + "TX <ESC>IDKAB<CR><LF>\n" +  // the own selcal at every profile load
        kStamp + "RX RYRY DE K1XYZ\n" + kStamp + "TX ab \n" + kStamp + "TX <CR><LF>\n" + kStamp +
        "TX CQCQ CQCQ CQCQ DE DK1AB CQCQ CQCQ CQCQ DE DK1AB <CR><LF>\n" + kStamp +
        "TX KARL in HAMBURG SELCAL = DKAB\n" + kStamp + "RX <ESC>[2J\u00df\n";
    EXPECT_EQ(s.read_file("SESSION.LOG"), expected);
}

TEST(SessionLog, AFullDiskStopsTheLogWithOneMessageAndTheProgramGoesOn) {
    // /dev/full can be opened, but writes to it fail with "no space left", so the error comes at
    // the first write and not at the start.
    Session s(logging_to("/dev/full"));
    ASSERT_TRUE(s.start_with_profile());
    ASSERT_TRUE(s.wait_text(21, 1, "Session log /dev/full could not be written - stopped"));
    s.tu_send("still here\r\n");
    ASSERT_TRUE(s.wait_text(1, 1, "still here"));
    s.type("cd ");
    ASSERT_TRUE(s.wait_tu_bytes("cd "));
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
}

// Control bytes without a line end, as a TU that lost its alphabet sends
// them, reach the file in lines of 79 while they come.
TEST(SessionLog, AStreamWithoutLineEndsReachesTheFileInLines) {
    Session s(logging_to("SESSION.LOG"));
    ASSERT_TRUE(s.start_with_profile());
    std::string stream;
    for (int i = 0; i < 79 * 40; ++i) stream += static_cast<char>(i % 7);
    s.tu_send(stream);
    auto lines = [&] {
        const std::string log = s.read_file("SESSION.LOG");
        return std::count(log.begin(), log.end(), '\n');
    };
    // The selcal sent at the start, then 39 received lines; the 40th waits.
    ASSERT_TRUE(s.wait_for([&] { return lines() == 40; }, "40 lines in the log"));
    const std::string log = s.read_file("SESSION.LOG");
    const std::string rx_line = log.substr(log.find('\n') + 1, log.find('\n', log.find('\n') + 1));
    EXPECT_EQ(rx_line.substr(0, kStamp.size() + 15), kStamp + "RX <0x00><0x01>");
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
}

// The start stops with the file named and the reason it cannot be opened.
TEST(SessionLog, AFileThatCannotBeOpenedStopsTheStart) {
    struct Case {
        const char* name;
        const char* reason;
    };
    for (const Case& c : {Case{"no/such/folder/SESSION.LOG", "No such file or directory"},
                          Case{".", "Is a directory"}}) {
        Options opt = logging_to(c.name);
        opt.separate_stderr = true;
        Session s(opt);
        ASSERT_TRUE(s.start());
        EXPECT_EQ(s.wait_exit(), 1);
        EXPECT_EQ(s.stderr_text(), std::string("qsobench: cannot open the session log ") + c.name +
                                       " for appending: " + c.reason + "\n");
        EXPECT_FALSE(s.alt_screen());
    }
}

}  // namespace
}  // namespace e2e
