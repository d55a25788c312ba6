// The help screen (F1): the command keys listed in a window over the receive
// region, shown until the operator has given two key reads, then taken away so
// that the screen beneath looks as before.
#include "platform/platform.h"
#include "screen/screen.h"
#include "state/state.h"
#include "tu/tu.h"

namespace {

constexpr int kHelpTop = 1;
constexpr int kHelpBottom = 19;

struct HelpLine {
    int row;
    const char* text;
};

// Rows 7 and 13 stay empty. The texts hold no '%': they go to scr_printf as
// they stand.
constexpr HelpLine kHelpLines[] = {
    {2, "           F1|HELP                    F2|LOG QSO,SEND TIMEDATE"},
    {3, "           F3|PRINTER ON/OFF          F4|AUTO C/R"},
    {4, "           F5|RX FILE                 F6|TX FILE "},
    {5, "           F7|RECEIVE                 F8|TRANSMIT "},
    {6, "           F9| +? (OVER)             F10|ID BOTH CALLS"},
    {8, "       ALT-F1|AMTOR ARQ LISTEN    ALT-F2|AMTOR ARQ TRANSMIT"},
    {9, "       ALT-F3|AMTOR MODE SELECT   ALT-F4|ASCII MODE SELECT"},
    {10, "       ALT-F5|RTTY MODE SELECT    ALT-F6|CW MODE SELECT"},
    {11, "       ALT-F7|ENTER YOUR CALL ETC ALT-F8|ENTER HIS CALL"},
    {12, "       ALT-F9| ^C (BREAK)         ALT-F10|CALL CQ AND ID"},
    {14, "       HOME-7|EXIT TO DOS           INS-0|FORCES LF IN RECEIVE"},
    {15, "        DEL-.|FORCES LETTERS SHIFT IN RECEIVE       "},
    {16, "  TX FILE CHARS:  ~T = DATE/TIME  ~D = DROP LINK  ~I = SEND ID"},
};

}  // namespace

void help_show() {
    scr_set_color(11, 0);
    const int w = win_open(kHelpTop, 1, kHelpBottom, 80);
    bool first = true;
    for (const HelpLine& line : kHelpLines) {
        // The first line goes where win_open left the cursor.
        if (!first) scr_goto(line.row, 2);
        first = false;
        scr_printf("%s", line.text);
    }
    // A black-on-black space parks the cursor out of sight at row 17.
    scr_goto(17, 2);
    scr_set_color(0, 0);
    scr_printf(" ");
    scr_set_color(0, ts.prof.status_color);
    // One extended key closes it, or two ordinary keys; each read takes a
    // whole key, so an extended key after an ordinary one is not left half read.
    if (key_get_whole() < kExtendedKey) key_get_whole();
    win_close(w);
}
