// Overlapping windows: the explode animation frame by frame, exact restoring of
// the screen under a window, the stack of windows and its frames, the slot
// table, and handles that name no open window.
#include <cstring>
#include <string>
#include <vector>

#include "screen/screen.h"
#include "test_support.h"

namespace {

using Screen = std::vector<uint8_t>;

// A rectangle of screen cells, counted from 1, with all four edges belonging to it: {5, 10, 7, 19}
// is 3 rows by 10 columns.
struct Rect {
    int top, left, bottom, right;
    bool operator==(const Rect&) const = default;
};

void PrintTo(const Rect& r, std::ostream* os) {
    *os << "(" << r.top << "," << r.left << "," << r.bottom << "," << r.right << ")";
}

// Both tables are indexed by Piece, so their order and that of the enum must change together.
constexpr uint8_t kDouble[] = {201, 205, 187, 186, 188, 200};
constexpr uint8_t kSingle[] = {218, 196, 191, 179, 217, 192};
enum Piece { kTopLeft, kHorizontal, kTopRight, kVertical, kBottomRight, kBottomLeft };

// Copies characters and attributes alike, so comparing two snapshots with == also catches a cell
// that differs in colour alone.
Screen snapshot() {
    return Screen(video_mem, video_mem + kVideoBytes);
}

// A row takes 160 bytes, two for each of 80 cells, with the character first and its attribute
// after it. Row 5, column 10 is at 4 * 160 + 9 * 2 = 658, and its attribute at 659.
uint8_t char_in(const Screen& s, int row, int col) {
    return s[(row - 1) * 160 + (col - 1) * 2];
}
uint8_t attr_in(const Screen& s, int row, int col) {
    return s[(row - 1) * 160 + (col - 1) * 2 + 1];
}

::testing::AssertionResult same_cell(const Screen& got, const Screen& want, int row, int col) {
    if (char_in(got, row, col) == char_in(want, row, col) &&
        attr_in(got, row, col) == attr_in(want, row, col))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "cell " << row << "," << col << " differs";
}

bool inside(const Rect& r, int row, int col) {
    return row >= r.top && row <= r.bottom && col >= r.left && col <= r.right;
}

// Fills the whole screen with letters in varied colours, so that any cell put
// back in the wrong place shows.
void fill_pattern() {
    for (int row = 1; row <= kScreenRows; ++row)
        for (int col = 1; col <= kScreenCols; ++col) {
            // One step right changes the letter by 1 and one step down by 7, and both change the
            // attribute by 1. Cells of equal attribute lie on a diagonal, where the same letter
            // comes back only 13 rows down and 13 columns left, so text restored a little out of
            // place can't match by chance.
            uint8_t* cell = &video_mem[(row - 1) * 160 + (col - 1) * 2];
            cell[0] = static_cast<uint8_t>('A' + (row * 7 + col) % 26);
            cell[1] = static_cast<uint8_t>(1 + (row + col) % 120);
        }
    video_touch();
}

// The piece a frame of rectangle r has at a border cell.
uint8_t border_piece(const Rect& r, int row, int col, const uint8_t* pieces) {
    // The corners must be tested before the edges, since a corner cell lies on two of them. The
    // caller passes border cells only: an interior cell would fall through to the vertical piece.
    if (row == r.top && col == r.left) return pieces[kTopLeft];
    if (row == r.top && col == r.right) return pieces[kTopRight];
    if (row == r.bottom && col == r.right) return pieces[kBottomRight];
    if (row == r.bottom && col == r.left) return pieces[kBottomLeft];
    if (row == r.top || row == r.bottom) return pieces[kHorizontal];
    return pieces[kVertical];
}

bool on_border(const Rect& r, int row, int col) {
    // Without the inside test, a cell far to the right in the top row would count as border,
    // because its row alone matches.
    return inside(r, row, col) &&
           (row == r.top || row == r.bottom || col == r.left || col == r.right);
}

// Checks the frame of r in the given pieces and attribute, at every border cell
// not covered by `cover`.
::testing::AssertionResult has_frame(const Screen& s, const Rect& r, const uint8_t* pieces,
                                     int attr, const Rect& cover = {0, 0, -1, -1}) {
    for (int row = r.top; row <= r.bottom; ++row)
        for (int col = r.left; col <= r.right; ++col) {
            // The default cover has its bottom and right at -1, below its top and left, so no cell
            // is inside it and the whole border is checked.
            if (!on_border(r, row, col) || inside(cover, row, col)) continue;
            if (char_in(s, row, col) != border_piece(r, row, col, pieces) ||
                attr_in(s, row, col) != attr)
                return ::testing::AssertionFailure()
                       << "frame cell " << row << "," << col << " is " << int(char_in(s, row, col))
                       << "/" << int(attr_in(s, row, col));
        }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult blank_inside(const Screen& s, const Rect& r, int attr) {
    // Both loops leave out the edges. A rectangle of two rows or two columns has no interior, so
    // it passes without a cell being looked at.
    for (int row = r.top + 1; row < r.bottom; ++row)
        for (int col = r.left + 1; col < r.right; ++col)
            if (char_in(s, row, col) != ' ' || attr_in(s, row, col) != attr)
                return ::testing::AssertionFailure() << "interior cell " << row << "," << col;
    return ::testing::AssertionSuccess();
}

// The one double-line frame on a screen that holds nothing else: found from its
// top-left corner, then checked whole with a blank interior.
Rect find_double_frame(const Screen& s, int attr) {
    // Works over the letter pattern too, since that holds nothing but A to Z and can't be taken
    // for a frame corner. The result is meaningful only if exactly one corner was found; with none
    // or several, the count fails the test and the half-filled rectangle goes back at once.
    Rect r{0, 0, 0, 0};
    int corners = 0;
    for (int row = 1; row <= kScreenRows; ++row)
        for (int col = 1; col <= kScreenCols; ++col)
            if (char_in(s, row, col) == kDouble[kTopLeft]) {
                r.top = row;
                r.left = col;
                ++corners;
            }
    EXPECT_EQ(corners, 1);
    if (corners != 1) return r;
    // The search for the other corners stops at the screen edge. If a corner is missing, the
    // rectangle ends there and the has_frame check below reports the wrong cell.
    r.right = r.left + 1;
    while (r.right < kScreenCols && char_in(s, r.top, r.right) != kDouble[kTopRight]) ++r.right;
    r.bottom = r.top + 1;
    while (r.bottom < kScreenRows && char_in(s, r.bottom, r.left) != kDouble[kBottomLeft])
        ++r.bottom;
    EXPECT_TRUE(has_frame(s, r, kDouble, attr));
    EXPECT_TRUE(blank_inside(s, r, attr));
    return r;
}

// Each explode frame as the screen showed it, with the refreshes asked for
// before it.
std::vector<Screen> frames;
// These lists are globals because the hook is a plain function with no object to store into. Entry
// i of each belongs to the same frame, so they are filled together and must be cleared together.
std::vector<int> refreshes_before;
std::vector<int> pauses_before;

void record_frame() {
    frames.push_back(snapshot());
    refreshes_before.push_back(fake_refresh_count());
    pauses_before.push_back(fake_pause_count());
}

// Gives each test an empty window table and empty frame lists. The hook is a global as well, so
// TearDown clears it; otherwise a later test would go on recording frames it did not ask for.
class WindowsTest : public SystemTest {
   protected:
    void SetUp() override {
        SystemTest::SetUp();
        win_reset();
        frames.clear();
        refreshes_before.clear();
        pauses_before.clear();
    }
    void TearDown() override {
        win_explode_frame_hook = nullptr;
        win_reset();
    }
    void record_frames() { win_explode_frame_hook = record_frame; }
};

// What the animation must look like for one window: the number of frames, the last being the
// window itself, and the first two rectangles, which fix the starting size and the step.
struct ExplodeCase {
    Rect rect;
    int frames;
    Rect first, second;
};

// On the full screen the frame starts 4 rows by 8 columns and the second adds one row and three
// columns on each side. In the small window the rows fit from the start, and the right edge would
// go from 17 to 20 but is held at 19.
const ExplodeCase kExplodeCases[] = {
    {{1, 1, 25, 80}, 14, {11, 36, 14, 43}, {10, 33, 15, 46}},  // splash
    {{1, 1, 19, 80}, 14, {8, 36, 11, 43}, {7, 33, 12, 46}},    // help
    {{5, 10, 7, 19}, 2, {5, 10, 7, 17}, {5, 10, 7, 19}},       // 3 rows by 10 columns
};

TEST_F(WindowsTest, OpenExplodesInGrowingFramesEachShownAndPaced) {
    for (const ExplodeCase& c : kExplodeCases) {
        SCOPED_TRACE(::testing::PrintToString(c.rect));
        win_reset();
        frames.clear();
        refreshes_before.clear();
        pauses_before.clear();
        // The background is cleared in colour 7 and the window opened in 15, so a frame or
        // interior cell left in the old colour fails the checks.
        scr_set_color(7, 0);
        scr_clear();
        scr_set_color(15, 0);
        record_frames();

        EXPECT_EQ(win_open(c.rect.top, c.rect.left, c.rect.bottom, c.rect.right), 0);

        // Has to be fatal: the lines below index the first two frames and would read past the end
        // of a shorter list.
        ASSERT_EQ(static_cast<int>(frames.size()), c.frames);
        std::vector<Rect> seen;
        for (const Screen& f : frames) seen.push_back(find_double_frame(f, 15));
        EXPECT_EQ(seen[0], c.first);
        EXPECT_EQ(seen[1], c.second);
        EXPECT_EQ(seen.back(), c.rect);
        for (size_t i = 1; i < seen.size(); ++i) {
            // Each frame holds the one before and is shown and paused on.
            EXPECT_NE(seen[i], seen[i - 1]);
            EXPECT_LE(seen[i].top, seen[i - 1].top);
            EXPECT_GE(seen[i].bottom, seen[i - 1].bottom);
            EXPECT_LE(seen[i].left, seen[i - 1].left);
            EXPECT_GE(seen[i].right, seen[i - 1].right);
            // The counts are taken when the hook runs. A growing refresh count shows that the
            // earlier frame reached the display before the next was drawn, and a pause count one
            // higher shows that there was exactly one pause between them.
            EXPECT_GT(refreshes_before[i], refreshes_before[i - 1]);
            EXPECT_EQ(pauses_before[i], pauses_before[i - 1] + 1);
        }
        // The window ends as a blank interior in its double frame; the cursor
        // inside the top-left corner; the caller's colour kept.
        Screen end = snapshot();
        EXPECT_TRUE(has_frame(end, c.rect, kDouble, 15));
        EXPECT_TRUE(blank_inside(end, c.rect, 15));
        EXPECT_EQ(cursor_row(), c.rect.top + 1);
        EXPECT_EQ(cursor_col(), c.rect.left + 1);
        EXPECT_EQ(scr_attr, 15);
        EXPECT_EQ(win_count, 1);
        EXPECT_EQ(win_current, 0);
        EXPECT_FALSE(video_blanked);
    }
}

// Every frame of the animation, over a screen of letters, is the frame before
// it with the new double frame drawn and all inside it blank: no cell of an
// earlier frame or of the screen beneath is left inside, none outside changed.
TEST_F(WindowsTest, EachExplodeFrameIsTheLastWithItsFrameOverABlankInside) {
    const Rect rects[] = {{1, 1, 25, 80},  {1, 1, 19, 80},  {5, 10, 7, 19},  {3, 5, 20, 60},
                          {2, 70, 24, 80}, {10, 1, 12, 80}, {1, 40, 25, 42}, {4, 4, 6, 6}};
    for (const Rect& rect : rects) {
        SCOPED_TRACE(::testing::PrintToString(rect));
        win_reset();
        frames.clear();
        fill_pattern();
        scr_set_color(14, 1);
        const int attr = 14 + 16 * 1;
        // A model of the screen that is carried from frame to frame. Each found rectangle is drawn
        // into it, border and blanks, and the whole screen must then equal it. Because the model
        // isn't rebuilt from the letters, a cell changed outside the current frame or left over
        // from an earlier one shows as a difference.
        Screen want = snapshot();
        record_frames();
        ASSERT_EQ(win_open(rect.top, rect.left, rect.bottom, rect.right), 0);
        win_explode_frame_hook = nullptr;
        ASSERT_FALSE(frames.empty());
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i));
            const Rect r = find_double_frame(frames[i], attr);
            for (int row = r.top; row <= r.bottom; ++row)
                for (int col = r.left; col <= r.right; ++col) {
                    uint8_t* cell = &want[(row - 1) * 160 + (col - 1) * 2];
                    cell[0] = on_border(r, row, col) ? border_piece(r, row, col, kDouble) : ' ';
                    cell[1] = static_cast<uint8_t>(attr);
                }
            EXPECT_EQ(frames[i], want);
        }
        EXPECT_EQ(find_double_frame(frames.back(), attr), rect);
    }
}

TEST_F(WindowsTest, FullScreenExplodeEndsWithTheTwoWidestFrames) {
    scr_clear();
    scr_set_color(15, 0);
    record_frames();
    const int pauses = fake_pause_count();
    win_open(1, 1, 25, 80);
    ASSERT_EQ(frames.size(), 14u);
    // Three columns a side for each frame put the right edge of frame 12 at 43 + 36 = 79, while
    // the left edge, 36 - 36 = 0, is held at 1. One more frame is therefore needed to reach column
    // 80.
    EXPECT_EQ(find_double_frame(frames[12], 15), (Rect{1, 1, 25, 79}));
    EXPECT_EQ(fake_pause_count() - pauses, 14);
}

TEST_F(WindowsTest, ClosingPutsBackEveryByteUnderTheWindow) {
    for (const ExplodeCase& c : kExplodeCases) {
        SCOPED_TRACE(::testing::PrintToString(c.rect));
        fill_pattern();
        scr_goto(12, 34);
        scr_set_color(15, 1);
        const Screen before = snapshot();

        const int w = win_open(c.rect.top, c.rect.left, c.rect.bottom, c.rect.right);
        ASSERT_EQ(w, 0);
        // Writes into the window in another colour, so that closing has changed contents to
        // replace and not just a blank interior.
        scr_set_color(4, 2);
        scr_printf("in");
        scr_set_color(15, 1);
        EXPECT_EQ(win_close(w), 0);

        EXPECT_EQ(snapshot(), before);
        // Closing the last window puts the cursor at the top left, not back at 12,34 where it
        // stood before. The colour stays the caller's: 15 + 16 * 1 = 0x1F.
        EXPECT_EQ(cursor_row(), 1);
        EXPECT_EQ(cursor_col(), 1);
        EXPECT_EQ(scr_attr, 0x1F);
        EXPECT_EQ(win_count, 0);
        EXPECT_EQ(win_current, -1);
        EXPECT_EQ(win_table[w].in_use, 0);
        EXPECT_EQ(win_table[w].save_buf, nullptr);
        EXPECT_FALSE(video_blanked);
    }
}

// Two overlapping windows: A (colour 10) under B (colour 12).
class TwoWindowsTest : public WindowsTest {
   protected:
    const Rect a_rect{3, 5, 15, 60};
    const Rect b_rect{5, 20, 13, 50};  // B's first frames lie inside A
    int a = -1, b = -1;
    Screen under;    // the screen before either window
    Screen a_alone;  // with A open and written in, before B
    Screen both;     // with B open over A and written in

    void open_a() {
        fill_pattern();
        under = snapshot();
        scr_set_color(10, 0);
        a = win_open(a_rect.top, a_rect.left, a_rect.bottom, a_rect.right);
        scr_printf("window A");
        // Printing moves the screen cursor on, but the position kept for A is the one set here,
        // row 3 + 4 = 7 and column 5 + 7 = 12. That is where the cursor must return when A comes
        // to the top again.
        win_set_cursor(a, 4, 7);
        scr_printf("A's cursor");
        // The caller's colour now differs from A's 10 and B's 12. Frames redrawn later must use
        // the window's own colour, and scr_attr must still be 3 afterwards.
        scr_set_color(3, 0);
        a_alone = snapshot();
    }
    void open_b(const Rect& r) {
        scr_set_color(12, 0);
        b = win_open(r.top, r.left, r.bottom, r.right);
        scr_printf("window B");
        scr_set_color(3, 0);
        both = snapshot();
    }
};

TEST_F(TwoWindowsTest, LowerWindowTurnsSingleFramedAndIsRestoredWhenTheUpperCloses) {
    open_a();
    record_frames();
    open_b(b_rect);
    win_explode_frame_hook = nullptr;
    ASSERT_EQ(a, 0);
    ASSERT_EQ(b, 1);

    // A is single-framed in its own colour before B's first frame is drawn.
    ASSERT_FALSE(frames.empty());
    // B's first frame lies wholly inside A, so A's border can be checked here without a cover.
    EXPECT_TRUE(has_frame(frames[0], a_rect, kSingle, 10));
    EXPECT_TRUE(has_frame(both, a_rect, kSingle, 10, b_rect));
    EXPECT_TRUE(has_frame(both, b_rect, kDouble, 12));
    EXPECT_EQ(win_current, b);
    EXPECT_EQ(win_table[b].below, a);
    EXPECT_EQ(win_table[a].above, b);
    EXPECT_EQ(win_table[a].below, -1);

    EXPECT_EQ(win_close(b), 0);
    // A shows again exactly as it was, double-framed, with its cursor.
    EXPECT_EQ(snapshot(), a_alone);
    EXPECT_EQ(cursor_row(), a_rect.top + 4);
    EXPECT_EQ(cursor_col(), a_rect.left + 7);
    EXPECT_EQ(scr_attr, 3);
    EXPECT_EQ(win_current, a);
    EXPECT_EQ(win_table[a].above, -1);

    EXPECT_EQ(win_close(a), 0);
    EXPECT_EQ(snapshot(), under);
}

TEST_F(TwoWindowsTest, ClosingTheLowerWindowKeepsTheUpperWholeAndOnTop) {
    // B hides part of A's right and bottom border, so what was saved under B contains pieces of A.
    // Closing A must replace those pieces with the screen below, or closing B later would bring
    // them back; the last comparison with `under` catches that.
    const Rect b_wide{8, 20, 20, 75};  // reaches out of A below and to the right
    open_a();
    open_b(b_wide);

    EXPECT_EQ(win_close(a), 0);
    const Screen after = snapshot();
    for (int row = 1; row <= kScreenRows; ++row)
        for (int col = 1; col <= kScreenCols; ++col) {
            ASSERT_TRUE(same_cell(after, inside(b_wide, row, col) ? both : under, row, col));
        }
    EXPECT_TRUE(has_frame(after, b_wide, kDouble, 12));
    EXPECT_EQ(win_current, b);
    EXPECT_EQ(win_count, 1);
    EXPECT_EQ(win_table[b].below, -1);
    EXPECT_EQ(win_table[b].above, -1);
    EXPECT_EQ(scr_attr, 3);
    EXPECT_FALSE(video_blanked);

    EXPECT_EQ(win_close(b), 0);
    EXPECT_EQ(snapshot(), under);
}

TEST_F(TwoWindowsTest, BringingTheLowerWindowToTheFrontShowsItWhole) {
    const Rect b_wide{8, 20, 20, 75};
    open_a();
    open_b(b_wide);

    EXPECT_EQ(win_to_front(a), 0);
    const Screen after = snapshot();
    for (int row = 1; row <= kScreenRows; ++row)
        for (int col = 1; col <= kScreenCols; ++col) {
            // Inside A the screen must match A as it was when alone, double frame included. B's
            // border is left out of the comparison with `both` because it has turned
            // single-framed; it is checked separately below.
            if (inside(a_rect, row, col)) {
                ASSERT_TRUE(same_cell(after, a_alone, row, col));
            } else if (!on_border(b_wide, row, col)) {
                ASSERT_TRUE(same_cell(after, both, row, col));
            }
        }
    EXPECT_TRUE(has_frame(after, b_wide, kSingle, 12, a_rect));
    EXPECT_EQ(win_current, a);
    EXPECT_EQ(win_table[a].below, b);
    EXPECT_EQ(win_table[b].above, a);
    EXPECT_EQ(win_table[b].below, -1);
    EXPECT_EQ(cursor_row(), a_rect.top + 4);
    EXPECT_EQ(cursor_col(), a_rect.left + 7);
    EXPECT_EQ(scr_attr, 3);
    EXPECT_EQ(win_to_front(a), 0);  // already on top: nothing changes
    EXPECT_EQ(snapshot(), after);

    // Closing both in either order still gives the screen back.
    EXPECT_EQ(win_close(b), 0);
    EXPECT_EQ(win_close(a), 0);
    EXPECT_EQ(snapshot(), under);
}

TEST_F(TwoWindowsTest, ClosingTheMiddleOfThreeJoinsItsNeighbours) {
    const Rect c_rect{10, 40, 22, 78};
    open_a();
    open_b(b_rect);
    scr_set_color(13, 0);
    const int c = win_open(c_rect.top, c_rect.left, c_rect.bottom, c_rect.right);
    scr_printf("window C");
    const Screen three = snapshot();

    EXPECT_EQ(win_close(b), 0);
    EXPECT_EQ(win_table[a].above, c);
    EXPECT_EQ(win_table[c].below, a);
    EXPECT_EQ(win_current, c);
    // What B covered shows A again, wherever C does not lie over it.
    const Screen after_b = snapshot();
    // B lies entirely within A's interior, so the comparison with a_alone isn't disturbed by A's
    // frame having turned single under C.
    for (int row = b_rect.top; row <= b_rect.bottom; ++row)
        for (int col = b_rect.left; col <= b_rect.right; ++col) {
            if (!inside(c_rect, row, col)) {
                ASSERT_TRUE(same_cell(after_b, a_alone, row, col));
            }
        }

    // Closing the bottom one under C follows the joined links.
    EXPECT_EQ(win_close(a), 0);
    const Screen after_a = snapshot();
    for (int row = 1; row <= kScreenRows; ++row)
        for (int col = 1; col <= kScreenCols; ++col)
            ASSERT_TRUE(same_cell(after_a, inside(c_rect, row, col) ? three : under, row, col));
    EXPECT_EQ(win_close(c), 0);
    EXPECT_EQ(snapshot(), under);
}

TEST_F(WindowsTest, TableHolds255WindowsAndReusesTheLowestFreeSlot) {
    fill_pattern();
    const Screen under = snapshot();
    // The windows share one rectangle, so each saves the frame of the one before. The handles run
    // from 0 to 254.
    for (int i = 0; i < kWinSlots; ++i) ASSERT_EQ(win_open(2, 2, 4, 5), i);
    EXPECT_EQ(win_count, 255);

    const Screen full = snapshot();
    EXPECT_EQ(win_open(10, 10, 20, 30), -1);
    EXPECT_EQ(snapshot(), full);
    EXPECT_EQ(win_count, 255);
    EXPECT_EQ(win_current, 254);

    // Frees a slot in the middle of the stack. The next window takes slot 5 yet goes on top, so
    // slot numbers say nothing about stacking order, and the loop below has to close by
    // win_current.
    EXPECT_EQ(win_close(5), 0);
    EXPECT_EQ(win_open(2, 2, 4, 5), 5);
    EXPECT_EQ(win_current, 5);
    while (win_count > 0) ASSERT_EQ(win_close(win_current), 0);
    EXPECT_EQ(snapshot(), under);
    EXPECT_EQ(win_open(2, 2, 4, 5), 0);
}

TEST_F(WindowsTest, HandlesOfNoOpenWindowGiveMinusOneAndDrawNothing) {
    fill_pattern();
    scr_goto(7, 9);
    const Screen before = snapshot();
    EXPECT_EQ(win_close(0), -1);
    EXPECT_EQ(win_to_front(0), -1);
    win_set_cursor(0, 1, 1);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(cursor_row(), 7);
    EXPECT_EQ(cursor_col(), 9);

    const int w = win_open(3, 3, 10, 40);
    ASSERT_EQ(w, 0);
    win_set_cursor(w, 2, 3);
    const Screen open = snapshot();
    // Covers a negative number, free slots within the table (1 and 254) and numbers past its end
    // (255 and 1000). The cursor must stay at 3 + 2 = 5, 3 + 3 = 6.
    for (int bad : {-1, 1, 254, 255, 1000}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(win_close(bad), -1);
        EXPECT_EQ(win_to_front(bad), -1);
        win_set_cursor(bad, 5, 5);
        EXPECT_EQ(snapshot(), open);
        EXPECT_EQ(cursor_row(), 5);
        EXPECT_EQ(cursor_col(), 6);
    }
    EXPECT_EQ(win_count, 1);
    EXPECT_EQ(win_close(w), 0);
    EXPECT_EQ(win_close(w), -1);  // closed already
    EXPECT_EQ(snapshot(), before);
}

TEST_F(WindowsTest, CursorStaysInsideTheFrame) {
    struct Case {
        int row, col;
        int screen_row, screen_col;
        int stored_row, stored_col;
    };
    // The window is 19 rows by 80 columns, so the interior offsets run from 1 to 17 and from 1 to
    // 78. A request for 30,100 is stored as 17,78, and adding the window's top and left of 1 gives
    // screen cell 18,79.
    const Case cases[] = {
        {30, 100, 18, 79, 17, 78},  // beyond bottom and right: the last interior cell
        {3, 4, 4, 5, 3, 4},         // inside: as asked
        {17, 78, 18, 79, 17, 78},   // the last interior cell itself
        {18, 79, 18, 79, 17, 78},   // on the edges: pulled in
        {0, -5, 2, 2, 1, 1},        // before the first interior cell: pulled in
    };
    scr_set_color(9, 0);
    const int w = win_open(1, 1, 19, 80);
    scr_set_color(5, 6);
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.row << "," << c.col);
        win_set_cursor(w, c.row, c.col);
        EXPECT_EQ(cursor_row(), c.screen_row);
        EXPECT_EQ(cursor_col(), c.screen_col);
        EXPECT_EQ(win_table[w].cur_row, c.stored_row);
        EXPECT_EQ(win_table[w].cur_col, c.stored_col);
        EXPECT_EQ(scr_attr, 5 + 16 * 6);
    }
}

TEST_F(WindowsTest, ResetFreesEveryWindowWithoutDrawing) {
    win_open(1, 1, 25, 80);
    win_open(3, 3, 9, 9);
    const Screen before = snapshot();
    // Unlike win_close, this puts nothing back: both windows stay visible on the screen although
    // their records are free and their save buffers gone.
    win_reset();
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(win_count, 0);
    EXPECT_EQ(win_current, -1);
    for (const WindowRecord& r : win_table) {
        EXPECT_EQ(r.in_use, 0);
        EXPECT_EQ(r.save_buf, nullptr);
    }
    EXPECT_EQ(win_close(0), -1);
}

TEST_F(WindowsTest, RectanglesOffTheScreenOrFlatAreRefused) {
    const Screen before = snapshot();
    // The first four go one cell over the top, left, bottom and right edge of the screen in turn;
    // the last two are a single row and a single column.
    const Rect bad[] = {{0, 1, 25, 80}, {1, 0, 25, 80}, {1, 1, 26, 80},
                        {1, 1, 25, 81}, {5, 5, 5, 20},  {5, 5, 20, 5}};
    for (const Rect& r : bad) {
        SCOPED_TRACE(::testing::PrintToString(r));
        EXPECT_EQ(win_open(r.top, r.left, r.bottom, r.right), -1);
    }
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(win_count, 0);
}

TEST_F(WindowsTest, NarrowWindowsOpenAndCloseCleanly) {
    fill_pattern();
    const Screen before = snapshot();
    // Two rows, two columns, and both at once in the bottom right corner of the screen. These are
    // the smallest sizes accepted, frames with no interior, the last made of its four corners
    // alone.
    const Rect narrow[] = {{5, 5, 6, 30}, {5, 5, 20, 6}, {24, 79, 25, 80}};
    for (const Rect& r : narrow) {
        SCOPED_TRACE(::testing::PrintToString(r));
        scr_set_color(14, 0);
        const int w = win_open(r.top, r.left, r.bottom, r.right);
        ASSERT_EQ(w, 0);
        EXPECT_TRUE(has_frame(snapshot(), r, kDouble, 14));
        EXPECT_EQ(win_close(w), 0);
        EXPECT_EQ(snapshot(), before);
    }
}

}  // namespace
