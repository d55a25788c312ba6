// The profile entry (Alt-F7, and the first start without INFOINFO.TXT): the
// operator's data and, if wanted, the three screen colours, asked on the
// prompt row, then the whole record saved.
#include <cstring>

#include "platform/platform.h"
#include "records/records.h"
#include "screen/screen.h"
#include "tu/tu.h"

namespace {

// The colour each answer letter selects; -1 leaves the colour as it is.
struct ColorLetter {
    char letter;
    int16_t rx;
    int16_t status;
    int16_t tx;
};
constexpr ColorLetter kColorLetters[] = {
    {'B', 9, 1, 1},  {'R', 12, 4, 4}, {'G', 10, 2, 2}, {'Y', 14, -1, -1},
    {'C', 11, 3, 3}, {'M', 13, 5, 5}, {'W', 15, 7, 7},
};

// The entry for the first character of the answer in input_buf (upper case
// only), or nullptr.
const ColorLetter* color_letter_of_answer() {
    for (const ColorLetter& c : kColorLetters) {
        if (ts.input_buf[0] == c.letter) return &c;
    }
    return nullptr;
}

void color_pick(int16_t& color, int16_t ColorLetter::*column) {
    const ColorLetter* c = color_letter_of_answer();
    if (c != nullptr && c->*column >= 0) color = c->*column;
}

// Prints the question at row 21 and reads the answer into the field. The
// field's text stands ready as the answer (Enter keeps it), or, where the
// field is empty, `offer_if_empty`. The field holds zeros after its new
// text, so nothing of a longer old one is left in it or in the file.
template <size_t N>
void ask(int col, const char* question, char (&field)[N], const char* offer_if_empty = "") {
    scr_goto(kPromptRow, col);
    scr_printf("%s", question);
    char answer[N] = {};
    con_read_line_offer(answer, static_cast<int>(N), field[0] != '\0' ? field : offer_if_empty);
    const size_t len = strnlen(answer, N - 1);
    std::memset(answer + len, 0, N - len);
    std::memcpy(field, answer, N);
}

// Colour question: its text at column 1, the colour names after it.
void ask_color(const char* question, int names_col, const char* names) {
    scr_goto(kPromptRow, 1);
    scr_printf("%s", question);
    scr_goto(kPromptRow, names_col);
    scr_printf("%s", names);
    con_read_line(ts.input_buf, static_cast<int>(sizeof(ts.input_buf)));
}

void ask_colors() {
    ask_color("Enter receive screen text color ", 43, "RED,BLU,GRN,YEL,CYN,MAG,WHT ");
    rx_color_pick();
    prompt_clear();
    ask_color("Enter status line color ", 25, "RED,BLU,GRN,CYN,MAG,WHT ");
    status_color_pick();
    prompt_clear();
    ask_color("Enter transmit screen text color ", 34, "RED,BLU,GRN,CYN,MAG,WHT ");
    tx_color_pick();
}

// Replaces INFOINFO.TXT as a whole: a failed save (full disk, read-only
// folder) leaves the old file, and the record in memory stays in use.
void profile_save() {
    uint8_t image[kProfileSize];
    profile_to_bytes(ts.prof, image);
    file_replace(kProfileFileName, image, kProfileSize);
}

}  // namespace

void rx_color_pick() {
    color_pick(ts.prof.rx_color, &ColorLetter::rx);
}
void status_color_pick() {
    color_pick(ts.prof.status_color, &ColorLetter::status);
}
void tx_color_pick() {
    color_pick(ts.prof.tx_color, &ColorLetter::tx);
}

void profile_entry() {
    prompt_clear();
    // Where there is no selcal yet, the one the call already in the profile
    // gives, ready to be taken.
    char selcal[5];
    selcal_of_call(ts.prof.my_call, selcal);
    ask(20, "Enter your selcal ", ts.prof.my_selcal, selcal);
    prompt_clear();
    tu_send_selcal();
    ask(20, "Enter your call ", ts.prof.my_call);
    prompt_clear();
    ask(15, "Enter your QTH ", ts.prof.my_qth);
    prompt_clear();
    ask(20, "Enter your name ", ts.prof.my_name);
    prompt_clear();
    scr_goto(kPromptRow, 10);
    scr_printf("Do you want to change the default screen colors? <Y or N> ");
    if (key_get_echo() == 'Y') ask_colors();
    prompt_clear();
    profile_save();
}
