// The typing path: one character at a time into the transmit region and the
// word buffer. A word goes to the TU when a space, "<" or carriage return ends
// it; until then backspace can still correct it.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/core.h"
#include "platform/platform.h"
#include "records/records.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "tu/tu.h"

namespace {
void word_empty() {
    ts.prof.word_len = 0;
    ts.word_buf[0] = 0;
    ts.word_buf[1] = 0;
}

// "N typed characters not sent", with the bytes of keys' texts and commands
// beside them when there are any, and why.
std::string not_sent_text(int typed, int command, const char* why) {
    char line[96];
    if (command == 0) {
        std::snprintf(line, sizeof line, "%d typed characters not sent%s", typed, why);
    } else if (typed == 0) {
        std::snprintf(line, sizeof line, "%d command characters not sent%s", command, why);
    } else {
        std::snprintf(line, sizeof line, "%d typed and %d command characters not sent%s", typed,
                      command, why);
    }
    return line;
}

int16_t count_add(int16_t count, int more) {
    return static_cast<int16_t>(std::min(count + more, 32000));
}

// Words and keys' bytes sent while the port is away are dropped, not kept for
// its return: text sent minutes later, when the operator may have left the
// station, could key the transmitter unattended. Each drop is said, with how
// much the line has not taken since it went.
void away_say(int typed, int command) {
    ts.away_dropped = count_add(ts.away_dropped, typed);
    ts.away_commands = count_add(ts.away_commands, command);
    const char* why = " - the port was away";
    con_prompt_message(not_sent_text(ts.away_dropped, ts.away_commands, why).c_str());
    session_log_note(not_sent_text(typed, command, why).c_str());  // this drop's
}

// Byte by byte, each handed to the line unless a stop key waits; a word is
// never cut right after an ESC, which would make the TU read the next byte
// sent as a command.
void word_send() {
    const char* p = ts.word_buf;
    int not_taken = 0;  // by a line that is away
    for (; *p != 0; ++p) {
        if (p > ts.word_buf && p[-1] != 0x1B && key_stop_waiting()) break;
        const uint32_t sent_before = com_sent_total;
        com_send(static_cast<uint8_t>(*p));
        if (com_sent_total == sent_before) ++not_taken;
    }
    ts.word_cut = static_cast<int16_t>(ts.word_cut + std::strlen(p));
    const int len = static_cast<int>(p - ts.word_buf);
    if (not_taken > 0) {
        away_say(not_taken, 0);
    } else if (len > 0) {
        ts.away_dropped = 0;  // the line took the word: the port is there
        ts.away_commands = 0;
    }
    // Only a whole word sent can be the own call.
    if (*p == 0 && not_taken == 0) id_timer_word_sent(ts.word_buf);
    word_empty();
}

uint8_t amtor_exchange(uint8_t ch) {
    if (ch == 7) return 0x27;
    if (ch == 0x27) return 7;
    return ch;
}

void backspace() {
    int len = ts.prof.word_len;
    ts.word_buf[len] = 0;
    ts.word_buf[len - 1] = 0;
    --ts.prof.word_len;
    if (ts.tx_col != 1) {
        --ts.tx_col;
        scr_set_color(ts.prof.tx_color, 0);
        scr_goto(ts.tx_row, ts.tx_col);
        scr_putc(' ');
    }
    if (ts.tx_col == 1 && ts.tx_row > kTxTop) {
        ts.tx_col = 80;
        --ts.tx_row;
        scr_goto(ts.tx_row, 80);
    }
}

void carriage_return() {
    date_show();
    scr_set_color(ts.prof.tx_color, 0);
    prompt_clear();
    scr_goto(ts.tx_row, ts.tx_col);
    scr_putc('\r');
    ts.tx_col = 80;
    int len = ts.prof.word_len;
    ts.word_buf[len + 1] = '\n';
    ts.word_buf[len + 2] = 0;
    word_send();
    tx_advance();
}

void show_typed(uint8_t ch) {
    tx_advance();
    if (ch != '<') {
        scr_putc(ts.mode_amtor ? amtor_exchange(ch) : ch);
    } else {
        scr_set_color(0, ts.prof.status_color);
        scr_putc(232);
        scr_set_color(ts.prof.tx_color, 0);
    }
    ++ts.tx_col;
    ++ts.prof.word_len;
}

void tx_type_char() {
    if (ts.cur_char == '\n') return;
    // A length this run did not make (a damaged profile) must never index
    // past the buffer.
    if (ts.prof.word_len < 0 || ts.prof.word_len > kWordMax) word_empty();
    if (ts.mode_amtor) ts.cur_char = amtor_exchange(ts.cur_char);
    ts.word_buf[ts.prof.word_len] = static_cast<char>(ts.cur_char);
    if (ts.cur_char == '\b') {
        if (ts.prof.word_len > 0) backspace();
        return;
    }
    scr_set_color(ts.prof.tx_color, 0);
    if (ts.cur_char == '\r') {
        carriage_return();
        return;
    }
    show_typed(ts.cur_char);
    if (ts.cur_char == ' ' || ts.cur_char == '<' || ts.prof.word_len >= kWordMax) {
        ts.word_buf[ts.prof.word_len] = 0;
        word_send();
    }
}
}  // namespace

void typed_ahead_drop() {
    int dropped = ts.word_cut;
    ts.word_cut = 0;
    if (key_stop_waiting()) dropped += key_drop_typed_ahead();
    const int command = ts.text_cut;
    ts.text_cut = 0;
    if (dropped > 0) {
        // The word being typed was the head of what was dropped.
        dropped += ts.prof.word_len > 0 ? ts.prof.word_len : 0;
        word_empty();
    }
    if (dropped == 0 && command == 0) return;
    const std::string text = not_sent_text(dropped, command, "");
    con_prompt_message(text.c_str());
    session_log_note(text.c_str());
}

void word_begun_drop() {
    if (ts.prof.word_len > 0 && ts.prof.word_len <= kWordMax)
        ts.word_cut = count_add(ts.word_cut, ts.prof.word_len);
    word_empty();
}

void command_refused_say() {
    const int refused = ts.command_refused;
    ts.command_refused = 0;
    if (refused > 0) away_say(0, refused);
}

void tx_type() {
    tx_type_char();
    tx_cursor_show();  // a transmit file types too, between received bytes
}
