// The keys of the scrollback view: paging, the oldest row, and a search back
// through the kept rows for a text (a call sign), with "n" for the next match
// further back while the view is back.
#include <string>

#include "core/core.h"
#include "pc/pc.h"
#include "platform/platform.h"
#include "screen/screen.h"

namespace {

char search_text[kScreenCols - kPromptCol] = {};  // the text searched for last

void search_next() {
    if (scrollback_search_back(search_text)) return;
    con_prompt_message((std::string(search_text) + " not found further back").c_str());
}

// Asks for the text on the prompt row, then searches back from the view.
void search_ask() {
    prompt_clear();
    scr_set_color(ts.prof.status_color, 0);
    scr_goto(kPromptRow, kPromptCol);
    scr_printf("Search back for...");
    video_show_cursor_at_bios();
    con_read_line(search_text, sizeof search_text);
    prompt_clear();
    if (search_text[0] != 0) search_next();
}

}  // namespace

bool scrollback_key(uint8_t code) {
    switch (code) {
        case kKeyPgUp:
            scrollback_page_up();
            return true;
        case kKeyPgDn:
            scrollback_page_down();
            return true;
        case kKeyEnd:
            scrollback_live();
            return true;
        case kKeyCtrlPgUp:
            scrollback_oldest();
            return true;
        case kKeyAltSlash:
            search_ask();
            return true;
        default:
            scrollback_live();
            return false;
    }
}

bool scrollback_typed_key(uint8_t key) {
    if (key == 'n' && scrollback_active() && search_text[0] != 0) {
        search_next();
        return true;
    }
    scrollback_live();
    return false;
}
