// The start-up splash: six full-screen windows in colours 9 to 14 opened and
// closed in turn (each showing its opening animation), then a white one that
// carries the program's name, the key routes for terminals whose desktop
// takes function keys, and a notice, until the operator presses a key.
#include "platform/platform.h"
#include "screen/screen.h"
#include "tu/tu.h"

namespace {

struct SplashText {
    int row, col;
    const char* text;
};

// Each text goes to its place with scr_goto and is printed as it stands.
constexpr SplashText kSplashTexts[] = {
    {10, 30, "QSOBENCH  Version 1.985"},
    {11, 30, "FOR THE AEA AMT-1 T.U. "},
    {13, 30, "Use F1 for command list"},
    {15, 29, "(hit RETURN key to begin) "},
    {21, 2, "If the desktop takes a key: Esc 1 .. Esc 0 for F1 .. F10, Esc s 1 .. 0 for"},
    {22, 2, "Shift-F1 .. F10, Esc Esc 1 .. 0 for Alt-F1 .. F10 (or Esc, then the F-key)."},
    {23, 2, "PgUp/PgDn page through received text, End returns.  Home or Ctrl-C ends."},
    {24, 2, "QSOBENCH is free software; reports of faults to its issue tracker, please."},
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
        scr_goto(t.row, t.col);
        scr_printf("%s", t.text);
    }
    // Any key begins, an extended key taken whole.
    key_get_whole();
    win_close(w);
    // A network port turned away at start-up, or lost meanwhile, was said on
    // the splash screen; the window took that with it.
    con_news_show_again();
}
