// The transmit file (F6): bytes through the typing path, the tilde escapes,
// the time stamp, and the stop by a key.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "platform/platform.h"
#include "records/records.h"
#include "screen/screen.h"
#include "test_support.h"
#include "tu/tu.h"

namespace {

template <size_t N>
void text_set(char (&field)[N], const char* value) {
    std::snprintf(field, N, "%s", value);
}

std::string pending_word() {
    return std::string(ts.word_buf, ts.prof.word_len);
}

class TxFileTest : public SystemTest {
   protected:
    void SetUp() override {
        SystemTest::SetUp();
        tu_commands_fill();
        text_set(ts.prof.my_call, "W1AW");
        text_set(ts.prof.his_call, "DL1ABC");
    }

    // F6 on TRANSMIT.TXT holding `content`, with Enter to keep the name.
    void send_file(const std::string& content) {
        write_bytes("TRANSMIT.TXT", content);
        fake_keys_push("\r");
        scr_set_color(0, ts.prof.status_color);
        txfile_send();
    }
};

struct SendCase {
    const char* name;
    std::string content;
    std::string sent;     // what the TU receives
    std::string pending;  // the word left unsent in word_buf
};

void PrintTo(const SendCase& c, std::ostream* os) {
    *os << c.name;
}

class FileBytes : public TxFileTest, public ::testing::WithParamInterface<SendCase> {};

TEST_P(FileBytes, GoThroughTheTypingPath) {
    const SendCase& c = GetParam();
    send_file(c.content);
    EXPECT_EQ(fake_com_sent_text(), c.sent);
    EXPECT_EQ(pending_word(), c.pending);
    EXPECT_FALSE(file_is_open(ts.prof.txfile_fd));
}

INSTANTIATE_TEST_SUITE_P(
    TxFile, FileBytes,
    ::testing::Values(
        SendCase{"Empty", "", "", ""}, SendCase{"Line", "HELLO WORLD\r\n", "HELLO WORLD\r\n", ""},
        SendCase{"LastWordStays", "HELLO WOR", "HELLO ", "WOR"},
        SendCase{"LineFeedsRunTogether", "ONE\nTWO ", "ONETWO ", ""},
        SendCase{"Over", "K<", "K<", ""}, SendCase{"LoneTrailingTilde", "AB ~", "AB ", ""},
        SendCase{"TildeAfterWord", "AB~", "", "AB"}, SendCase{"UnknownEscape", "A~xB ", "AB ", ""},
        SendCase{"DoubleTilde", "A~~B ", "AB ", ""},
        SendCase{"IdAfterWord", "AB ~I", "AB DL1ABC DE W1AW ", ""},
        SendCase{"IdInsideWord", "AB~IC ", "DL1ABC DE W1AW ABC ", ""},
        SendCase{"DropLink", "73~D", "\x04", "73"}),
    [](const ::testing::TestParamInfo<SendCase>& info) { return info.param.name; });

TEST_F(TxFileTest, DropLinkAfterAnArqCallBreaksTheLink) {
    ts.prof.arq_link = 1;
    send_file("~D");
    EXPECT_EQ(fake_com_sent_text(), "BREAKING LINK NOW 73 DL1ABC DE W1AW SK\x04");
}

TEST_F(TxFileTest, CurCharHoldsTheLastByteRead) {
    send_file("AB<");
    EXPECT_EQ(ts.cur_char, '<');
    send_file("AB ~I");
    EXPECT_EQ(ts.cur_char, 0);
    send_file("A~x");
    EXPECT_EQ(ts.cur_char, 'x');
}

// Bytes the TU sends while the file goes out pass through cur_char on their
// way to the screen; what the main loop finds there afterwards is the file's
// last byte, so a received "<" never becomes a transmission.
struct ReceivedCase {
    const char* name;
    std::string content;
    int key_after_polls;  // a key pressed during the sending, or -1
    std::string sent;     // the TU bytes of the whole turn
    uint8_t cur_char;     // what the turn leaves in cur_char
};

void PrintTo(const ReceivedCase& c, std::ostream* os) {
    *os << c.name;
}

class ReceivedDuringFile : public TxFileTest, public ::testing::WithParamInterface<ReceivedCase> {};

TEST_P(ReceivedDuringFile, NeverStandsInForTheFileByte) {
    const ReceivedCase& c = GetParam();
    write_bytes("TRANSMIT.TXT", c.content);
    fake_com_receive(std::string(40, '<'));
    fake_keys_push_ext(kKeyF6);
    fake_keys_push("\r");
    if (c.key_after_polls >= 0) fake_keys_push_after_polls(c.key_after_polls, "\r");
    EXPECT_FALSE(inner_loop_turn());
    EXPECT_EQ(fake_com_sent_text(), c.sent);
    EXPECT_EQ(ts.cur_char, c.cur_char);
    EXPECT_EQ(screen_text(1, 1, 2), "<<") << "the received bytes were not shown";
}

INSTANTIATE_TEST_SUITE_P(
    TxFile, ReceivedDuringFile,
    ::testing::Values(ReceivedCase{"FileEnds", "K ", -1, "K ", ' '},
                      ReceivedCase{"FileEndsOnLessThan", "K<", -1, "K<<", '<'},
                      ReceivedCase{"FileEndsAfterEscape", "K ~I", -1, "K DL1ABC DE W1AW ", 0},
                      ReceivedCase{"KeyStops", "AB CD EF GH ", 13, "AB \x18", 'C'},
                      // Pressed while "AB " goes out: the rest of the word is not sent.
                      ReceivedCase{"KeyCutsTheWord", "AB CD EF GH ", 10, "AB\x18", ' '},
                      // Pressed while the file's last escape sends the ID: the
                      // ID is cut and the file stopped with a cancel all the same.
                      ReceivedCase{"KeyCutsTheIdAtTheEnd", "K ~I", 16, "K DL1\x18", 0}),
    [](const ::testing::TestParamInfo<ReceivedCase>& info) { return info.param.name; });

// ~T in the middle of a word: the stamp goes out at once, the word waits, and a
// log record with empty band and RST is appended.
TEST_F(TxFileTest, TimeStampGoesOutBeforeThePendingWord) {
    date_text_build(ts.prof.date_text);
    time_text_build(ts.prof.time_text);
    send_file("QTR~T");
    EXPECT_EQ(fake_com_sent_text(), std::string("24.12.1987\0 0905Z", 17));
    EXPECT_EQ(pending_word(), "QTR");
    const std::string log = file_bytes(kLogFileName);
    ASSERT_EQ(log.size(), 74u);
    EXPECT_EQ(log.substr(26, 13), std::string("DL1ABC") + std::string(6, '\0') + " ");
    EXPECT_EQ(log.substr(39, 33), std::string(7, '\0') + " " + std::string(24, '\0') + " ");
}

// ~T sends the date and time of its own moment, and its log record carries
// the same texts, however old the last built ones are and however the clock
// moves while the stamp goes out.
struct MomentCase {
    const char* name;
    bool built_before;    // the texts built at the start clock (a received byte)
    HostTime stamp_time;  // the clock when ~T is read
    std::string stamp;
    std::string record_date, record_time;
};

void PrintTo(const MomentCase& c, std::ostream* os) {
    *os << c.name;
}

class StampMoment : public TxFileTest, public ::testing::WithParamInterface<MomentCase> {};

TEST_P(StampMoment, StampAndRecordCarryTheMomentOfTheEscape) {
    const MomentCase& c = GetParam();
    if (c.built_before) {
        date_text_build(ts.prof.date_text);
        time_text_build(ts.prof.time_text);
    }
    fake_clock_set(c.stamp_time);
    // Once the stamp's date and time are read, the clock moves on a minute.
    HostTime later = c.stamp_time;
    later.minute += 1;
    fake_clock_set_after_reads(2, later);
    send_file("~T");
    EXPECT_EQ(fake_com_sent_text(), c.stamp);
    const std::string log = file_bytes(kLogFileName);
    ASSERT_EQ(log.size(), 74u);
    EXPECT_EQ(log.substr(0, 12), c.record_date + std::string(12 - c.record_date.size(), '\0'));
    EXPECT_EQ(log.substr(13, 12), c.record_time + std::string(12 - c.record_time.size(), '\0'));
}

INSTANTIATE_TEST_SUITE_P(
    TxFile, StampMoment,
    ::testing::Values(MomentCase{"NothingBuiltYet", false, HostTime{1987, 12, 24, 9, 5, 30, 7},
                                 std::string("24.12.1987\0 0905Z", 17), "24.12.1987", "9:5:30:7"},
                      MomentCase{"BuiltMinutesAgo", true, HostTime{1988, 1, 1, 10, 17, 2, 3},
                                 std::string("1.1.1988\0 1017Z", 15), "1.1.1988", "10:17:2:3"}),
    [](const ::testing::TestParamInfo<MomentCase>& info) { return info.param.name; });

struct StampCase {
    const char* date;
    const char* time;
    std::string sent;
};

void PrintTo(const StampCase& c, std::ostream* os) {
    *os << c.time;
}

class TimeStamps : public TxFileTest, public ::testing::WithParamInterface<StampCase> {};

TEST_P(TimeStamps, ReadHourAndMinuteByTheColons) {
    const StampCase& c = GetParam();
    text_set(ts.prof.date_text, c.date);
    text_set(ts.prof.time_text, c.time);
    time_stamp_send();
    EXPECT_EQ(fake_com_sent_text(), c.sent);
}

INSTANTIATE_TEST_SUITE_P(
    TxFile, TimeStamps,
    ::testing::Values(StampCase{"24.12.1987", "9:5:30:7", std::string("24.12.1987\0 0905Z", 17)},
                      StampCase{"1.1.1988", "10:7:0:0", std::string("1.1.1988\0 1007Z", 15)},
                      StampCase{"5.3.1987", "0:0:0:0", std::string("5.3.1987\0 0000Z", 15)},
                      StampCase{"31.12.1987", "23:59:59:99", std::string("31.12.1987\0 2359Z", 17)},
                      StampCase{"1.2.2000", "9:59:1:1", std::string("1.2.2000\0 0959Z", 15)},
                      StampCase{"1.2.2000", "12:5:1:1", std::string("1.2.2000\0 1205Z", 15)},
                      // Nothing built yet: the empty texts' bytes as they stand.
                      StampCase{"", "", std::string("\0 \0\0\0\0Z", 7)}));

TEST_F(TxFileTest, MissingFileSendsNothing) {
    fake_keys_push("NONE.TXT\r");
    txfile_send();
    EXPECT_STREQ(ts.txfile_name, "NONE.TXT");
    EXPECT_EQ(screen_text(kPromptRow, 20, 33), "File not found");
    EXPECT_TRUE(fake_com_sent.empty());
}

TEST_F(TxFileTest, NewNameIsTheFirst13CharactersOfTheAnswer) {
    write_bytes("ABCDEFGHIJKLM", "OK ");
    fake_keys_push("ABCDEFGHIJKLMNOPQ\r");
    txfile_send();
    EXPECT_STREQ(ts.txfile_name, "ABCDEFGHIJKLM");
    EXPECT_EQ(std::string(ts.input_buf, 13), std::string(13, '\0'));
    EXPECT_EQ(fake_com_sent_text(), "OK ");
}

// A key waiting before the first byte: nothing is typed, 0x18 goes out after
// the file is closed, and the key stays for the main loop.
TEST_F(TxFileTest, KeyWaitingStopsBeforeTheFirstByte) {
    write_bytes("TRANSMIT.TXT", "HELLO ");
    fake_keys_push("\rQ");
    txfile_send();
    EXPECT_EQ(fake_com_sent_text(), "\x18");
    EXPECT_EQ(fake_keys_left(), 1u);
    EXPECT_EQ(pending_word(), "");
    EXPECT_FALSE(file_is_open(ts.prof.txfile_fd));
}

TEST_F(TxFileTest, KeyPressedDuringTheSendingStopsIt) {
    const std::string text = "ONE TWO THREE FOUR FIVE SIX SEVEN ";
    write_bytes("TRANSMIT.TXT", text);
    fake_keys_push("\r");
    fake_keys_push_after_polls(12, "Q");
    txfile_send();
    const std::string sent = fake_com_sent_text();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), '\x18');
    // What went out and what waits are the file's leading bytes, not all.
    const std::string typed = sent.substr(0, sent.size() - 1) + pending_word();
    EXPECT_EQ(text.substr(0, typed.size()), typed);
    EXPECT_LT(typed.size(), text.size());
    EXPECT_GT(typed.size(), 0u);
    EXPECT_EQ(fake_keys_left(), 1u);
}

// ~L starts the file again from its first byte, over and over, until a key.
TEST_F(TxFileTest, RepeatEscapeReopensUntilAKey) {
    for (const char* content : {"~L", "A~L"}) {
        reset_all();
        tu_commands_fill();
        write_bytes("TRANSMIT.TXT", content);
        fake_keys_push("\r");
        fake_keys_push_after_polls(40, "Q");
        txfile_send();
        EXPECT_EQ(fake_com_sent_text(), "\x18") << content;
        EXPECT_EQ(fake_keys_left(), 1u) << content;
        EXPECT_FALSE(file_is_open(ts.prof.txfile_fd));
    }
    // Every pass typed the A again.
    EXPECT_GE(ts.prof.word_len, 10);
    EXPECT_EQ(pending_word(), std::string(ts.prof.word_len, 'A'));
}

}  // namespace
