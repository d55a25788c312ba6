// The session log: each received line and each word or command sent, with its
// UTC time, control bytes and CP437 glyphs written readably, and a log that
// cannot be written stopping with one message.
#include <string>
#include <vector>

#include "platform/platform.h"
#include "records/records.h"
#include "screen/screen.h"
#include "test_support.h"

namespace {

constexpr char kLogName[] = "SESSION.LOG";
// The time every line carries until a test moves the clock. It includes the space in front of RX
// or TX, so expected lines are built by plain joining.
const std::string kStamp = "1987-12-24 09:05:30Z ";

// Queues all the bytes first, then polls once for each of them. The polls do not end a line, so
// text without CR or LF is still pending when this returns.
void receive(const std::string& bytes) {
    fake_com_receive(bytes);
    for (size_t i = 0; i < bytes.size(); ++i) rx_poll();
}

// The closing session_log_tx_done writes out what no line feed has ended, as for "HELLO ". Tests
// that need sent bytes to stay pending call com_send directly.
void send(const std::string& bytes) {
    for (char c : bytes) com_send(static_cast<uint8_t>(c));
    session_log_tx_done();
}

using SessionLogTest = SystemTest;

struct RxCase {
    const char* name;
    std::string received;
    std::string logged;  // without the time stamps
};

// 79 control bytes 0x00-0x06, which take no cell of the screen.
std::string control_row() {
    // The values cycle through 0 to 6, so no CR (13) or LF (10) can end the line early; only the
    // count of 79 can.
    std::string row;
    for (int i = 0; i < 79; ++i) row += static_cast<char>(i % 7);
    return row;
}

// Takes the byte forms from the log's own function, so it serves tests of line length. The forms
// themselves are checked by the literal texts in the cases below.
std::string logged_form(const std::string& bytes) {
    std::string out;
    for (char c : bytes) out += session_log_byte_text(static_cast<uint8_t>(c));
    return out;
}

TEST_F(SessionLogTest, ReceivedLinesAreWrittenWhenTheyEnd) {
    const std::string row79(79, 'x');
    const std::vector<RxCase> cases = {
        {"cr lf", "CQ DE DK1AB\r\n", "RX CQ DE DK1AB\n"},
        {"lone cr and lone lf", "ab\rcd\nef\r\n", "RX ab\nRX cd\nRX ef\n"},
        {"blank line", "a\r\n\r\nb\n", "RX a\nRX \nRX b\n"},
        {"unfinished line waits", "abc", ""},
        {"escape and controls", "\x1b[2Jx\x01\x7f\r", "RX <ESC>[2Jx<0x01><0x7F>\n"},
        {"cp437 glyphs", "\x80\xe1\xfe\xb0\n", "RX \xc3\x87\xc3\x9f\xe2\x96\xa0\xe2\x96\x91\n"},
        {"wrap after 79", row79 + "yz\r", "RX " + row79 + "\nRX yz\n"},
        {"79 then cr is one line", row79 + "\r\n", "RX " + row79 + "\n"},
        {"control bytes count too", control_row() + "\x05\x06\r",
         "RX " + logged_form(control_row()) + "\nRX <0x05><0x06>\n"},
    };
    for (const RxCase& c : cases) {
        // The log appends, so each case needs its own empty directory, and the log opened again in
        // it.
        reset_all();
        ASSERT_TRUE(session_log_open(kLogName));
        receive(c.received);
        std::string expected;
        // Puts a stamp before each line of c.logged, which must be empty or end in a line feed.
        // Without one, find gives npos, nl + 1 wraps to 0 and the loop would start over.
        for (size_t at = 0; at < c.logged.size();) {
            const size_t nl = c.logged.find('\n', at);
            expected += kStamp + c.logged.substr(at, nl + 1 - at);
            at = nl + 1;
        }
        EXPECT_EQ(file_bytes(kLogName), expected) << c.name;
    }
}

TEST_F(SessionLogTest, WhatIsSentIsWrittenWordByWordAndAtLineFeeds) {
    ASSERT_TRUE(session_log_open(kLogName));
    send("HELLO ");
    send(
        "\x1b"
        "R");
    // The literal is split because C is a hex digit and would be read as part of the \x02 escape.
    send(
        "\x02"
        "CQCQ DE DK1AB\r\nPSE K\r\n"
        "\x04");
    // Spaces and CR do not end a sent line, and its CR and LF are shown, while received lines drop
    // theirs.
    EXPECT_EQ(file_bytes(kLogName), kStamp + "TX HELLO \n" + kStamp + "TX <ESC>R\n" + kStamp +
                                        "TX <0x02>CQCQ DE DK1AB<CR><LF>\n" + kStamp +
                                        "TX PSE K<CR><LF>\n" + kStamp + "TX <0x04>\n");
}

// A stream without CR or LF, of bytes that take no cell, is written out in
// lines of 79 bytes as it comes, both ways: nothing piles up unwritten.
TEST_F(SessionLogTest, AStreamWithoutLineEndsIsWrittenInLines) {
    ASSERT_TRUE(session_log_open(kLogName));
    std::string stream;
    // 20 rows of 79 make 1580 bytes. A full row is written only when the next byte comes, so a CR
    // right after 79 bytes adds no blank line.
    for (int i = 0; i < 20; ++i) stream += control_row();
    receive(stream);
    for (char c : stream) com_send(static_cast<uint8_t>(c));
    const std::string log = file_bytes(kLogName);
    const std::string rx_line = kStamp + "RX " + logged_form(control_row()) + "\n";
    const std::string tx_line = kStamp + "TX " + logged_form(control_row()) + "\n";
    std::string expected;
    for (int i = 0; i < 19; ++i) expected += rx_line;  // the 20th waits for its line's end
    for (int i = 0; i < 19; ++i) expected += tx_line;
    EXPECT_EQ(log, expected);
}

TEST_F(SessionLogTest, TheTimeIsTheClocksAtEachLine) {
    ASSERT_TRUE(session_log_open(kLogName));
    receive("one\r");
    // Set after the first line is written, so only the TX line carries it. The 7 seconds are
    // padded to 07, and the last field, 99, is not logged.
    fake_clock_set(HostTime{2026, 12, 20, 23, 59, 7, 99});
    send("two ");
    EXPECT_EQ(file_bytes(kLogName), kStamp + "RX one\n2026-12-20 23:59:07Z TX two \n");
}

TEST_F(SessionLogTest, WhatIsPendingIsWrittenAtTheEnd) {
    ASSERT_TRUE(session_log_open(kLogName));
    receive("no end yet");
    com_send('7');
    com_send('3');
    session_log_close();
    EXPECT_EQ(file_bytes(kLogName), kStamp + "RX no end yet\n" + kStamp + "TX 73\n");
}

TEST_F(SessionLogTest, AppendsToWhatTheFileHeld) {
    write_bytes(kLogName, "earlier\n");
    ASSERT_TRUE(session_log_open(kLogName));
    receive("x\n");
    EXPECT_EQ(file_bytes(kLogName), "earlier\n" + kStamp + "RX x\n");
}

TEST_F(SessionLogTest, AFailingWriteStopsTheLogWithOneMessage) {
    // On Linux /dev/full opens normally but refuses every write for lack of space, so the failure
    // comes with the first line, not here.
    ASSERT_TRUE(session_log_open("/dev/full"));
    scr_set_color(ts.prof.status_color, 0);
    receive("first\r\n");
    EXPECT_FALSE(session_log_on());
    EXPECT_EQ(screen_text(kPromptRow, 1, 52),
              "Session log /dev/full could not be written - stopped");
    // Empties the row so that a second message, from either direction, would show.
    prompt_clear();
    receive("second\r\n");
    send("more ");
    EXPECT_EQ(screen_text(kPromptRow), std::string(80, ' '));
}

TEST_F(SessionLogTest, AFileThatCannotBeOpenedIsRefused) {
    EXPECT_FALSE(session_log_open("no/such/folder/log"));
    EXPECT_FALSE(session_log_on());
}

}  // namespace
