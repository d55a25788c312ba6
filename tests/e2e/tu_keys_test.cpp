// The TU keys seen from outside: for each run of key presses, the exact bytes
// the TU receives and what the status row, the prompt row and the transmit
// region show at their columns. The mode keys, the speed dialogs, the calls,
// the link break, the marks, over-long answers to the prompts, and the Esc
// routes for keys that the desktop takes.
#include <gtest/gtest.h>

#include "harness.h"

namespace e2e {
namespace {

const std::string kEsc = "\x1b";
const std::string kBlankRow(80, ' ');

// The other station, as a stored profile or the prompts give it.
const std::string kHisSelcal = "OKQX";
const std::string kHisCall = "OK1QX";

std::string K(const char* name) {
    return key_bytes(name);
}

// 200 characters whose every prefix is different, so a cut shows where it
// was made: ABC...XYZ012...789ABC...
std::string long_answer() {
    const std::string cycle = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string out;
    for (int i = 0; i < 200; ++i) out += cycle[i % cycle.size()];
    return out;
}

// The text of an ARQ call after ESC "A" and SOH, for the default own data.
std::string arq_call(const std::string& selcal, const std::string& call) {
    return selcal + "\r\n\r\n" + call + " DE DK1AB KARL in HAMBURG";
}

std::string link_break(const std::string& call) {
    return "BREAKING LINK NOW 73 " + call + " DE DK1AB SK\x04";
}

Profile with_station() {
    Profile p;
    p.his_selcal = kHisSelcal;
    p.his_call = kHisCall;
    return p;
}

// A damaged profile: control bytes in the other station's texts, which a
// load ends at.
Profile with_control_bytes() {
    Profile p;
    p.his_selcal = "OK\fQX";
    p.his_call = "OK1\nQX";
    return p;
}

Profile with_cw_wpm(int wpm) {
    Profile p;
    p.cw_wpm = wpm;
    return p;
}

struct Field {
    int row, col;
    std::string text;
};

// One run of key presses. The TU must then receive exactly `tu` (and nothing
// more) and the screen show every field. Each step names at least one field,
// so that there is something visible to wait for.
struct Step {
    std::string keys;
    std::string tu;
    std::vector<Field> shown;
    Ms pause{0};  // between the key bytes, as a person types an Esc route
};

struct TuKeyCase {
    const char* name;
    Profile profile;
    std::vector<Step> steps;
};

void PrintTo(const TuKeyCase& c, std::ostream* os) {
    *os << c.name;
}

const Field kPromptRowBlank{21, 1, kBlankRow};
const Field kAutoCrShown{20, 48, "AUTO C/R"};

const TuKeyCase kCases[] = {
    {"AltF3SendsAmtorAlone",
     {},
     {{K("Alt-F3"), kEsc + "A", {{20, 25, "AMTOR     RX         "}, kAutoCrShown}}}},
    {"AltF1SendsAmtorAndListen",
     {},
     {{K("Alt-F1"), kEsc + "A\x06", {{20, 25, "AMTOR ARQ RX         "}}}}},
    {"AltF2ThenF7TwiceBreaksTheLinkEachTime",
     with_station(),
     {{K("Alt-F2"),
       kEsc + "A\x01" + arq_call(kHisSelcal, kHisCall),
       {{20, 25, "AMTOR ARQ TX         "}, {20, 58, "OKQX = OK1QX      "}, kPromptRowBlank}},
      {K("F7"),
       link_break(kHisCall),
       {{20, 31, "    RX         "}, {20, 57, std::string(18, ' ')}}},
      {K("F7"),
       link_break(kHisCall),
       {{20, 31, "    RX         "}, {20, 57, std::string(18, ' ')}}}}},
    // Neither the form feed (which would blank the screen) nor the line feed
    // reaches the screen or the TU.
    {"AltF2WithControlBytesInTheProfileShowsAndSendsTheirStart",
     with_control_bytes(),
     {{K("Alt-F2"),
       kEsc + "A\x01" + arq_call("OK", "OK1"),
       {{20, 58, "OK = OK1          "}, kAutoCrShown, kPromptRowBlank}}}},
    {"F7AfterAltF3SendsOnlyReceive",
     with_station(),
     {{K("Alt-F2"), kEsc + "A\x01" + arq_call(kHisSelcal, kHisCall), {{20, 58, "OKQX = OK1QX"}}},
      {K("Alt-F3"), kEsc + "A", {{20, 25, "AMTOR     RX         "}}},
      // No link break: the other station's field stays as it was.
      {K("F7"), "\x04", {{20, 31, "    RX         "}, {20, 58, "OKQX = OK1QX"}}}}},
    {"CwFirstEnterSends20WhateverWpmHolds",
     with_cw_wpm(7),
     {{K("Alt-F6"), "", {{20, 25, "CW  "}, {21, 20, "SPEED: SPACE=CHANGE C/R=NO CHANGE   "}}},
      {"\r", kEsc + "S20C" + kEsc + "C", {{20, 38, "20 WPM  "}, kPromptRowBlank}}}},
    {"CwOneChangeFromDefault29Sends30",
     {},
     {{K("Alt-F6") + " ", "", {{20, 38, "30 WPM  "}}},
      {"\r", kEsc + "S30C" + kEsc + "C", {{20, 38, "30 WPM  "}, kPromptRowBlank}}}},
    {"CwOneChangeFrom99SendsTheSingleDigit1",
     with_cw_wpm(99),
     {{K("Alt-F6") + " ", "", {{20, 38, "1 WPM  "}}},
      {"\r", kEsc + "S1C" + kEsc + "C", {{20, 38, "1 WPM  "}, kPromptRowBlank}}}},
    // An extended key is read whole by the dialog: one change.
    {"CwExtendedKeyCountsAsOneChange",
     {},
     {{K("Alt-F6") + K("F1"), "", {{20, 38, "30 WPM  "}}},
      {"\r", kEsc + "S30C" + kEsc + "C", {{20, 38, "30 WPM  "}}}}},
    {"RttyFiveChangesSelect100Baud",
     {},
     {{K("Alt-F5") + "    ",
       "",
       {{20, 25, "RTTY      RX "},
        {20, 38, "75 BAUD "},
        {21, 20, "BAUDRATE: SPACE=CHANGE C/R=NO CHANGE"}}},
      {" ", "", {{20, 38, "100 BAUD"}}},
      {"\r", kEsc + "B00R" + kEsc + "R", {{20, 38, "100 BAUD"}, kPromptRowBlank}}}},
    {"F4TwiceSwitchesAutoCrOffAndOn",
     {},
     {{K("F4"), kEsc + "N0", {{20, 48, "        "}}}, {K("F4"), kEsc + "N1", {kAutoCrShown}}}},
    // The mark does not join the pending word, which goes out after "+?".
    {"F9AfterThreeLettersSendsOverBeforeTheWord",
     {},
     {{"abc", "", {{22, 1, "abc "}}},
      {K("F9"), "+?", {{22, 1, "abc+? "}}},
      {" ", "abc ", {{22, 1, "abc+? "}}}}},
    {"AltF10WithEmptySelcalEndsWithSelcalAndASpace",
     [] {
         Profile p;
         p.my_selcal = "";
         return p;
     }(),
     {{K("Alt-F10"),
       "\r\nCQCQ CQCQ CQCQ DE DK1AB CQCQ CQCQ CQCQ DE DK1AB \r\nKARL in HAMBURG SELCAL = ",
       {{22, 1, "CQ "}}}}},
    // The call field holds 11 characters; the rest of the answer is dropped,
    // and F10 then sends exactly what was kept.
    {"AltF8LongAnswerIsCutToTheCallField",
     {},
     {{K("Alt-F8") + long_answer() + "\r",
       "",
       {{20, 58, std::string(7, ' ') + "ABCDEFGHIJK" + std::string(5, ' ')},
        kPromptRowBlank,
        {22, 1, kBlankRow}}},
      {K("F10"), "ABCDEFGHIJK DE DK1AB ", {{22, 1, "ID "}}}}},
    // The selcal field holds 5 characters; a longer answer must not run into
    // the call that was entered before it.
    {"AltF2LongSelcalAnswerIsCutToTheSelcalField",
     {},
     {{K("Alt-F2"),
       kEsc + "A\x01",
       {{20, 25, "AMTOR ARQ TX         "}, {21, 20, "Enter his call....."}}},
      {kHisCall + "\r", "", {{21, 20, "Enter his selcal..."}}},
      {long_answer() + "\r",
       arq_call("ABCDE", kHisCall),
       {{20, 58, "ABCDE = OK1QX      "}, kPromptRowBlank, {22, 1, kBlankRow}}}}},
    // Esc 0 is F10; Esc Esc 3 is Alt-F3, typed key by key as a person would.
    {"EscRoutesStandForF10AndAltF3",
     with_station(),
     {{kEsc + "0", kHisCall + " DE DK1AB ", {{22, 1, "ID "}}, Ms{100}},
      {kEsc + kEsc + "3", kEsc + "A", {{20, 25, "AMTOR     RX         "}}, Ms{100}}}},
};

class TuKeys : public ::testing::TestWithParam<TuKeyCase> {};

TEST_P(TuKeys, SendExactlyTheirBytesAndMarkTheScreen) {
    const TuKeyCase& c = GetParam();
    Session s;
    ASSERT_TRUE(s.start_with_profile(c.profile));
    for (size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        SCOPED_TRACE("step " + std::to_string(i + 1));
        ASSERT_FALSE(step.shown.empty()) << "a step needs something to wait for";
        s.type(step.keys, step.pause);
        if (!step.tu.empty()) {
            ASSERT_TRUE(s.wait_tu_bytes(step.tu));
        }
        for (const Field& f : step.shown) {
            ASSERT_TRUE(s.wait_text(f.row, f.col, f.text));
        }
        ASSERT_TRUE(s.tu_quiet_for(Ms{150}));
        EXPECT_EQ(s.tu_bytes(), step.tu) << "received:\n"
                                         << hex_dump(s.tu_bytes()) << "expected:\n"
                                         << hex_dump(step.tu);
        s.tu_clear();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TuKeys, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
