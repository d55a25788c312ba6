// The software TU's command parser: the bytes the program sends, and what
// the TU does for each.
#include <gtest/gtest.h>

#include "softtu/softtu.h"

namespace {

// Gives one word per action, joined by single spaces, so that a test compares the whole sequence,
// its order included, as one string; no actions give "". Text bytes are shown by their code: 'A'
// is text:65, a carriage return text:13.
std::string describe(const std::vector<TuAction>& actions) {
    std::string s;
    for (const TuAction& a : actions) {
        if (!s.empty()) s += ' ';
        // There is no default: a new TuAct needs its case here, or it adds no word to the string.
        switch (a.act) {
            case TuAct::kText:
                s += "text:" + std::to_string(a.value);
                break;
            case TuAct::kMode:
                // Any value but 0, 1 and 2 reads as amtor.
                s += "mode:" + std::string(a.value == 0   ? "rtty"
                                           : a.value == 1 ? "ascii"
                                           : a.value == 2 ? "cw"
                                                          : "amtor");
                break;
            case TuAct::kRttyBaud:
                // The value is in hundredths of a baud: B45R gives 4545, which is 45.45 baud.
                s += "baud:" + std::to_string(a.value);
                break;
            case TuAct::kCwWpm:
                s += "wpm:" + std::to_string(a.value);
                break;
            case TuAct::kAutoCr:
                s += "autocr:" + std::to_string(a.value);
                break;
            case TuAct::kSelcal:
                s += "selcal:" + a.text;
                break;
            case TuAct::kTransmit:
                s += "transmit";
                break;
            case TuAct::kReceive:
                s += "receive";
                break;
            case TuAct::kBreak:
                s += "break";
                break;
            case TuAct::kCancel:
                s += "cancel";
                break;
            case TuAct::kLetters:
                s += "letters";
                break;
            case TuAct::kArqCall:
                s += "arqcall";
                break;
            case TuAct::kArqSelcal:
                // The same word as for kSelcal; in the expected strings a call's code is known by
                // the arqcall before it.
                s += "selcal:" + a.text;
                break;
            case TuAct::kArqListen:
                s += "listen";
                break;
        }
    }
    return s;
}

// Each call starts a fresh parser, so no case depends on the one before. The bytes go in one at a
// time and their actions gather in one list; a command left unfinished adds nothing to it.
std::string parse(const std::string& bytes) {
    TuParser p;
    std::vector<TuAction> out;
    for (char b : bytes) tu_parse(p, static_cast<uint8_t>(b), out);
    return describe(out);
}

struct Case {
    const char* bytes;
    const char* actions;
};

class CommandTable : public testing::TestWithParam<Case> {};

TEST_P(CommandTable, BytesGiveActions) {
    EXPECT_EQ(parse(GetParam().bytes), GetParam().actions) << GetParam().bytes;
}

// The literals are split after \x1b where the next letter is A to F, since a hex escape takes in
// every hex digit that follows it. In B456R the speed is complete after two digits and only R may
// follow, so the 6 drops the command and both 6 and R become text (54, 82).
INSTANTIATE_TEST_SUITE_P(
    SoftTu, CommandTable,
    testing::Values(
        Case{"\x1bR", "mode:rtty"},
        Case{"\x1b"
             "D",
             "mode:ascii"},
        Case{"\x1b"
             "C",
             "mode:cw"},
        Case{"\x1b"
             "B45R",
             "baud:4545"},
        Case{"\x1b"
             "B50R",
             "baud:5000"},
        Case{"\x1b"
             "B57R",
             "baud:5690"},
        Case{"\x1b"
             "B75R",
             "baud:7500"},
        Case{"\x1b"
             "B00R",
             "baud:10000"},
        Case{"\x1bS5C", "wpm:5"}, Case{"\x1bS25C", "wpm:25"}, Case{"\x1bN1", "autocr:1"},
        Case{"\x1bN0", "autocr:0"}, Case{"\x1bIABCD\r\n", "selcal:ABCD"}, Case{"\x02", "transmit"},
        Case{"\x04", "receive"}, Case{"\x03", "break"}, Case{"\x18", "cancel"},
        Case{"\x7f", "letters"},
        Case{"\x1b"
             "A",
             "mode:amtor"},
        Case{"\x01", "arqcall"}, Case{"\x06", "listen"},
        Case{"\x01WXYZ\r\nA", "arqcall selcal:WXYZ text:65"}, Case{"CQ", "text:67 text:81"},
        // A byte that does not fit ends the command and counts on its own.
        Case{"\x1b"
             "B4X",
             "text:88"},
        Case{"\x1bS\x02", "transmit"}, Case{"\x1bN7", "text:55"}, Case{"\x1bZ", "text:90"},
        Case{"\x1b"
             "B456R",
             "text:54 text:82"},
        Case{"\x1bIAB\rX", "text:88"},
        Case{"\x02"
             "CQ\x04",
             "transmit text:67 text:81 receive"},
        Case{"\x1bS20C\x1b"
             "C\x02"
             "E",
             "wpm:20 mode:cw transmit text:69"}));

// The transmitter's bytes act wherever the parser stands: within every
// command's argument the byte is taken, the argument dropped, and what
// follows is text again.
struct Unfinished {
    const char* bytes;
    const char* actions;  // what the unfinished command gave before the byte
};

// One prefix for each place a command can be cut off: after the escape, amid the digits, at a full
// selcal, between its CR and LF. A new command with an argument needs its prefixes here.
const Unfinished kUnfinished[] = {
    {"\x1b", ""},
    {"\x1b"
     "B",
     ""},
    {"\x1b"
     "B4",
     ""},
    {"\x1bS", ""},
    {"\x1bS2", ""},
    {"\x1bN", ""},
    {"\x1bI", ""},
    {"\x1bI ", ""},
    {"\x1bIABCDEFGHIJKLMNOP", ""},
    {"\x1bIAB\r", ""},
    {"\x01", "arqcall"},
    {"\x01 ", "arqcall"},
    {"\x01WXYZ\r", "arqcall"},
};

struct KeyByte {
    char byte;
    const char* action;
};
const KeyByte kKeyBytes[] = {
    {'\x02', "transmit"}, {'\x03', "break"}, {'\x04', "receive"}, {'\x18', "cancel"}};

TEST(SoftTuCommands, KeyBytesActInEveryState) {
    for (const Unfinished& u : kUnfinished) {
        for (const KeyByte& k : kKeyBytes) {
            std::string expected = u.actions;
            if (!expected.empty()) expected += ' ';
            // The A shows that the argument was really dropped: after a bare escape still pending
            // it would select AMTOR, and within a selcal it would be swallowed. So \x01, \x02, A
            // must give "arqcall transmit text:65".
            expected += std::string(k.action) + " text:65";
            EXPECT_EQ(parse(std::string(u.bytes) + k.byte + "A"), expected)
                << testing::PrintToString(std::string(u.bytes)) << " then " << k.action;
        }
    }
}

// A selcal is up to 16 bytes; the 17th ends it and counts as text.
TEST(SoftTuCommands, SelcalUpToSixteenBytes) {
    EXPECT_EQ(parse("\x1bIABCDEFGHIJKLMNOP\r\n"), "selcal:ABCDEFGHIJKLMNOP");
    // Q is the seventeenth: the sixteen letters before it are dropped without a selcal action, and
    // the CR and LF, with no command left to end, are text too.
    EXPECT_EQ(parse("\x1bIABCDEFGHIJKLMNOPQ\r\n"), "text:81 text:13 text:10");
    // An empty selcal is still an action, with empty text.
    EXPECT_EQ(parse("\x1bI\r\n"), "selcal:");
}

}  // namespace
