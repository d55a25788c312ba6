// The macro keys: Shift-F1 .. Shift-F10 send MACRO1.TXT .. MACRO10.TXT from
// the current folder, each exactly as F6 sends a transmit file (the same
// escapes, the same stop on a key), without the question for a name; a
// missing file is named in its "File not found". F6's own file name is left
// as it is.
#include <cstdio>

#include "core/core.h"
#include "records/records.h"
#include "screen/screen.h"

void macro_send() {
    const int number = ts.cur_char - kKeyShiftF1 + 1;
    if (number < 1 || number > 10) return;
    char name[kFileNameMax + 1];
    std::snprintf(name, sizeof name, "MACRO%d.TXT", number);
    prompt_clear();
    if (!txfile_send_named(name)) {
        scr_goto(kPromptRow, kPromptCol);
        scr_printf("File not found: %s", name);
    }
}
