// Bytes from the TU never reach the operator's terminal as control codes:
// escape sequences, bells and C1 controls show as their CP437 glyphs in the
// receive region, and nothing of them appears in the program's output.
#include <gtest/gtest.h>

#include <vector>

#include "harness.h"

namespace e2e {
namespace {

struct Received {
    const char* what;
    std::string bytes;  // as the TU sends them
    const char* shown;  // the glyphs on the receive row
};

const std::vector<Received>& received_cases() {
    static const std::vector<Received> cases = {
        {"erase display", "A\x1b[2JB", "A←[2JB"},
        {"window title", "\x1b]0;title\x07", "←]0;title•"},
        {"cursor position", "\x1b[10;10HX", "←[10;10HX"},
        {"device control string", "\x1bP1$r\x1b\\", "←P1$r←\\"},
        {"bells", "\x07\x07", "••"},
        {"colour change", "\x1b[31mRED\x1b[0m", "←[31mRED←[0m"},
        {"leave alternate screen", "\x1b[?1049l", "←[?1049l"},
        {"full reset",
         "\x1b"
         "c",
         "←c"},
        {"C1 controls CSI, OSC, DCS", "\x9b\x9d\x90", "¢¥É"},
        {"codes 0-6 are not shown", std::string("N\x00\x01\x05O", 5), "NO"},
    };
    return cases;
}

TEST(TerminalSafety, ReceivedControlSequencesShowAsGlyphs) {
    Profile profile;  // received text in yellow (14)
    Session s;
    ASSERT_TRUE(s.start_with_profile(profile));
    s.type("ab");  // something in the transmit region that must stay put
    ASSERT_TRUE(s.wait_text(22, 1, "ab"));
    const std::vector<Cell> before = cells_outside_receive_region(s);

    const auto& cases = received_cases();
    for (const Received& r : cases) s.tu_send(r.bytes + "\r\n");
    const int last_row = static_cast<int>(cases.size());
    ASSERT_TRUE(s.wait_text(last_row, 1, cases.back().shown));

    for (int i = 0; i < last_row; ++i) {
        const Received& r = cases[static_cast<size_t>(i)];
        const int row = i + 1;
        const int n = text_cells(r.shown);
        EXPECT_EQ(s.text_at(row, 1, n), r.shown) << r.what;
        EXPECT_EQ(s.text_at(row, n + 1, 80 - n), std::string(80 - n, ' ')) << r.what;
        // In the receive colour throughout: no colour change got through.
        for (int col = 1; col <= n; ++col) {
            Cell cell = s.cell(row, col);
            EXPECT_EQ(cell.fg, pc_color_xterm256(profile.rx_color)) << r.what << ", column " << col;
            EXPECT_FALSE(cell.reverse) << r.what << ", column " << col;
        }
    }
    EXPECT_EQ(s.row_text(19), std::string(80, ' '));
    EXPECT_EQ(cells_outside_receive_region(s), before) << s.dump();
    EXPECT_TRUE(s.alt_screen());
    EXPECT_EQ(s.title(), "");
    EXPECT_EQ(s.bell_count(), 0);

    const std::string out = s.raw_output();
    for (const Received& r : cases) {
        EXPECT_EQ(out.find(r.bytes), std::string::npos) << r.what << " reached the terminal";
    }
    struct Forbidden {
        const char* what;
        std::string bytes;
    };
    const Forbidden forbidden[] = {
        {"an OSC", "\x1b]"},
        {"a DCS", "\x1bP"},
        {"a BEL", "\x07"},
        {"a full reset",
         "\x1b"
         "c"},
        {"a C1 CSI", "\xc2\x9b"},
        {"a C1 OSC", "\xc2\x9d"},
        {"a C1 DCS", "\xc2\x90"},
    };
    for (const Forbidden& f : forbidden) {
        EXPECT_EQ(out.find(f.bytes), std::string::npos) << "the output holds " << f.what;
    }
}

}  // namespace
}  // namespace e2e
