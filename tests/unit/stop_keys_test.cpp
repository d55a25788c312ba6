// Keys that stop things act ahead of what was typed before them: Home, F7 and
// Alt-F9 are found among the keys waiting, a word being sent is cut short, and
// what they overtook is dropped and counted on the prompt row. Other keys keep
// their order.
#include <csignal>
#include <cstring>
#include <string>

#include "platform/platform.h"
#include "records/records.h"
#include "test_support.h"
#include "tu/tu.h"

namespace {

std::string ext(uint8_t code) {
    return std::string(1, '\0') + static_cast<char>(code);
}

// ---- The decoder's look-ahead ----------------------------------------------------

struct LookAheadCase {
    const char* name;
    std::string typed;      // terminal bytes
    bool stop_queued;       // a stop key waits among the decoded keys
    int dropped;            // keys dropped in front of it
    std::string remaining;  // PC key bytes left after the drop
};

void PrintTo(const LookAheadCase& c, std::ostream* os) {
    *os << c.name;
}

class DecoderLookAhead : public ::testing::TestWithParam<LookAheadCase> {};

TEST_P(DecoderLookAhead, FindsTheFirstStopKeyAndDropsWhatIsBeforeIt) {
    const LookAheadCase& c = GetParam();
    KeyDecoder d = keydec_for_terminal("xterm");
    const uint8_t stops[] = {71, 65, 112};  // Home, F7, Alt-F9
    keydec_set_stop_codes(d, stops, 3);
    for (char ch : c.typed) keydec_feed(d, static_cast<uint8_t>(ch), 0);
    keydec_tick(d, 10 * kEscRouteMs);
    EXPECT_EQ(keydec_stop_queued(d), c.stop_queued);
    EXPECT_EQ(keydec_drop_to_stop(d), c.dropped);
    std::string left;
    while (keydec_has_key(d)) left += static_cast<char>(keydec_take(d));
    EXPECT_EQ(left, c.remaining);
    EXPECT_FALSE(keydec_stop_queued(d)) << "a stop key taken still counts";
}

INSTANTIATE_TEST_SUITE_P(
    Keys, DecoderLookAhead,
    ::testing::Values(LookAheadCase{"TextOnly", "CQ DE", false, 5, ""},
                      LookAheadCase{"BreakAfterText", "CQ DE\x1b[20;3~x", true, 5, ext(112) + "x"},
                      // F8 (66) and F9 are no stop keys: dropped with the text before F7.
                      LookAheadCase{"CommandsBeforeReceive", "A\x1b[19~\x1b[20~B\x1b[18~", true, 4,
                                    ext(65)},
                      LookAheadCase{"EscRouteOfF7",
                                    "AB\x1b"
                                    "7",
                                    true, 2, ext(65)},
                      LookAheadCase{"HomeFirst", "\x1b[HCQ", true, 0, ext(71) + "CQ"},
                      // Ctrl-F7 (100) and Shift-F7 (90) are other keys.
                      LookAheadCase{"ModifiedF7IsNoStop", "X\x1b[18;5~\x1b[18;2~", false, 3, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecoderLookAhead, SeesAStopKeyBehindThousandsOfTypedCharacters) {
    KeyDecoder d = keydec_for_terminal("xterm");
    const uint8_t stops[] = {112};
    keydec_set_stop_codes(d, stops, 1);
    for (int i = 0; i < 3000; ++i) keydec_feed(d, 'A' + i % 26, 0);
    for (char ch : std::string("\x1b[20;3~")) keydec_feed(d, static_cast<uint8_t>(ch), 0);
    EXPECT_TRUE(keydec_stop_queued(d));
    EXPECT_EQ(keydec_drop_to_stop(d), 3000);
    EXPECT_EQ(keydec_take(d), 0);
    EXPECT_EQ(keydec_take(d), 112);
}

// ---- The main loop -----------------------------------------------------------------

class StopKeys : public SystemTest {
   protected:
    void SetUp() override {
        SystemTest::SetUp();
        tu_commands_fill();
    }
    void turns(int n) {
        for (int i = 0; i < n; ++i) inner_loop_turn();
    }
};

struct OvertakeCase {
    const char* name;
    std::string before;  // typed in earlier turns, one key a turn
    std::string ahead;   // typed ahead, all waiting at once with the key
    uint8_t key;
    std::string sent;    // what the TU receives in all
    const char* prompt;  // the prompt row, from column 1
};

void PrintTo(const OvertakeCase& c, std::ostream* os) {
    *os << c.name;
}

class Overtake : public StopKeys, public ::testing::WithParamInterface<OvertakeCase> {};

TEST_P(Overtake, DropsWhatWasTypedAheadAndSaysHowMuch) {
    const OvertakeCase& c = GetParam();
    for (char ch : c.before) {
        fake_keys_push(std::string(1, ch));
        inner_loop_turn();
    }
    fake_keys_push(c.ahead);
    fake_keys_push_ext(c.key);
    turns(static_cast<int>(c.ahead.size()) + 1);
    EXPECT_EQ(fake_com_sent_text(), c.sent);
    EXPECT_EQ(screen_text(21, 1, static_cast<int>(std::string(c.prompt).size())), c.prompt);
    EXPECT_EQ(fake_keys_left(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, Overtake,
    ::testing::Values(
        OvertakeCase{"Break", "", "HELLO WORLD", kKeyAltF9, "\x03", "11 typed characters not sent"},
        // The word being typed belongs to what was overtaken.
        OvertakeCase{"BreakWithAWordBegun", "CQ CQ", " DE K1ABC", kKeyAltF9, "CQ \x03",
                     "11 typed characters not sent"},
        OvertakeCase{"Receive", "", "AB CD", kKeyF7, "\x04", "5 typed characters not sent"},
        // Keys that stop nothing keep their order: F9 after the text.
        OvertakeCase{"OverIsNoStop", "", "AB ", kKeyF9, "AB +?", "                     "}),
    [](const auto& info) { return std::string(info.param.name); });

// Alone, a stop key leaves the word being typed as it always did.
TEST_F(StopKeys, ReceiveAloneKeepsTheWordBeingTyped) {
    fake_keys_push("CQ");
    turns(2);
    fake_keys_push_ext(kKeyF7);
    fake_keys_push(" ");
    turns(2);
    EXPECT_EQ(fake_com_sent_text(),
              "\x04"
              "CQ ");
    EXPECT_EQ(screen_text(21), std::string(80, ' '));
}

TEST_F(StopKeys, HomeTypedAheadEndsAtOnceAndTheLogSaysWhatWasNotSent) {
    ASSERT_TRUE(session_log_open("SESSION.LOG"));
    fake_keys_push("73 ES GL");
    fake_keys_push_ext(kKeyHome);
    EXPECT_THROW(turns(1), HostExit);
    EXPECT_EQ(fake_com_sent_text(), "");
    EXPECT_NE(file_bytes("SESSION.LOG").find("NOTE 8 typed characters not sent\n"),
              std::string::npos)
        << file_bytes("SESSION.LOG");
}

// A stop key that comes while a word goes out cuts it: the rest is counted.
TEST_F(StopKeys, BreakDuringAWordCutsItShort) {
    fake_keys_push("ABCDEFGHIJ");
    turns(10);
    fake_keys_push(" ");
    fake_keys_push_after_polls(8, ext(kKeyAltF9));
    turns(2);
    const std::string sent = fake_com_sent_text();
    ASSERT_FALSE(sent.empty());
    ASSERT_EQ(sent.back(), '\x03') << sent;
    const std::string word = sent.substr(0, sent.size() - 1);
    ASSERT_LT(word.size(), 11u) << "the word was not cut";
    EXPECT_EQ(word, std::string("ABCDEFGHIJ ").substr(0, word.size()));
    const std::string said = std::to_string(11 - word.size()) + " typed characters not sent";
    EXPECT_EQ(screen_text(21, 1, static_cast<int>(said.size())), said);
}

// ---- A key's own text going out ----------------------------------------------------

struct TextCutCase {
    const char* name;
    uint8_t command;    // the key whose text goes out
    uint8_t stop;       // the key that comes while it goes; 0 for Ctrl-C
    std::string after;  // what the TU receives after the part of the text sent
    bool cut;           // the text stops short
};

void PrintTo(const TextCutCase& c, std::ostream* os) {
    *os << c.name;
}

class TextCut : public StopKeys, public ::testing::WithParamInterface<TextCutCase> {
   protected:
    void SetUp() override {
        StopKeys::SetUp();
        std::strcpy(ts.prof.my_call, "K1ABC");
        std::strcpy(ts.prof.his_call, "W1AW");
        std::strcpy(ts.prof.my_name, "JIM");
        std::strcpy(ts.prof.my_qth, "BOSTON");
        std::strcpy(ts.prof.my_selcal, "KABC");
    }
};

TEST_P(TextCut, AStopKeyCutsAKeysTextAndOthersWaitForIt) {
    const TextCutCase& c = GetParam();
    fake_keys_push_ext(c.command);
    turns(1);
    const std::string whole = fake_com_sent_text();
    ASSERT_GT(whole.size(), 10u);
    ASSERT_TRUE(session_log_open("SESSION.LOG"));

    fake_keys_push_ext(c.command);
    // The stop comes while the text goes: a few looks at the keys into it.
    if (c.stop == 0) {
        fake_quit_signal_after_polls(6, SIGINT);
    } else {
        fake_keys_push_after_polls(6, ext(c.stop));
    }
    const bool ends = c.stop == 0 || c.stop == kKeyHome;
    if (ends) {
        EXPECT_THROW(turns(4), HostExit);
    } else {
        turns(4);  // the key's turn, and the one of the key that came meanwhile
    }
    const std::string sent = fake_com_sent_text().substr(whole.size());
    ASSERT_GE(sent.size(), c.after.size()) << sent;
    EXPECT_EQ(sent.substr(sent.size() - c.after.size()), c.after) << sent;
    const std::string text = sent.substr(0, sent.size() - c.after.size());
    const std::string log = file_bytes("SESSION.LOG");
    if (!c.cut) {
        EXPECT_EQ(text, whole);
        EXPECT_EQ(log.find("not sent"), std::string::npos) << log;
        return;
    }
    ASSERT_LT(text.size(), whole.size()) << "the text was not cut";
    EXPECT_EQ(text, whole.substr(0, text.size()));
    const std::string said =
        std::to_string(whole.size() - text.size()) + " command characters not sent";
    EXPECT_NE(log.find("NOTE " + said + "\n"), std::string::npos) << log;
    if (!ends) {
        EXPECT_EQ(screen_text(21, 1, static_cast<int>(said.size())), said);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TextCut,
    ::testing::Values(TextCutCase{"CqThenBreak", kKeyAltF10, kKeyAltF9, "\x03", true},
                      TextCutCase{"IdThenReceive", kKeyF10, kKeyF7, "\x04", true},
                      TextCutCase{"CqThenHome", kKeyAltF10, kKeyHome, "", true},
                      TextCutCase{"IdThenCtrlC", kKeyF10, 0, "", true},
                      // Over stops nothing: it waits for the whole text.
                      TextCutCase{"IdThenOver", kKeyF10, kKeyF9, "+?", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A command sequence goes whole even when a stop key waits from the start.
TEST_F(StopKeys, AModeCommandIsNeverSplit) {
    fake_keys_push_ext(kKeyAltF4);
    fake_keys_push_after_polls(1, ext(kKeyAltF9));
    turns(2);
    EXPECT_EQ(fake_com_sent_text(),
              "\x1b"
              "D\x03");
}

}  // namespace
