// The start-up splash: six full-screen windows in colours 9 to 14 opened and
// closed in turn (each showing its opening animation), then a white one that
// carries the program's name and notices until the operator presses a key.
#include "platform/platform.h"
#include "screen/screen.h"
#include "tu/tu.h"

namespace {

struct SplashText {
    int row, col;
    const char* text;
};

constexpr int kRightAfter = 0;  // row of a text that follows the previous one

// Each text goes to its place with scr_goto and is printed as it stands.
constexpr SplashText kSplashTexts[] = {
    {10, 30, "QSOBENCH  Version 1.985"},
    {11, 30, "FOR THE AEA AMT-1 T.U. "},
    {13, 30, "Use F1 for command list"},
    {15, 29, "(hit RETURN key to begin) "},
    {21, 2, "QSOBENCH is free software: "},
    {kRightAfter, 0, "you may copy, share and change it."},
    {22, 2, "Reports of faults and ideas for improvement are welcome."},
    {23, 2, "Please send them to the issue tracker of the QSOBENCH project."},
    {24, 50, "QSOBENCH contributors"},
};
}  // namespace

void splash_show() {
    for (int color = 9; color <= 14; ++color) {
        scr_set_color(color, 0);
        win_close(win_open(1, 1, 25, 80));
    }
    scr_set_color(15, 0);
    const int w = win_open(1, 1, 25, 80);
    for (const SplashText& t : kSplashTexts) {
        if (t.row != kRightAfter) scr_goto(t.row, t.col);
        scr_printf("%s", t.text);
    }
    // Any key begins; of an extended key only its leading 0 is read here.
    key_get();
    win_close(w);
}
