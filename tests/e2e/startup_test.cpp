// Start-up and the end of the program: command line, splash screen, the first
// profile entry, the status row, and giving the terminal back.
#include <gtest/gtest.h>
#include <signal.h>

#include "harness.h"

namespace e2e {
namespace {

// Runs the program with just the given arguments. `with_port` is off so that a test decides itself
// whether `--port` appears, and stderr is kept apart so that usage text can be checked for the
// stream it went to.
Options command_line(std::vector<std::string> args) {
    Options opt;
    opt.with_port = false;
    opt.separate_stderr = true;
    opt.args = std::move(args);
    return opt;
}

// Uses `start()` with a profile written beforehand, not `start_with_profile()`, so that the test
// itself sees the splash and presses the key.
TEST(Startup, SplashShowsTitleTextsAndWaitsForAKey) {
    Session s;
    s.write_profile();
    ASSERT_TRUE(s.start());
    struct Line {
        int row, col;
        const char* text;
    };
    // Trailing blanks are part of the expected text, so the cells after the words are checked too.
    const Line lines[] = {
        {10, 30, "QSOBENCH  Version 1.985"},
        {11, 30, "FOR THE AEA AMT-1 T.U. "},
        {13, 30, "Use F1 for command list"},
        {15, 29, "(hit RETURN key to begin) "},
    };
    for (const Line& line : lines) ASSERT_TRUE(s.wait_text(line.row, line.col, line.text));
    // Still waiting for the key: the profile is loaded (and the own selcal
    // sent) only after it.
    ASSERT_TRUE(s.tu_quiet_for(Ms{200}));
    s.key("Enter");
    ASSERT_TRUE(s.wait_text(20, 48, "AUTO C/R"));
    // The eight blanks cover columns 30 to 37, where "QSOBENCH" stood.
    EXPECT_EQ(s.text_at(10, 30, 8), "        ") << "the splash window was not closed";
    ASSERT_TRUE(s.wait_tu_bytes("\x1bIDKAB\r\n"));
}

// The "@" form of the fake time sets the starting moment and lets the clock run on. It starts four
// seconds before the minute changes, which is why the clock check at the end accepts both 1234Z
// and 1235Z.
TEST(Startup, StatusRowShowsDateInBlackOnStatusColour) {
    Options opt;
    opt.faketime = "@2024-03-05 12:34:56";
    Session s(opt);
    ASSERT_TRUE(s.start_with_profile());
    // Day first, without leading zeros, in a field of ten cells (columns 8 to 17): "5.3.2024"
    // takes eight and two blanks fill the rest, while a date like 31.12.2024 needs all ten.
    EXPECT_EQ(s.text_at(20, 8, 10), "5.3.2024  ");
    const int green = pc_color_xterm256(2);
    const int black = pc_color_xterm256(0);
    // ASSERT rather than EXPECT, so a wrong background gives one screen dump and not up to 80.
    for (int col = 1; col <= 80; ++col) {
        Cell c = s.cell(20, col);
        ASSERT_EQ(c.bg, green) << "status row background at column " << col << "\n" << s.dump();
    }
    for (int col = 8; col <= 17; ++col) {
        EXPECT_EQ(s.cell(20, col).fg, black) << "date foreground at column " << col;
    }
    EXPECT_EQ(s.cell(20, 48).fg, black);
    // The clock shows the minute from the start, before any byte is received.
    EXPECT_TRUE(s.wait_for(
        [&] {
            const std::string clock = s.text_at(20, 1, 7);
            return clock == " 1234Z " || clock == " 1235Z ";
        },
        "the clock"));
}

// Cyan differs from the green (2) that the default profile gives in the test above, so a fixed
// colour would fail here. The two cells lie in the date and in "AUTO C/R".
TEST(Startup, StatusColourComesFromTheProfile) {
    Profile p;
    p.status_color = 3;  // cyan
    Session s;
    ASSERT_TRUE(s.start_with_profile(p));
    EXPECT_EQ(s.cell(20, 8).bg, pc_color_xterm256(3));
    EXPECT_EQ(s.cell(20, 48).bg, pc_color_xterm256(3));
}

// No profile is written first, which is what makes the program ask. Each prompt is awaited before
// its answer is typed, so the order of the questions is checked as well.
TEST(Startup, FirstStartAsksForTheProfileAndSavesIt) {
    Session s;
    ASSERT_TRUE(s.start());
    ASSERT_TRUE(s.wait_text(10, 30, "QSOBENCH  Version 1.985"));
    s.key("Enter");

    // Serves both as the answers typed and as the file expected. Fields that are never asked for
    // must therefore have the same defaults in `Profile` as in the program.
    Profile expected;
    ASSERT_TRUE(s.wait_text(21, 20, "Enter your selcal "));
    s.type(expected.my_selcal + "\r");
    // The new selcal goes to the TU as soon as it is typed.
    ASSERT_TRUE(s.wait_tu_contains("\x1bI" + expected.my_selcal + "\r\n"));
    ASSERT_TRUE(s.wait_text(21, 20, "Enter your call "));
    s.type(expected.my_call + "\r");
    ASSERT_TRUE(s.wait_text(21, 15, "Enter your QTH "));
    s.type(expected.my_qth + "\r");
    ASSERT_TRUE(s.wait_text(21, 20, "Enter your name "));
    s.type(expected.my_name + "\r");
    ASSERT_TRUE(s.wait_text(21, 10, "Do you want to change the default screen colors? <Y or N> "));
    // A single key without Return, unlike the answers before it. The colours stay at their
    // defaults, which the file comparison below relies on.
    s.type("N");
    ASSERT_TRUE(s.wait_text(20, 48, "AUTO C/R"));

    // Read while the program is still running: the profile must be on disk once the main screen is
    // up, not only after a normal exit.
    std::string saved = s.read_file("INFOINFO.TXT");
    EXPECT_EQ(saved, profile_bytes(expected)) << "saved:\n"
                                              << hex_dump(saved) << "expected:\n"
                                              << hex_dump(profile_bytes(expected));
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
}

// Every orderly way out ends as Home does: status 0 from an exit of the
// program's own (not death by the signal), the terminal given back.
struct EndCase {
    const char* name;
    // When set, it takes precedence and `signal` is ignored.
    const char* key;  // nullptr: a signal instead
    int signal;
};

// Found by googletest through the argument's type; failure messages then show the case's name
// instead of the raw bytes of the struct.
void PrintTo(const EndCase& c, std::ostream* os) {
    *os << c.name;
}

class ProgramEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(ProgramEnd, ExitsZeroAndRestoresTheTerminal) {
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    if (GetParam().key) {
        s.key(GetParam().key);
    } else {
        kill(s.pid(), GetParam().signal);
    }
    EXPECT_EQ(s.wait_exit(), 0);
    // Checked besides the status so that a death by the signal cannot pass for an orderly exit.
    EXPECT_EQ(s.killed_by(), 0);
    EXPECT_EQ(s.terminal_restore_problem(), "");
}

// Ctrl-C and SIGINT are separate cases: one arrives as a key through the terminal, the other
// through `kill()`. The names become test name suffixes, so they must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Ways, ProgramEnd,
                         ::testing::Values(EndCase{"Home", "Home", 0},
                                           EndCase{"CtrlC", "Ctrl-C", 0},
                                           EndCase{"SIGTERM", nullptr, SIGTERM},
                                           EndCase{"SIGHUP", nullptr, SIGHUP},
                                           EndCase{"SIGINT", nullptr, SIGINT}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, HelpPrintsUsageOnStdout) {
    Session s(command_line({"--help"}));
    ASSERT_TRUE(s.start());
    EXPECT_EQ(s.wait_exit(), 0);
    std::string out = s.raw_output();
    for (const char* word : {"qsobench", "--port", "--sim", "--printer", "--version"}) {
        EXPECT_NE(out.find(word), std::string::npos) << "no \"" << word << "\" in:\n" << out;
    }
    // Drawing or switching screens takes escape sequences, so output without a single ESC byte
    // shows that the terminal was left alone.
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "--help took over the screen";
    EXPECT_EQ(s.stderr_text(), "");
}

TEST(CommandLine, VersionPrintsTheVersion) {
    Session s(command_line({"--version"}));
    ASSERT_TRUE(s.start());
    EXPECT_EQ(s.wait_exit(), 0);
    // The same number stands in the splash text expected by two tests above; a new version has to
    // be changed in all of them.
    EXPECT_NE(s.raw_output().find("1.985"), std::string::npos) << s.raw_output();
}

TEST(CommandLine, UnknownOptionExitsTwoWithUsageOnStderr) {
    Session s(command_line({"--bogus"}));
    ASSERT_TRUE(s.start());
    EXPECT_EQ(s.wait_exit(), 2);
    std::string err = s.stderr_text();
    // Leaves out the first letter to match both "Usage" and "usage".
    EXPECT_NE(err.find("sage"), std::string::npos) << "no usage line in:\n" << err;
    EXPECT_EQ(s.raw_output().find('\x1b'), std::string::npos);
}

TEST(CommandLine, PortThatCannotBeOpenedExitsOneBeforeTakingTheScreen) {
    Session s(command_line({"--port", "/nonexistent"}));
    ASSERT_TRUE(s.start());
    EXPECT_EQ(s.wait_exit(), 1);
    EXPECT_NE(s.stderr_text().find("/nonexistent"), std::string::npos)
        << "stderr does not name the device:\n"
        << s.stderr_text();
    std::string out = s.raw_output();
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << "the screen was taken over:\n"
                                                   << hex_dump(out);
    // The port is tried before the profile is asked for or saved, so a failed start leaves no
    // profile file behind.
    EXPECT_FALSE(s.file_exists("INFOINFO.TXT"));
}

// Builds its own options instead of calling `command_line()`, so `with_port` keeps its default and
// the terminal type is what stands in the way of starting.
TEST(CommandLine, TerminalThatCannotPlaceTheCursorIsRefusedWithStatus1) {
    Options opt;
    opt.term = "dumb";
    opt.separate_stderr = true;
    Session s(opt);
    ASSERT_TRUE(s.start());
    EXPECT_EQ(s.wait_exit(), 1);
    EXPECT_NE(s.stderr_text().find("the terminal type \"dumb\" cannot place the cursor"),
              std::string::npos)
        << s.stderr_text();
    EXPECT_EQ(s.raw_output().find("QSOBENCH"), std::string::npos) << "something was drawn";
    EXPECT_FALSE(s.alt_screen());
    EXPECT_TRUE(s.cursor_visible());
}

}  // namespace
}  // namespace e2e
