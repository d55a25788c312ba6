// The typing path seen from outside: a word reaches the TU only when a space,
// "<" or Enter ends it, and Backspace corrects it before that, also across a
// wrapped line start; the transmit region scrolls on its own; and a typed word
// still goes out while a burst of received text is waiting to be shown.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

constexpr int kStatusColor = 2;  // the profile's status colour (green)
constexpr int kTxColor = 7;      // the profile's typed-text colour
constexpr int kBlack = 0;

// A cell the terminator leaves behind it; col 0: nothing to check.
struct Mark {
    int col = 0;
    char32_t ch = U' ';
    int fg = 0;  // PC colours
    int bg = 0;
};

struct WordCase {
    const char* name;
    const char* keys;         // typed first; nothing may reach the TU yet
    const char* shown;        // what row 22 then shows from column 1
    const char* terminator;   // the key that ends the word
    const char* sent;         // what the TU then receives, all of it
    const char* shown_after;  // row 22 from column 1 once the word is sent
    Mark mark;
    Pos cursor_after;  // where the next typed character goes
};

void PrintTo(const WordCase& c, std::ostream* os) {
    *os << c.name;
}

class WordSend : public ::testing::TestWithParam<WordCase> {};

TEST_P(WordSend, WordGoesToTheTuOnlyWhenItEnds) {
    const WordCase& c = GetParam();
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    s.type(c.keys);
    ASSERT_TRUE(s.wait_text(22, 1, c.shown));
    ASSERT_TRUE(s.tu_quiet_for(Ms{200}));
    EXPECT_EQ(s.tu_bytes(), "");
    s.type(c.terminator);
    ASSERT_TRUE(s.wait_tu_bytes(c.sent));
    ASSERT_TRUE(s.wait_text(22, 1, c.shown_after));
    if (c.mark.col > 0) {
        const Cell cell = s.cell(22, c.mark.col);
        EXPECT_EQ(cell.ch, c.mark.ch) << s.dump();
        EXPECT_EQ(cell.fg, pc_color_xterm256(c.mark.fg));
        EXPECT_EQ(cell.bg, pc_color_xterm256(c.mark.bg));
    }
    ASSERT_TRUE(s.wait_for([&] { return s.cursor() == c.cursor_after; }, "the cursor to move on"));
}

INSTANTIATE_TEST_SUITE_P(
    Terminators, WordSend,
    ::testing::Values(
        WordCase{"Space", "ab", "ab ", " ", "ab ", "ab ", {}, {22, 4}},
        // "<" shows as glyph 232 in black on the status colour.
        WordCase{
            "LessThan", "ab", "ab ", "<", "ab<", "abΦ", {3, U'Φ', kBlack, kStatusColor}, {22, 4}},
        // Enter marks the line end with glyph 13 in the status colour on
        // black and moves to the next row.
        WordCase{
            "Enter", "ab", "ab ", "\r", "ab\r\n", "ab♪", {3, U'♪', kStatusColor, kBlack}, {23, 1}},
        WordCase{"BackspaceCorrects",
                 "abc\x7f\x7f"
                 "d",
                 "ad ",
                 " ",
                 "ad ",
                 "ad ",
                 {},
                 {22, 4}}),
    [](const auto& info) { return std::string(info.param.name); });

// A sent word is gone: a Backspace right after its terminator neither erases
// the terminator nor reaches the TU, and the next word follows unchanged.
struct SentCase {
    const char* name;
    const char* word;  // a word with its terminator
    const char* sent;  // what the TU receives for it
    const char* row22;
    const char* row23;
};

void PrintTo(const SentCase& c, std::ostream* os) {
    *os << c.name;
}

class BackspaceAfterSend : public ::testing::TestWithParam<SentCase> {};

TEST_P(BackspaceAfterSend, DoesNothing) {
    const SentCase& c = GetParam();
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    s.type(c.word);
    ASSERT_TRUE(s.wait_tu_bytes(c.sent));
    s.key("Backspace");
    s.type("x ");
    ASSERT_TRUE(s.wait_tu_bytes(std::string(c.sent) + "x "));
    ASSERT_TRUE(s.wait_text(22, 1, c.row22));
    ASSERT_TRUE(s.wait_text(23, 1, c.row23));
}

INSTANTIATE_TEST_SUITE_P(Terminators, BackspaceAfterSend,
                         ::testing::Values(SentCase{"Space", "ab ", "ab ", "ab x  ", "   "},
                                           SentCase{"LessThan", "ab<", "ab<", "abΦx  ", "   "},
                                           SentCase{"Enter", "ab\r", "ab\r\n", "ab♪ ", "x  "}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CarriageReturn, RefreshesTheDateOnTheStatusRow) {
    Session s(clock_from_file());
    set_clock(s, "2024-12-30 12:00:00");
    ASSERT_TRUE(s.start_with_profile());
    ASSERT_TRUE(s.wait_text(20, 8, "30.12.2024"));

    set_clock(s, "2024-12-31 12:00:00");
    s.type("ab");
    ASSERT_TRUE(s.wait_text(22, 1, "ab"));
    EXPECT_EQ(s.text_at(20, 8, 10), "30.12.2024") << "the date moved before the carriage return";
    s.type("\r");
    ASSERT_TRUE(s.wait_tu_bytes("ab\r\n"));
    ASSERT_TRUE(s.wait_text(20, 8, "31.12.2024"));

    // A shorter date leaves nothing of the longer one behind.
    set_clock(s, "2025-01-01 12:00:00");
    s.type("\r");
    ASSERT_TRUE(s.wait_tu_bytes("ab\r\n\r\n"));
    ASSERT_TRUE(s.wait_text(20, 8, "1.1.2025  "));
    for (int col = 8; col <= 17; ++col) {
        const Cell cell = s.cell(20, col);
        EXPECT_EQ(cell.fg, pc_color_xterm256(kBlack)) << "column " << col;
        EXPECT_EQ(cell.bg, pc_color_xterm256(kStatusColor)) << "column " << col;
    }
}

// A word that wrapped from row 23 to row 24: Backspace over its first
// character on row 24 goes back to row 23, column 80, so that a typed
// character goes to row 24 again while another Backspace erases column 79.
struct WrapCase {
    const char* name;
    int backspaces;  // after the two letters "ab", the second on row 24
    std::string sent;
    int col_79;  // what row 23, column 79 then shows
    Pos next;    // where "c" lands
};

void PrintTo(const WrapCase& c, std::ostream* os) {
    *os << c.name;
}

class BackspaceAcrossLineStart : public ::testing::TestWithParam<WrapCase> {};

TEST_P(BackspaceAcrossLineStart, GoesBackToTheRowAbove) {
    const WrapCase& c = GetParam();
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    // Row 23 up to column 78, then "a" in column 79 and "b" wrapped to row 24.
    const std::string filler = "\r" + std::string(77, 'x') + " ";
    s.type(filler + "ab");
    ASSERT_TRUE(s.wait_tu_bytes("\r\n" + filler.substr(1)));
    ASSERT_TRUE(s.wait_text(24, 1, "b"));
    ASSERT_TRUE(s.wait_text(23, 79, "a"));
    s.tu_clear();

    s.key("Backspace");
    ASSERT_TRUE(s.wait_text(24, 1, " "));
    ASSERT_TRUE(s.wait_for([&] { return s.cursor() == Pos{23, 80}; }, "the cursor at row 23, 80"));
    if (c.backspaces == 2) {
        s.key("Backspace");
        ASSERT_TRUE(s.wait_text(23, 79, " "));
    }
    s.type("c ");
    ASSERT_TRUE(s.wait_tu_bytes(c.sent));
    ASSERT_TRUE(s.wait_text(c.next.row, c.next.col, "c"));
    EXPECT_EQ(s.text_at(23, 79, 1), std::string(1, static_cast<char>(c.col_79)));
    EXPECT_EQ(s.text_at(23, 80, 1), " ") << "column 80 holds only a line-end mark";
    EXPECT_EQ(s.text_at(23, 1, 78), std::string(77, 'x') + " ") << "the sent word was touched";
}

INSTANTIATE_TEST_SUITE_P(Wrapped, BackspaceAcrossLineStart,
                         ::testing::Values(WrapCase{"OneThenType", 1, "ac ", 'a', {24, 1}},
                                           WrapCase{"TwoThenType", 2, "c ", 'c', {23, 79}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Rows 1-21 as the operator sees them. The foreground of a blank cell is not
// seen: the carriage return blanks the prompt row in the status colour.
std::vector<Cell> rows_1_to_21(Session& s) {
    std::vector<Cell> cells;
    for (int row = 1; row <= 21; ++row) {
        for (int col = 1; col <= 80; ++col) {
            Cell cell = s.cell(row, col);
            if (cell.ch == U' ' && !cell.reverse) cell.fg = -1;
            cells.push_back(cell);
        }
    }
    return cells;
}

// Waits until rows first, first + 1, ... show the texts from column 1, blanks
// to column 80. One screen update may reach the terminal in pieces: waiting
// for all rows at once never looks at half of one.
bool wait_rows(Session& s, int first, const std::vector<std::string>& rows,
               Where where = Where::current()) {
    auto shown = [&] {
        for (size_t i = 0; i < rows.size(); ++i) {
            const std::string& text = rows[i];
            const std::string want = text + std::string(80 - text_cells(text), ' ');
            if (s.row_text(first + static_cast<int>(i)) != want) return false;
        }
        return true;
    };
    return s.wait_for(shown,
                      "rows " + std::to_string(first) + "-" +
                          std::to_string(first + static_cast<int>(rows.size()) - 1),
                      kDefaultTimeout, where);
}

TEST(TransmitRegion, ScrollsRows22To25Only) {
    Options opt;
    opt.faketime = "2024-03-05 12:00:00";  // the date refreshed at Enter stays the same
    Session s(opt);
    ASSERT_TRUE(s.start_with_profile());
    s.tu_send("RECEIVED\r\n");
    ASSERT_TRUE(s.wait_text(1, 1, "RECEIVED"));
    ASSERT_TRUE(s.wait_text(20, 2, "1200Z"));
    const std::vector<Cell> above = rows_1_to_21(s);

    // Four lines fill rows 22-25; the carriage return after the fourth
    // scrolls, and a fifth line goes to row 25.
    s.type("l1\rl2\rl3\rl4\rl5");
    ASSERT_TRUE(wait_rows(s, 22, {"l2♪", "l3♪", "l4♪", "l5"}));
    EXPECT_EQ(s.cell(25, 1).fg, pc_color_xterm256(kTxColor));
    for (int col = 3; col <= 80; ++col)
        EXPECT_EQ(s.cell(25, col).bg, pc_color_xterm256(kBlack)) << "column " << col;

    // Typing on past column 79 of row 25 scrolls once more.
    s.type(" " + std::string(76, 'y') + "zw");
    ASSERT_TRUE(wait_rows(s, 22, {"l3♪", "l4♪", "l5 " + std::string(76, 'y'), "zw"}));

    const std::vector<Cell> now = rows_1_to_21(s);
    for (size_t i = 0; i < now.size(); ++i) {
        ASSERT_EQ(now[i], above[i])
            << "row " << i / 80 + 1 << ", column " << i % 80 + 1 << " changed: now U+" << std::hex
            << static_cast<uint32_t>(now[i].ch) << std::dec << " in " << now[i].fg << " on "
            << now[i].bg << "\n"
            << s.dump();
    }
}

// 4096 bytes of received text, ending in a marker on a line of its own.
std::string burst_of_4096(const std::string& marker) {
    const size_t body = 4096 - marker.size() - 2;
    std::string burst;
    for (int n = 0; burst.size() < body; ++n) {
        burst += "burst line " + std::to_string(n) + " " + std::string(40, '.') + "\r\n";
    }
    burst.resize(body, '.');
    return burst + "\r\n" + marker;
}

// A printer that has stopped taking bytes: a FIFO filled to the brim. The
// program gives each echoed byte a short grace and then loses it, so while the
// FIFO stays full every received byte costs that grace and a burst is shown
// slowly; once drained, the FIFO takes the rest at full speed.
class StalledPrinter {
   public:
    explicit StalledPrinter(const std::string& path) {
        if (mkfifo(path.c_str(), 0600) != 0) return;
        // The reader first: without one the program could not open the FIFO.
        reader_ = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        writer_ = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~StalledPrinter() {
        for (int fd : {reader_, writer_})
            if (fd >= 0) close(fd);
    }
    StalledPrinter(const StalledPrinter&) = delete;
    StalledPrinter& operator=(const StalledPrinter&) = delete;
    bool ok() const { return reader_ >= 0 && writer_ >= 0; }
    void fill() {
        char buf[4096] = {};
        while (write(writer_, buf, sizeof buf) > 0) {
        }
        while (write(writer_, buf, 1) > 0) {
        }
    }
    void drain() {
        char buf[4096];
        while (read(reader_, buf, sizeof buf) > 0) {
        }
    }

   private:
    int reader_ = -1;
    int writer_ = -1;
};

// While the help window is open, a burst fills the receive ring. Keys typed
// ahead of the window's closing are still taken between received bytes, so
// the word goes out while the burst is being shown. The stalled printer makes
// showing the burst take minutes, so the order is plain to see.
TEST(TypingDuringBurst, WordReachesTheTuBeforeTheBurstIsShown) {
    Options opt;
    opt.args = {"--printer", "printer.fifo"};
    Session s(opt);
    StalledPrinter printer(s.path("printer.fifo"));
    ASSERT_TRUE(printer.ok());
    ASSERT_TRUE(s.start_with_profile());
    s.key("F3");
    ASSERT_TRUE(s.wait_text(20, 19, "PRINT"));
    s.key("F1");
    ASSERT_TRUE(s.wait_screen_contains("F1|HELP"));
    printer.fill();
    const std::string marker = "END-OF-BURST";
    s.tu_send(burst_of_4096(marker));

    s.send_raw(key_bytes("F1") + "cq ");
    auto marker_shown = [&] { return s.screen_text().find(marker) != std::string::npos; };
    ASSERT_TRUE(s.wait_tu_bytes("cq "));
    EXPECT_FALSE(marker_shown()) << "the burst was shown before the typed word was sent";

    printer.drain();
    ASSERT_TRUE(s.wait_for(
        [&] {
            printer.drain();
            return marker_shown();
        },
        "the end of the burst on the screen"));
    EXPECT_EQ(s.text_at(18, 1, static_cast<int>(marker.size())), marker);
    EXPECT_EQ(s.text_at(22, 1, 3), "cq ");
    EXPECT_EQ(s.tu_bytes(), "cq ");
}

// A paste whose length is a whole number of the program's reads (32 bytes)
// leaves nothing behind it to read: the program must not wait on the terminal
// for more, which held it (keys, the line, the screen) until another key came.
class PasteOfWholeReads : public ::testing::TestWithParam<int> {};

TEST_P(PasteOfWholeReads, GoesOutWithoutAnotherKey) {
    Session s;
    ASSERT_TRUE(s.start_with_profile());
    std::string paste;
    for (int i = 0; static_cast<int>(paste.size()) < GetParam(); ++i) {
        char word[16];
        std::snprintf(word, sizeof word, "w%06d ", i);
        paste += word;
    }
    ASSERT_EQ(static_cast<int>(paste.size()), GetParam());
    s.send_raw(paste);
    ASSERT_TRUE(s.wait_tu_bytes(paste));
    s.tu_send("RX");
    ASSERT_TRUE(s.wait_text(1, 1, "RX"));
}

INSTANTIATE_TEST_SUITE_P(Lengths, PasteOfWholeReads, ::testing::Values(32, 64, 96));

}  // namespace
}  // namespace e2e
