// The other station's call as the receive path hears it, and the AMTOR selcal
// that a call gives. Both only ever offer an answer to a question; nothing
// here sends or shows anything.
//
// The watch sees every byte the TU sends, its echo of what this station sends
// included, so the own call ("CQ ... DE <my call>") is heard too and left out.
// A word is a run of letters, digits and "/"; any other byte ends it. A call is
// taken when the word after "DE" ends, so a call the screen wraps over two
// rows is still one word, while a line end inside it ends it.
#include <cstring>

#include "state/state.h"
#include "tu/tu.h"

namespace {

// ASCII only, whatever the locale: the TU's alphabets have no other letters.
bool is_letter(uint8_t b) {
    return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z');
}
bool is_digit(uint8_t b) {
    return b >= '0' && b <= '9';
}
char upper(uint8_t b) {
    return static_cast<char>(b >= 'a' && b <= 'z' ? b - 'a' + 'A' : b);
}

bool is_call_char(uint8_t b) {
    return is_letter(b) || is_digit(b) || b == '/';
}

// What may stand between "DE" and the call: spaces, and a line end.
bool is_blank(uint8_t b) {
    return b == ' ' || b == '\r' || b == '\n';
}

bool is_call_token(const char* word, int len) {
    if (len < 3 || len > kCallTokenMax) return false;
    bool letter = false, digit = false;
    for (int i = 0; i < len; ++i) {
        letter |= is_letter(static_cast<uint8_t>(word[i]));
        digit |= is_digit(static_cast<uint8_t>(word[i]));
    }
    return letter && digit;
}

void word_end(CallWatch& w, uint8_t ender) {
    int len = w.word_len;
    // A "/" that ends the word is not part of the call ("DE K1ABC/ K").
    while (len > 0 && len <= kCallTokenMax && w.word[len - 1] == '/') --len;
    w.word[len <= kCallTokenMax ? len : kCallTokenMax] = '\0';
    if (w.after_de && is_call_token(w.word, len) && !call_equals(w.word, ts.prof.my_call)) {
        std::memcpy(w.call, w.word, sizeof w.call);
    }
    w.after_de = len == 2 && call_equals(w.word, "DE") && is_blank(ender);
    w.word_len = 0;
}

// The longest "/"-separated part of a call (the first of equal ones): the
// station's own call, without a prefix of the country or a suffix such as
// /P or /MM.
void main_part(const char* call, const char*& start, int& len) {
    start = call;
    len = 0;
    const char* part = call;
    for (const char* p = call;; ++p) {
        if (*p == '/' || *p == '\0') {
            if (p - part > len) {
                start = part;
                len = static_cast<int>(p - part);
            }
            if (*p == '\0') return;
            part = p + 1;
        }
    }
}

}  // namespace

void call_watch_byte(uint8_t byte) {
    CallWatch& w = ts.heard;
    if (is_call_char(byte)) {
        if (w.word_len <= kCallTokenMax) {
            if (w.word_len < kCallTokenMax) w.word[w.word_len] = upper(byte);
            ++w.word_len;
        }
        return;
    }
    if (w.word_len > 0) {
        word_end(w, byte);
    } else if (!is_blank(byte)) {
        w.after_de = 0;
    }
}

bool selcal_of_call(const char* call, char out[5]) {
    out[0] = '\0';
    const char* part;
    int len;
    main_part(call, part, len);
    char letters[12];
    int n = 0;
    for (int i = 0; i < len && n < 11; ++i) {
        const uint8_t c = static_cast<uint8_t>(part[i]);
        if (is_letter(c)) letters[n++] = upper(c);
    }
    if (n < 4) return false;
    out[0] = letters[0];
    std::memcpy(out + 1, letters + n - 3, 3);
    out[4] = '\0';
    return true;
}

bool call_equals(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (upper(static_cast<uint8_t>(*a)) != upper(static_cast<uint8_t>(*b))) return false;
    }
    return *a == *b;
}
