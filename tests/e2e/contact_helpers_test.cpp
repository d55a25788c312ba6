// The contact helpers seen from outside: the legal-ID field at the end of the
// status row under a clock the test moves, the call heard from the TU offered
// by Alt-F8 and Alt-F2 with its selcal, and the macro keys by their terminal
// sequences and their Esc routes.
#include <gtest/gtest.h>

#include <algorithm>

#include "harness.h"

namespace e2e {
namespace {

const std::string kEsc = "\x1b";
constexpr int kIdCol = 77;
constexpr int kStatusColor = 2;  // the profile's built-in status colour

std::string K(const char* name) {
    return key_bytes(name);
}

std::string id_field(Session& s) {
    return s.text_at(20, kIdCol, 4);
}

// Lets the program take a turn: the TU sends one "*", and once it shows, the
// program has finished what it was doing before and the ID timer has looked
// at the clock (it does so before the byte is drawn).
bool settle(Session& s, Where where = Where::current()) {
    auto stars = [&] {
        const std::string screen = s.screen_text();
        return std::count(screen.begin(), screen.end(), '*');
    };
    const auto before = stars();
    s.tu_send("*");
    return s.wait_for([&] { return stars() == before + 1; }, "the byte received", kDefaultTimeout,
                      where);
}

// Sends typed text and waits until the program has taken it in all through
// (the TU has the bytes before the ID timer has seen them go).
bool send_typed(Session& s, const std::string& text, const std::string& tu_total,
                Where where = Where::current()) {
    s.type(text);
    return s.wait_tu_bytes(tu_total, kDefaultTimeout, where) && settle(s, where);
}

// Sets the clock (standing still at that moment of 5 March 2024), lets the
// program look at it and waits for the field.
bool id_field_at(Session& s, const std::string& clock, const std::string& field,
                 Where where = Where::current()) {
    set_clock(s, "2024-03-05 " + clock);
    return settle(s, where) && s.wait_text(20, kIdCol, field, kDefaultTimeout, where);
}

// Sends what the TU heard and waits until the program has taken all of it.
bool heard(Session& s, const std::string& text, Where where = Where::current()) {
    if (text.empty()) return true;
    s.tu_send(text);
    const std::string shown = text.substr(0, text.find('\r'));
    return s.wait_text(1, 1, shown, kDefaultTimeout, where) && s.tu_quiet_for(Ms{100}, where);
}

Session started_at_noon(const std::vector<std::string>& args = {}) {
    Options opt = clock_from_file();
    opt.args = args;
    return Session(opt);
}

TEST(IdTimer, CountsTheMinutesOfSendingThenBlinksAndRingsOnce) {
    Session s = started_at_noon();
    set_clock(s, "2024-03-05 12:00:00");
    ASSERT_TRUE(s.start_with_profile());
    ASSERT_TRUE(id_field_at(s, "12:30:00", "    ")) << "nothing sent, nothing counted";
    ASSERT_TRUE(send_typed(s, "HELLO ", "HELLO "));
    ASSERT_TRUE(id_field_at(s, "12:30:59", "    "));
    ASSERT_TRUE(id_field_at(s, "12:31:00", "ID 1"));
    ASSERT_TRUE(id_field_at(s, "12:39:59", "ID 9"));
    const int bells = s.bell_count();
    EXPECT_FALSE(s.cell(20, kIdCol).blink);
    ASSERT_TRUE(id_field_at(s, "12:40:00", "ID!!"));
    ASSERT_TRUE(s.wait_for([&] { return s.bell_count() == bells + 1; }, "the bell"));
    for (int col = kIdCol; col < kIdCol + 4; ++col) {
        EXPECT_TRUE(s.cell(20, col).blink) << col;
        EXPECT_EQ(s.cell(20, col).fg, pc_color_xterm256(0)) << col;
        EXPECT_EQ(s.cell(20, col).bg, pc_color_xterm256(kStatusColor)) << col;
    }
    ASSERT_TRUE(id_field_at(s, "12:55:00", "ID!!"));
    ASSERT_TRUE(send_typed(s, "MORE ", "HELLO MORE "));
    ASSERT_TRUE(s.tu_quiet_for(Ms{200}));
    EXPECT_EQ(s.bell_count(), bells + 1) << "the bell rings once";
    // Only these columns: nothing else of the status row is written.
    EXPECT_EQ(s.text_at(20, 48, 29), "AUTO C/R" + std::string(21, ' '));
}

TEST(IdTimer, RedrawnAfterTheStatusRowIsRepainted) {
    Session s = started_at_noon();
    set_clock(s, "2024-03-05 12:00:00");
    ASSERT_TRUE(s.start_with_profile());
    ASSERT_TRUE(send_typed(s, "HELLO ", "HELLO "));
    ASSERT_TRUE(id_field_at(s, "12:04:00", "ID 4"));
    ASSERT_TRUE(profile_entered(s, "NEW"));
    // The reload paints the status row afresh, the field with it.
    ASSERT_TRUE(s.wait_tu_bytes("HELLO \x1bINEW\r\n\x1bINEW\r\n"));
    ASSERT_TRUE(s.wait_text(20, 48, "AUTO C/R"));
    ASSERT_TRUE(s.wait_text(20, kIdCol, "ID 4"));
}

TEST(IdTimer, OffWithZeroMinutes) {
    Session s = started_at_noon({"--id-minutes", "0"});
    set_clock(s, "2024-03-05 12:00:00");
    ASSERT_TRUE(s.start_with_profile());
    const int bells = s.bell_count();
    ASSERT_TRUE(send_typed(s, "HELLO ", "HELLO "));
    for (const char* at : {"12:01:00", "12:09:00", "12:10:00", "12:40:00"}) {
        set_clock(s, std::string("2024-03-05 ") + at);
        s.type("X ");
    }
    ASSERT_TRUE(s.wait_tu_bytes("HELLO X X X X "));
    ASSERT_TRUE(s.tu_quiet_for(Ms{200}));
    EXPECT_EQ(id_field(s), "    ");
    EXPECT_EQ(s.bell_count(), bells);
}

TEST(IdTimer, TheIntervalComesFromTheCommandLine) {
    Session s = started_at_noon({"--id-minutes", "2"});
    set_clock(s, "2024-03-05 12:00:00");
    ASSERT_TRUE(s.start_with_profile());
    ASSERT_TRUE(send_typed(s, "HELLO ", "HELLO "));
    ASSERT_TRUE(id_field_at(s, "12:01:00", "ID 1"));
    ASSERT_TRUE(id_field_at(s, "12:02:00", "ID!!"));
}

TEST(IdTimer, AnIntervalOutOfRangeIsAUsageError) {
    for (const char* bad : {"61", "-1", "ten", ""}) {
        Options opt;
        opt.args = {"--id-minutes", bad};
        opt.separate_stderr = true;
        Session s(opt);
        ASSERT_TRUE(s.start());
        EXPECT_EQ(s.wait_exit(), 2) << bad;
        EXPECT_NE(s.stderr_text().find("--id-minutes"), std::string::npos) << bad;
    }
}

// Each way of sending the own call, with what the TU receives for it.
struct OwnCallWay {
    const char* name;
    std::string keys;
    std::string tu;  // what the TU receives for the keys
};

void PrintTo(const OwnCallWay& w, std::ostream* os) {
    *os << w.name;
}

const OwnCallWay kOwnCallWays[] = {
    {"F10", K("F10"), "OK1QX DE DK1AB "},
    {"AltF10", K("Alt-F10"),
     "\r\nCQCQ CQCQ CQCQ DE DK1AB CQCQ CQCQ CQCQ DE DK1AB \r\nKARL in HAMBURG SELCAL = DKAB"},
    {"AltF2", K("Alt-F2"),
     "\x1b"
     "A\x01OKQX\r\n\r\nOK1QX DE DK1AB KARL in HAMBURG"},
    {"TildeIInTheTransmitFile", K("F6") + "\r", "OK1QX DE DK1AB "},
    {"TypedCall", "dk1ab ", "dk1ab "},
};

class IdClearedBy : public ::testing::TestWithParam<OwnCallWay> {};

TEST_P(IdClearedBy, SendingTheOwnCall) {
    const OwnCallWay& w = GetParam();
    Session s = started_at_noon();
    set_clock(s, "2024-03-05 12:00:00");
    s.write_file("TRANSMIT.TXT", "~I");
    Profile p;
    p.his_selcal = "OKQX";
    p.his_call = "OK1QX";
    ASSERT_TRUE(s.start_with_profile(p));
    ASSERT_TRUE(send_typed(s, "HELLO ", "HELLO "));
    ASSERT_TRUE(id_field_at(s, "12:03:00", "ID 3"));
    s.tu_clear();
    ASSERT_TRUE(send_typed(s, w.keys, w.tu));
    ASSERT_TRUE(s.wait_text(20, kIdCol, "    "));
    ASSERT_TRUE(id_field_at(s, "12:08:00", "    ")) << "nothing sent since the call";
    ASSERT_TRUE(send_typed(s, "AGAIN ", w.tu + "AGAIN "));
    ASSERT_TRUE(id_field_at(s, "12:09:00", "ID 1")) << "the next word counts afresh";
}

INSTANTIATE_TEST_SUITE_P(Ways, IdClearedBy, ::testing::ValuesIn(kOwnCallWays),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- His call offered ----------------------------------------------------------

// The offer stands after the question in black on the status colour.
void expect_offer_shown(Session& s, int col, const std::string& offer,
                        Where where = Where::current()) {
    for (int i = 0; i < static_cast<int>(offer.size()); ++i) {
        const Cell c = s.cell(21, col + i);
        EXPECT_EQ(c.fg, pc_color_xterm256(0))
            << "column " << col + i << " from line " << where.line();
        EXPECT_EQ(c.bg, pc_color_xterm256(kStatusColor))
            << "column " << col + i << " from line " << where.line();
    }
}

struct HisCallCase {
    const char* name;
    std::string heard;  // what the TU sends first
    std::string offer;  // shown after "Enter his call..."
    std::string keys;   // the answer
    std::string call;   // the call on the status row
};

void PrintTo(const HisCallCase& c, std::ostream* os) {
    *os << c.name;
}

const HisCallCase kHisCallCases[] = {
    {"NothingHeardAsBefore", "", "", "OK1QX\r", "OK1QX"},
    {"OwnCallOnlyOffersNothing", "CQ CQ DE DK1AB K\r\n", "", "OK1QX\r", "OK1QX"},
    {"HeardCallTaken", "OK1QX DE g3plx/p K\r\n", "G3PLX/P", "\r", "G3PLX/P"},
    {"TrailingSlashLeftOut", "DE K1ABC/ K\r\n", "K1ABC", "\r", "K1ABC"},
    {"HeardCallEdited", "DE G3PLX K\r\n", "G3PLX", K("Backspace") + "Y\r", "G3PLY"},
    {"HeardCallReplaced", "DE G3PLX K\r\n", "G3PLX", "OK1QX\r", "OK1QX"},
};

class AltF8Offer : public ::testing::TestWithParam<HisCallCase> {};

TEST_P(AltF8Offer, TakenEditedOrReplaced) {
    const HisCallCase& c = GetParam();
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    ASSERT_TRUE(heard(s, c.heard));
    s.key("Alt-F8");
    ASSERT_TRUE(s.wait_text(21, 20, "Enter his call..." + c.offer + " "));
    expect_offer_shown(s, 37, c.offer);
    s.type(c.keys);
    ASSERT_TRUE(s.wait_text(20, 58, std::string(7, ' ') + c.call));
    ASSERT_TRUE(s.wait_text(21, 1, std::string(80, ' ')));
    // A known call is only shown: nothing goes to the TU.
    ASSERT_TRUE(s.tu_quiet_for(Ms{150}));
    EXPECT_EQ(s.tu_bytes(), "");
    s.tu_clear();
    s.key("F10");
    ASSERT_TRUE(s.wait_tu_bytes(c.call + " DE DK1AB "));
}

INSTANTIATE_TEST_SUITE_P(Cases, AltF8Offer, ::testing::ValuesIn(kHisCallCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ArqCase {
    const char* name;
    std::string heard;
    std::string call_offer, call_keys;
    std::string selcal_offer, selcal_keys;
    std::string selcal, call;  // as sent and shown
};

void PrintTo(const ArqCase& c, std::ostream* os) {
    *os << c.name;
}

const ArqCase kArqCases[] = {
    {"NothingHeardTypedCallOffersItsSelcal", "", "", "OK1QX\r", "OKQX", "\r", "OKQX", "OK1QX"},
    {"NothingHeardSelcalTyped", "", "", "OK1QX\r", "OKQX", "ABCD\r", "ABCD", "OK1QX"},
    {"HeardCallAndItsSelcalTaken", "DE G3PLX/MM K\r\n", "G3PLX/MM", "\r", "GPLX", "\r", "GPLX",
     "G3PLX/MM"},
    {"HeardCallEditedSelcalFollows", "DE G3PLX K\r\n", "G3PLX", K("Backspace") + "Y\r", "GPLY",
     "\r", "GPLY", "G3PLY"},
    {"HeardCallReplaced", "DE G3PLX K\r\n", "G3PLX", "W1AW\r", "", "WXAW\r", "WXAW", "W1AW"},
};

class AltF2Offer : public ::testing::TestWithParam<ArqCase> {};

TEST_P(AltF2Offer, CallAndSelcal) {
    const ArqCase& c = GetParam();
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    ASSERT_TRUE(heard(s, c.heard));
    s.key("Alt-F2");
    ASSERT_TRUE(s.wait_tu_bytes(kEsc + "A\x01"));
    ASSERT_TRUE(s.wait_text(21, 20, "Enter his call....." + c.call_offer + " "));
    expect_offer_shown(s, 39, c.call_offer);
    s.type(c.call_keys);
    ASSERT_TRUE(s.wait_text(21, 20, "Enter his selcal..." + c.selcal_offer + " "));
    expect_offer_shown(s, 39, c.selcal_offer);
    s.type(c.selcal_keys);
    ASSERT_TRUE(s.wait_tu_bytes(kEsc + "A\x01" + c.selcal + "\r\n\r\n" + c.call +
                                " DE DK1AB KARL in HAMBURG"));
    ASSERT_TRUE(s.wait_text(20, 58, c.selcal + " = " + c.call));
}

INSTANTIATE_TEST_SUITE_P(Cases, AltF2Offer, ::testing::ValuesIn(kArqCases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Macro keys ------------------------------------------------------------------

// Each macro ends in ~D, after which the sending reads on without looking at
// the keyboard: the next key cannot stop a macro that has sent all it has.
std::string macro_text(int n) {
    return "M" + std::to_string(n) + " ~D";
}
std::string macro_sent(int n) {
    return "M" + std::to_string(n) + " \x04";
}

struct MacroTerminal {
    const char* name;
    const char* term;
    std::vector<std::string> shift_f;  // Shift-F1.. as the terminal sends them
};

void PrintTo(const MacroTerminal& t, std::ostream* os) {
    *os << t.name;
}

const MacroTerminal kMacroTerminals[] = {
    {"Xterm",
     "xterm-256color",
     {"\x1b[1;2P", "\x1b[1;2Q", "\x1b[1;2R", "\x1b[1;2S", "\x1b[15;2~", "\x1b[17;2~", "\x1b[18;2~",
      "\x1b[19;2~", "\x1b[20;2~", "\x1b[21;2~"}},
    // rxvt adds ten to the number on the key: Shift-F1 is F11.
    {"Rxvt",
     "rxvt-unicode-256color",
     {"\x1b[23~", "\x1b[24~", "\x1b[25~", "\x1b[26~", "\x1b[28~", "\x1b[29~", "\x1b[31~",
      "\x1b[32~", "\x1b[33~", "\x1b[34~"}},
    // F13-F20, as the Linux console's keymaps give Shift-F1..F8.
    {"LinuxConsole",
     "linux",
     {"\x1b[25~", "\x1b[26~", "\x1b[28~", "\x1b[29~", "\x1b[31~", "\x1b[32~", "\x1b[33~",
      "\x1b[34~"}},
};

class MacroKeys : public ::testing::TestWithParam<MacroTerminal> {};

TEST_P(MacroKeys, EachKeySendsItsFile) {
    const MacroTerminal& t = GetParam();
    Options opt;
    opt.term = t.term;
    Session s(opt);
    for (int n = 1; n <= 10; ++n) {
        s.write_file("MACRO" + std::to_string(n) + ".TXT", macro_text(n));
    }
    ASSERT_TRUE(s.start_with_profile());
    std::string expected;
    for (size_t i = 0; i < t.shift_f.size(); ++i) {
        s.send_raw(t.shift_f[i]);
        expected += macro_sent(static_cast<int>(i) + 1);
        ASSERT_TRUE(s.wait_tu_bytes(expected)) << "Shift-F" << i + 1;
    }
    // F6 still offers its own file.
    s.key("F6");
    ASSERT_TRUE(s.wait_text(21, 20, "Enter filename: TRANSMIT.TXT"));
}

INSTANTIATE_TEST_SUITE_P(Terminals, MacroKeys, ::testing::ValuesIn(kMacroTerminals),
                         [](const auto& info) { return std::string(info.param.name); });

// Esc, "s" and the digit, typed as a person types them.
TEST(MacroKeys, EscRoutes) {
    Session s;
    for (int n = 1; n <= 10; ++n) {
        s.write_file("MACRO" + std::to_string(n) + ".TXT", macro_text(n));
    }
    ASSERT_TRUE(s.start_with_profile());
    std::string expected;
    for (int n = 1; n <= 10; ++n) {
        const char shift = n % 2 ? 's' : 'S';
        s.type(kEsc + shift + std::to_string(n % 10), Ms{150});
        expected += macro_sent(n);
        ASSERT_TRUE(s.wait_tu_bytes(expected)) << "Esc s " << n % 10;
    }
    // Esc and a letter other than s is still typed at once.
    s.type(kEsc + "x ");
    ASSERT_TRUE(s.wait_tu_bytes(expected + "\x1bx "));
}

TEST(MacroKeys, MissingFileSaysFileNotFound) {
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    s.send_raw("\x1b[1;2R");  // Shift-F3
    ASSERT_TRUE(s.wait_text(21, 20, "File not found: MACRO3.TXT"));
    ASSERT_TRUE(s.tu_quiet_for(Ms{200}));
    EXPECT_EQ(s.tu_bytes(), "");
}

TEST(MacroKeys, AKeyStopsTheMacro) {
    Session s;
    s.write_file("MACRO1.TXT", "LOOP ~L");
    ASSERT_TRUE(s.start_with_profile());
    s.send_raw("\x1b[1;2P");
    ASSERT_TRUE(s.wait_tu_contains("LOOP LOOP "));
    s.type("x");
    ASSERT_TRUE(s.wait_tu_contains("\x18"));
    ASSERT_TRUE(s.tu_quiet_for(Ms{200}));
    const std::string sent = s.tu_bytes();
    EXPECT_EQ(sent.back(), '\x18');
}

}  // namespace
}  // namespace e2e
