// The receive scrollback seen from outside: paging back through 1000
// received lines, the view holding still while text arrives, and every way
// back to the live view, on 25-row and 24-row terminals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

constexpr int kYellow = 14;  // the received text's colour in the default profile

// F5 with the shown name and Y: capture from now on into an emptied file.
bool capture_on(Session& s) {
    s.key("F5");
    if (!s.wait_text(21, 20, "Enter filename: RCVDAUTO.TXT")) return false;
    s.type("\r");
    if (!s.wait_text(21, 20, "Delete old file? <Y or N>: ")) return false;
    s.type("Y");
    return s.wait_for([&] { return s.text_at(21, 20, 27) != "Delete old file? <Y or N>: "; },
                      "the end of the capture dialog");
}

// The lines the capture file holds, each without its CR LF.
std::vector<std::string> captured_lines(Session& s) {
    const std::string bytes = s.read_file("RCVDAUTO.TXT");
    std::vector<std::string> lines;
    for (size_t at = 0; at < bytes.size();) {
        const size_t end = bytes.find("\r\n", at);
        if (end == std::string::npos) break;
        lines.push_back(bytes.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

std::string padded(const std::string& text) {
    return text + std::string(80 - text.size(), ' ');
}

std::string numbered_line(int n) {
    return "LINE " + std::to_string(n) + " DE DK1AB RYRYRY " + std::string(n % 40, 'x');
}

// Sends lines first..last and waits for the last to be shown.
bool receive_lines(Session& s, int first, int last) {
    std::string text;
    for (int n = first; n <= last; ++n) text += numbered_line(n) + "\r\n";
    s.tu_send(text);
    return s.wait_text(17, 1, padded(numbered_line(last)), Ms{20000});
}

// Row r (1-based) of the view `pages` pages back shows line index
// first + r - 1 of `lines`, the line the capture file has there.
bool view_shows(Session& s, const std::vector<std::string>& lines, int first) {
    for (int r = 1; r <= 18; ++r) {
        const int index = first + r - 1;
        const std::string want = index < static_cast<int>(lines.size()) ? lines[index] : "";
        if (s.row_text(r) != padded(want)) return false;
        if (!want.empty() && s.cell(r, 1).fg != pc_color_xterm256(kYellow)) return false;
    }
    return true;
}

TEST(Scrollback, PagingBackShowsEveryRowAsReceivedWithItsColour) {
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    ASSERT_TRUE(capture_on(s));
    ASSERT_TRUE(receive_lines(s, 1, 1000));
    const std::vector<std::string> lines = captured_lines(s);
    ASSERT_EQ(lines.size(), 1000u);
    // Live: rows 1-17 hold the last 17 lines, row 18 waits for the next.
    const int live_first = 1000 - 17;
    ASSERT_TRUE(view_shows(s, lines, live_first)) << s.dump();

    int first = live_first;
    while (first > 0) {
        first = std::max(0, first - 17);
        s.key("PgUp");
        const std::string up = std::to_string(live_first - first);
        ASSERT_TRUE(s.wait_text(19, 1, "SCROLLBACK  " + up + " rows up   PgDn/End: back"));
        ASSERT_TRUE(
            s.wait_for([&] { return view_shows(s, lines, first); }, "the view " + up + " rows up"));
    }
    s.key("PgUp");  // at the oldest row already: nothing moves
    ASSERT_TRUE(s.tu_quiet_for(Ms{200}));
    EXPECT_TRUE(view_shows(s, lines, 0)) << s.dump();

    s.key("PgDn");
    ASSERT_TRUE(s.wait_for([&] { return view_shows(s, lines, 17); }, "one page forward"));
    s.key("End");
    ASSERT_TRUE(s.wait_for([&] { return view_shows(s, lines, live_first); }, "the live view"));
    EXPECT_EQ(s.row_text(19), padded("")) << s.dump();
    EXPECT_EQ(s.tu_bytes(), "") << "paging sent something to the TU";
}

TEST(Scrollback, TextArrivingWhileBackLeavesTheViewAndIsMarked) {
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    ASSERT_TRUE(receive_lines(s, 1, 100));
    s.key("PgUp");
    s.key("PgUp");
    ASSERT_TRUE(s.wait_text(19, 1, "SCROLLBACK  34 rows up   PgDn/End: back"));
    const std::string before = s.screen_text();
    const std::string rows_before = before.substr(0, 18 * 81);

    s.tu_send(numbered_line(101) + "\r\n" + numbered_line(102) + "\r\npartial");
    ASSERT_TRUE(s.wait_text(19, 1, "SCROLLBACK  36 rows up   PgDn/End: back   new text below"));
    EXPECT_EQ(s.screen_text().substr(0, 18 * 81), rows_before) << s.dump();

    s.key("End");
    ASSERT_TRUE(s.wait_text(17, 1, padded(numbered_line(102))));
    ASSERT_TRUE(s.wait_text(18, 1, padded("partial")));
    EXPECT_EQ(s.row_text(19), padded(""));
}

TEST(Scrollback, AnyOtherKeyReturnsToTheLiveViewAndIsTypedOnce) {
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    ASSERT_TRUE(receive_lines(s, 1, 60));
    s.key("PgUp");
    ASSERT_TRUE(s.wait_text(19, 1, "SCROLLBACK  17 rows up"));
    s.type("k");
    ASSERT_TRUE(s.wait_text(17, 1, padded(numbered_line(60))));
    ASSERT_TRUE(s.wait_text(22, 1, "k"));
    EXPECT_EQ(s.row_text(19), padded(""));
    s.key("PgUp");
    ASSERT_TRUE(s.wait_text(19, 1, "SCROLLBACK  17 rows up"));
    s.type(" ");
    ASSERT_TRUE(s.wait_tu_bytes("k "));
    ASSERT_TRUE(s.wait_text(17, 1, padded(numbered_line(60))));
    // A command key too: F9 sends "+?" after going live.
    s.key("PgUp");
    ASSERT_TRUE(s.wait_text(19, 1, "SCROLLBACK  17 rows up"));
    s.key("F9");
    ASSERT_TRUE(s.wait_tu_bytes("k +?"));
    ASSERT_TRUE(s.wait_text(17, 1, padded(numbered_line(60))));
    ASSERT_TRUE(s.tu_quiet_for(Ms{200}));
    EXPECT_EQ(s.tu_bytes(), "k +?");
}

TEST(Scrollback, HelpWindowOpensOverTheLiveView) {
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    ASSERT_TRUE(receive_lines(s, 1, 60));
    s.key("PgUp");
    ASSERT_TRUE(s.wait_text(19, 1, "SCROLLBACK  17 rows up"));
    s.key("F1");
    ASSERT_TRUE(s.wait_screen_contains("F1|HELP"));
    EXPECT_EQ(s.text_at(19, 1, 10) == "SCROLLBACK", false) << s.dump();
    s.key("F1");  // an extended key alone closes the help
    ASSERT_TRUE(s.wait_text(17, 1, padded(numbered_line(60))));
}

// The oldest row, a search back for a call with "n" for the next match, and
// paging while a question is open, which then gets its answer unchanged.
TEST(ScrollbackGaps, OldestRowSearchAndPagingDuringAQuestion) {
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    std::string text;
    for (int n = 1; n <= 60; ++n)
        text += (n == 12 || n == 33 ? "CQ DE W1AW " : "") + numbered_line(n) + "\r\n";
    s.tu_send(text);
    ASSERT_TRUE(s.wait_text(17, 1, padded(numbered_line(60)), Ms{20000}));
    for (const char* oldest : {"\x1b[5;5~", "\x1b<"}) {  // Ctrl-PgUp, Esc <
        s.send_raw(oldest);
        ASSERT_TRUE(s.wait_text(1, 1, padded(numbered_line(1))));
        s.key("End");
        ASSERT_TRUE(s.wait_text(17, 1, padded(numbered_line(60))));
    }
    s.send_raw("\x1b/");  // Esc /, Alt-/ on most terminals
    ASSERT_TRUE(s.wait_text(21, 20, "Search back for..."));
    s.type("w1aw\r");
    ASSERT_TRUE(s.wait_text(1, 1, "CQ DE W1AW " + numbered_line(33)));
    s.type("n");
    ASSERT_TRUE(s.wait_text(1, 1, "CQ DE W1AW " + numbered_line(12)));
    s.type("n");
    ASSERT_TRUE(s.wait_text(21, 1, "w1aw not found further back"));
    EXPECT_EQ(s.text_at(1, 1, 30), ("CQ DE W1AW " + numbered_line(12)).substr(0, 30));
    EXPECT_EQ(s.text_at(22, 1, 2), "  ") << "a key of the view was typed";

    s.key("End");
    s.key("Alt-F8");
    ASSERT_TRUE(s.wait_text(21, 20, "Enter his call..."));
    s.type("K1");
    s.key("PgUp");
    ASSERT_TRUE(s.wait_for([&] { return s.row_text(19).find("SCROLLBACK") != std::string::npos; },
                           "the view back during the question"));
    s.key("PgDn");
    s.type("XYZ\r");
    ASSERT_TRUE(s.wait_text(20, 65, "K1XYZ"));
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
}

}  // namespace
}  // namespace e2e
