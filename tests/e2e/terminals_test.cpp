// The program on the terminals operators run it in: the command keys as each
// terminal family's terminfo entry says they are sent, a lone Esc typed in its
// place, the colours of each class of terminal (and none at all for a
// colourless one or NO_COLOR), screens that come back exactly after the
// terminal was too small or resized under a dialog, and the manual page.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

const std::string kEsc = "\x1b";

// A key capability of a terminal's terminfo entry, "" when the entry has
// none (tput prints the string as the terminal sends it).
std::string terminfo_key(const std::string& term, const std::string& cap) {
    int status = 0;
    const std::string out = run_command("tput -T '" + term + "' " + cap + " 2>/dev/null", status);
    return status == 0 ? out : "";
}

bool terminfo_exists(const std::string& term) {
    int status = 0;
    run_command("infocmp '" + term + "' >/dev/null 2>&1", status);
    return status == 0;
}

// ---- Command keys on every terminal family ------------------------------------

struct Family {
    const char* term;
};

void PrintTo(const Family& f, std::ostream* os) {
    *os << f.term;
}

const Family kFamilies[] = {
    {"xterm-256color"}, {"xterm"}, {"screen-256color"},       {"tmux-256color"},
    {"linux"},          {"vt220"}, {"rxvt-unicode-256color"},
};

class FamilyKeys : public testing::TestWithParam<Family> {
   protected:
    void SetUp() override {
        if (!terminfo_exists(GetParam().term)) {
            GTEST_SKIP() << "no terminfo entry for " << GetParam().term;
        }
    }
    std::string cap(const char* name) const { return terminfo_key(GetParam().term, name); }
};

// The real program under each TERM gets the keys in the bytes that terminal's
// entry gives for them; Alt-F where the entry has no Alt form comes as Esc
// before the F-key, as those terminals send it; the Esc routes work beside
// them; Home (or Find, where the keyboard has no Home) ends the program.
TEST_P(FamilyKeys, CommandKeysInTheTerminalsOwnEncoding) {
    const std::string f1 = cap("kf1");
    const std::string f3 = cap("kf3");
    const std::string f4 = cap("kf4");
    const std::string ins = cap("kich1");
    const std::string del = cap("kdch1");
    std::string alt_f3 = cap("kf51");
    if (alt_f3.empty()) alt_f3 = kEsc + f3;
    std::string home = cap("khome");
    if (home.empty()) home = cap("kfnd");
    for (const std::string& k : {f1, f3, f4, ins, del, home}) ASSERT_FALSE(k.empty());

    Options opt;
    opt.term = GetParam().term;
    Session s(opt);
    ASSERT_TRUE(s.start_with_profile());

    s.send_raw(f4);  // AUTO C/R off
    ASSERT_TRUE(s.wait_tu_bytes(kEsc + "N0"));
    ASSERT_TRUE(s.wait_text(20, 48, "        "));
    s.send_raw(alt_f3);  // AMTOR
    ASSERT_TRUE(s.wait_text(20, 25, "AMTOR     RX         "));
    ASSERT_TRUE(s.wait_tu_bytes(kEsc + "N0" + kEsc + "A"));
    s.send_raw(del);  // letters shift
    ASSERT_TRUE(s.wait_tu_bytes(kEsc + "N0" + kEsc + "A\x7f"));
    s.tu_clear();

    s.send_raw(ins);  // a line feed in the receive region: the text goes to row 2
    // Ins shows nothing: printer echo on and off behind it shows when it has
    // been handled, and only then may the TU's text come.
    s.send_raw(f3);
    ASSERT_TRUE(s.wait_text(20, 19, "PRINT"));
    s.send_raw(f3);
    ASSERT_TRUE(s.wait_text(20, 19, "     "));
    s.tu_send("X");
    ASSERT_TRUE(s.wait_text(2, 1, "X"));
    EXPECT_EQ(s.row_text(1), std::string(80, ' '));

    s.send_raw(f1);
    ASSERT_TRUE(s.wait_text(2, 2, "           F1|HELP"));
    s.send_raw(f1);
    ASSERT_TRUE(s.wait_text(2, 1, "X   "));

    // The routes: Esc 4 is F4, Esc Esc 4 is Alt-F4, typed at a person's pace.
    s.type(kEsc + "4", Ms{300});
    ASSERT_TRUE(s.wait_text(20, 48, "AUTO C/R"));
    s.type(kEsc + kEsc + "4", Ms{300});
    ASSERT_TRUE(s.wait_text(20, 25, "ASCII TX/RX 110 BAUD "));
    ASSERT_TRUE(s.wait_tu_bytes(kEsc + "N1" + kEsc + "D"));

    s.send_raw(home);
    EXPECT_EQ(s.wait_exit(), 0);
    EXPECT_EQ(s.terminal_restore_problem().find("drew"), std::string::npos)
        << s.terminal_restore_problem();
}

INSTANTIATE_TEST_SUITE_P(Families, FamilyKeys, testing::ValuesIn(kFamilies),
                         [](const testing::TestParamInfo<Family>& info) {
                             std::string name = info.param.term;
                             for (char& c : name) c = c == '-' ? '_' : c;
                             return name;
                         });

// A lone Esc is typed as the ESC character in its place among the others once
// nothing has followed it for a second.
TEST(EscKey, LoneEscReachesTheTuInItsPlace) {
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    s.type("a");
    ASSERT_TRUE(s.wait_text(22, 1, "a"));
    s.key("Esc");
    // Its glyph shows once the second is up: that is the wait.
    ASSERT_TRUE(s.wait_text(22, 1, "a\u2190"));
    s.type("b ");
    ASSERT_TRUE(
        s.wait_tu_bytes("a\x1b"
                        "b "));
    // The word reaches the TU before the screen that shows it is drawn.
    EXPECT_TRUE(s.wait_text(22, 1, "a\u2190b  "));
}

// ---- Colours per class of terminal ----------------------------------------------

enum class Cls { k256, k16, k8, kMono };

struct ColourCase {
    const char* name;
    const char* term;
    bool no_color;
    Cls cls;
};

void PrintTo(const ColourCase& c, std::ostream* os) {
    *os << c.name;
}

const ColourCase kColourCases[] = {
    {"Xterm256", "xterm-256color", false, Cls::k256},
    {"Tmux256", "tmux-256color", false, Cls::k256},
    {"Xterm16", "xterm-16color", false, Cls::k16},
    {"Xterm8", "xterm", false, Cls::k8},
    {"Linux8", "linux", false, Cls::k8},
    {"Vt220", "vt220", false, Cls::kMono},
    {"Vt100", "vt100", false, Cls::kMono},
    {"NoColor", "xterm-256color", true, Cls::kMono},
};

int want_fg(int pc, Cls cls) {
    switch (cls) {
        case Cls::k256:
            return pc_color_xterm256(pc);
        case Cls::k16:
            return pc_color_ansi(pc);
        case Cls::k8:
            return pc_color_ansi(pc & 7);
        case Cls::kMono:
            break;
    }
    return -1;
}

int want_bg(int pc, Cls cls) {
    return cls == Cls::kMono ? -1 : want_fg(pc, cls);
}

// The bright half of the colours: its own colours where the terminal has 16,
// bold where it has only 8 or none.
bool want_bold(int pc, Cls cls) {
    return (pc & 8) != 0 && (cls == Cls::k8 || cls == Cls::kMono);
}

// The parameters of every SGR sequence (CSI ... m) in the output.
std::vector<int> sgr_parameters(const std::string& raw) {
    std::vector<int> out;
    for (size_t i = 0; i + 1 < raw.size(); ++i) {
        if (raw[i] != '\x1b' || raw[i + 1] != '[') continue;
        size_t j = i + 2;
        while (j < raw.size() && (raw[j] < 0x40 || raw[j] > 0x7E)) ++j;
        if (j >= raw.size()) break;
        const std::string params = raw.substr(i + 2, j - i - 2);
        if (raw[j] == 'm' &&
            (params.empty() || std::isdigit(static_cast<unsigned char>(params[0])) ||
             params[0] == ';')) {
            int value = 0;
            for (char c : params + ";") {
                if (c == ';' || c == ':') {
                    out.push_back(value);
                    value = 0;
                } else if (std::isdigit(static_cast<unsigned char>(c))) {
                    value = value * 10 + (c - '0');
                }
            }
        }
        i = j;
    }
    return out;
}

bool is_colour_parameter(int p) {
    return (p >= 30 && p <= 49) || (p >= 90 && p <= 107);
}

class TerminalColours : public testing::TestWithParam<ColourCase> {};

// Received text in light blue (bright), typed text in brown, the status row
// in red; the marks of a carriage return and of "<" in the prompt colour and
// the status colour. Each class shows them in its own way.
TEST_P(TerminalColours, EachClassShowsThePcColoursItsWay) {
    const ColourCase& c = GetParam();
    if (!terminfo_exists(c.term)) GTEST_SKIP() << "no terminfo entry for " << c.term;
    Options opt;
    opt.term = c.term;
    if (c.no_color) opt.env.push_back({"NO_COLOR", "1"});
    Session s(opt);
    Profile p;
    p.rx_color = 9;      // light blue: blue and red swap places in ANSI order
    p.tx_color = 6;      // brown, which the 256-colour palette keeps brown
    p.status_color = 4;  // red
    ASSERT_TRUE(s.start_with_profile(p));
    s.tu_send("HELLO\r\n");
    ASSERT_TRUE(s.wait_text(1, 1, "HELLO"));
    s.type("ab\r<");
    ASSERT_TRUE(s.wait_tu_bytes("ab\r\n<"));
    ASSERT_TRUE(s.wait_text(23, 1, "\u03a6"));    // glyph 232 for "<"
    ASSERT_TRUE(s.wait_text(22, 1, "ab\u266a"));  // glyph 13, the line end

    struct Want {
        const char* what;
        int row, col;
        int fg, bg;  // PC colours
    };
    const Want wants[] = {
        {"received text", 1, 1, 9, 0},  {"typed text", 22, 1, 6, 0},
        {"line-end mark", 22, 3, 4, 0}, {"the mark of <", 23, 1, 0, 4},
        {"status row", 20, 48, 0, 4},
    };
    for (const Want& w : wants) {
        const Cell cell = s.cell(w.row, w.col);
        EXPECT_EQ(cell.fg, want_fg(w.fg, c.cls)) << w.what;
        EXPECT_EQ(cell.bold, want_bold(w.fg, c.cls)) << w.what;
        if (c.cls == Cls::kMono) {
            // The monochrome adapter: a coloured background shows reversed.
            EXPECT_EQ(cell.reverse, w.bg != 0) << w.what;
            EXPECT_EQ(cell.bg, -1) << w.what;
        } else {
            EXPECT_EQ(cell.bg, want_bg(w.bg, c.cls)) << w.what;
            EXPECT_FALSE(cell.reverse) << w.what;
        }
    }
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);

    const std::vector<int> params = sgr_parameters(s.raw_output());
    const std::string raw = s.raw_output();
    auto any = [&](auto pred) {
        for (int v : params) {
            if (pred(v)) return true;
        }
        return false;
    };
    switch (c.cls) {
        case Cls::kMono:
            EXPECT_FALSE(any(is_colour_parameter)) << "a colour sequence in the output";
            EXPECT_TRUE(any([](int v) { return v == 7; })) << "no reverse video";
            break;
        case Cls::k8:
            EXPECT_FALSE(any([](int v) { return v >= 90 && v <= 107; })) << "a bright colour";
            EXPECT_EQ(raw.find("8;5;"), std::string::npos) << "a palette colour";
            EXPECT_TRUE(any([](int v) { return v == 1; })) << "no bold";
            break;
        case Cls::k16:
            EXPECT_EQ(raw.find("8;5;"), std::string::npos) << "a palette colour";
            EXPECT_TRUE(any([](int v) { return v >= 90 && v <= 97; })) << "no bright colour";
            break;
        case Cls::k256:
            EXPECT_NE(raw.find("38;5;130"), std::string::npos) << "brown is not palette 130";
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Classes, TerminalColours, testing::ValuesIn(kColourCases),
                         [](const testing::TestParamInfo<ColourCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- Screens that come back -------------------------------------------------------

// The whole screen and the cursor, to compare before and after.
struct Picture {
    std::string text;
    Pos cursor;
    bool operator==(const Picture&) const = default;
};

Picture picture(Session& s) {
    return {s.screen_text(), s.cursor()};
}

// The screen of 25 x 80 on a larger terminal: the picture at the top left,
// blank elsewhere.
Picture picture_in_larger(Session& s) {
    std::string text;
    for (int row = 1; row <= 25; ++row) {
        text += s.text_at(row, 1, 80) + "\n";
        if (s.text_at(row, 81, s.cols() - 80) != std::string(s.cols() - 80, ' ')) {
            text += "(more on row " + std::to_string(row) + ")";
        }
    }
    for (int row = 26; row <= s.rows(); ++row) {
        if (s.row_text(row) != std::string(s.cols(), ' '))
            text += "(row " + std::to_string(row) + ")";
    }
    return {text, s.cursor()};
}

// Too small, back to the right size, and larger: each time the program shows
// exactly the screen it had.
void shrink_and_grow(Session& s, const Picture& before) {
    s.resize(20, 60);
    ASSERT_TRUE(s.wait_screen_contains("80 x 24"));
    s.resize(25, 80);
    ASSERT_TRUE(s.wait_for([&] { return picture(s) == before; }, "the screen as it was"))
        << "before:\n"
        << before.text;
    s.resize(23, 80);
    ASSERT_TRUE(s.wait_screen_contains("80 x 24"));
    s.resize(30, 100);
    ASSERT_TRUE(s.wait_for([&] { return picture_in_larger(s) == before; },
                           "the screen as it was at the top left"));
    s.resize(25, 80);
    ASSERT_TRUE(s.wait_for([&] { return picture(s) == before; }, "the screen as it was"));
}

// A clock that stands still, so that the status row's time cannot change
// between two pictures.
Options frozen_clock() {
    Options opt;
    opt.faketime = "2026-12-20 10:00:00";
    return opt;
}

Session& with_text(Session& s) {
    s.tu_send("RECEIVED TEXT\r\nSECOND LINE ");
    EXPECT_TRUE(s.wait_text(2, 1, "SECOND LINE"));
    s.type("typed ");
    EXPECT_TRUE(s.wait_tu_bytes("typed "));
    // The word reaches the TU before the screen that shows it is drawn.
    EXPECT_TRUE(s.wait_for([&] { return s.cursor() == Pos{22, 7}; }, "the typed word shown"));
    s.tu_clear();
    return s;
}

TEST(ResizeComesBack, HelpScreen) {
    Session s(frozen_clock());
    ASSERT_TRUE(s.start_with_profile());
    with_text(s);
    const Picture idle = picture(s);
    s.key("F1");
    ASSERT_TRUE(s.wait_text(16, 2, "  TX FILE CHARS:"));
    ASSERT_TRUE(s.wait_for([&] { return s.cursor() == Pos{17, 3}; }, "the help's last write"));
    const Picture help = picture(s);
    shrink_and_grow(s, help);
    if (HasFatalFailure()) return;
    s.key("F1");
    ASSERT_TRUE(
        s.wait_for([&] { return picture(s).text == idle.text; }, "the screen under the help"));
    s.type("on ");
    ASSERT_TRUE(s.wait_tu_bytes("on "));
}

TEST(ResizeComesBack, CwSpeedDialog) {
    Session s(frozen_clock());
    ASSERT_TRUE(s.start_with_profile());
    with_text(s);
    s.key("Alt-F6");
    ASSERT_TRUE(s.wait_text(21, 20, "SPEED: SPACE=CHANGE C/R=NO CHANGE   "));
    s.type(" ");
    ASSERT_TRUE(s.wait_text(20, 38, "30 WPM  "));
    shrink_and_grow(s, picture(s));
    if (HasFatalFailure()) return;
    // The dialog is still waiting for its keys.
    s.type(" ");
    ASSERT_TRUE(s.wait_text(20, 38, "31 WPM  "));
    s.key("Enter");
    ASSERT_TRUE(s.wait_tu_bytes(kEsc + "S31C" + kEsc + "C"));
    ASSERT_TRUE(s.wait_text(21, 1, std::string(80, ' ')));
}

// While the terminal is too small the program goes on: text is received and
// a typed word goes out; once the size fits, the screen shows them.
TEST(ResizeComesBack, WorkGoesOnWhileTooSmall) {
    Session s(frozen_clock());
    ASSERT_TRUE(s.start_with_profile());
    with_text(s);
    s.resize(10, 40);
    ASSERT_TRUE(s.wait_screen_contains("(this one is 40 x 10)"));
    s.tu_send("MORE");
    s.type("word ");
    ASSERT_TRUE(s.wait_tu_bytes("word "));
    const std::string notice = s.screen_text();
    EXPECT_EQ(notice.find("MORE"), std::string::npos) << notice;
    s.resize(25, 80);
    ASSERT_TRUE(s.wait_text(2, 1, "SECOND LINE MORE"));
    ASSERT_TRUE(s.wait_text(22, 1, "typed word "));
    EXPECT_EQ(s.text_at(1, 1, 13), "RECEIVED TEXT");
    EXPECT_EQ(s.text_at(20, 48, 8), "AUTO C/R");
}

// ---- The manual page ----------------------------------------------------------------

TEST(ManualPage, RendersWithoutWarnings) {
    const std::filesystem::path page =
        std::filesystem::path(__FILE__).parent_path() / "../../docs/qsobench.1";
    ASSERT_TRUE(std::filesystem::exists(page)) << page;
    int status = 0;
    run_command("command -v groff >/dev/null", status);
    if (status != 0) GTEST_SKIP() << "groff is not installed";
    const std::string warnings =
        run_command("groff -man -ww -z '" + page.string() + "' 2>&1", status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(warnings, "");
    // As man shows it: the sections a reader looks for are there.
    const std::string text = run_command(
        "LC_ALL=C.UTF-8 groff -man -Tutf8 -P-cbou '" + page.string() + "' 2>&1", status);
    EXPECT_EQ(status, 0);
    for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "KEYS", "FILES",
                                "ENVIRONMENT", "EXIT STATUS", "EXAMPLES"}) {
        EXPECT_NE(text.find("\n" + std::string(section) + "\n"), std::string::npos) << section;
    }
}

}  // namespace
}  // namespace e2e
