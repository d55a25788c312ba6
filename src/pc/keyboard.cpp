// The keyboard decoder: terminal bytes in, PC key bytes out.
//
// Terminals send a key without a character as an escape sequence; the table
// below lists the sequences of the common terminals with the PC key code each
// stands for. Esc is also the Alt prefix (Esc then an F-key is Alt-F), and Esc
// and a digit are the F-keys for keyboards whose F-keys the desktop takes:
// Esc 1-9, 0 is F1-F10, and Esc Esc and a digit, being Esc before Esc-digit,
// is Alt-F1-F10. Esc "s" and a digit (s for Shift, either case) is
// Shift-F1-F10, the macro keys, which desktops take as well.
//
// Timing: a pending Esc (or Esc Esc, or Esc s) waits kEscRouteMs for the rest of a route,
// because a person types those as separate keys; once a sequence is under way
// each further byte must follow within kEscSequenceMs, as the terminal's own
// bytes do. A pending sequence whose time is up, or that the next byte cannot
// continue, goes out as the bytes that were typed, in order.

#include <algorithm>
#include <climits>
#include <cstring>
#include <string_view>

#include "pc/pc.h"

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr int kOutSize = static_cast<int>(sizeof(KeyDecoder::out));
constexpr int kPendingSize = static_cast<int>(sizeof(KeyDecoder::pending));

// The PC key codes of a key alone and with Shift, Ctrl and Alt, as the
// enhanced keyboard BIOS reports them. With several modifiers the BIOS gives
// Alt first, then Ctrl, then Shift.
struct KeyRow {
    uint8_t plain, shift, ctrl, alt;
};

// clang-format off
enum Key {
    kF1, kF2, kF3, kF4, kF5, kF6, kF7, kF8, kF9, kF10, kF11, kF12,
    kHome, kEnd, kPgUp, kPgDn, kUp, kDown, kLeft, kRight, kIns, kDel,
    kCenter,
    kKeyCount
};
// clang-format on

// clang-format off
constexpr KeyRow kRows[kKeyCount] = {
    // plain shift ctrl alt
    {59, 84, 94, 104},     {60, 85, 95, 105},     {61, 86, 96, 106},    // F1-F3
    {62, 87, 97, 107},     {63, 88, 98, 108},     {64, 89, 99, 109},    // F4-F6
    {65, 90, 100, 110},    {66, 91, 101, 111},    {67, 92, 102, 112},   // F7-F9
    {68, 93, 103, 113},    {133, 135, 137, 139},  {134, 136, 138, 140}, // F10-F12
    {71, 71, 119, 151},    {79, 79, 117, 159},                          // Home End
    {73, 73, 132, 153},    {81, 81, 118, 161},                          // PgUp PgDn
    {72, 72, 141, 152},    {80, 80, 145, 160},                          // Up Down
    {75, 75, 115, 155},    {77, 77, 116, 157},                          // Left Right
    {82, 82, 146, 162},    {83, 83, 147, 163},                          // Ins Del
    {76, 76, 143, 76},                                                  // keypad 5
};
// clang-format on

enum Mod { kPlain, kShift, kCtrl, kAlt };

uint8_t key_code(Key key, Mod mod) {
    const KeyRow& r = kRows[key];
    switch (mod) {
        case kShift:
            return r.shift;
        case kCtrl:
            return r.ctrl;
        case kAlt:
            return r.alt;
        case kPlain:
            break;
    }
    return r.plain;
}

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta). A PC
// has no Meta key; where the terminal reports Alt as Meta (xterm with
// altIsNotMeta, a keyboard map with Meta on the Alt key) it is the Alt key.
constexpr int kLastModifier = 16;

Mod xterm_mod(int param) {
    const int bits = param - 1;
    if (bits & (2 | 8)) return kAlt;
    if (bits & 4) return kCtrl;
    if (bits & 1) return kShift;
    return kPlain;
}

// The Alt form of a key code from the table, for Esc as the Alt prefix.
uint8_t alt_of(uint8_t code) {
    for (const KeyRow& r : kRows) {
        if (code == r.plain || code == r.shift || code == r.ctrl || code == r.alt) return r.alt;
    }
    return code;
}

void add(std::vector<KeySequence>& t, const std::string& body, uint8_t code) {
    t.push_back({std::string(1, static_cast<char>(kEsc)) + body, code});
}

// Keys sent as CSI number ~ (VT220 style: xterm, rxvt, screen, tmux, PuTTY,
// the Linux console), with xterm's ";m" modifiers and rxvt's $ (Shift),
// ^ (Ctrl) and @ (Ctrl-Shift) finals.
void add_tilde_keys(std::vector<KeySequence>& t) {
    struct Tilde {
        int number;
        Key key;
    };
    static constexpr Tilde kTilde[] = {
        {1, kHome}, {2, kIns}, {3, kDel}, {4, kEnd},  {5, kPgUp}, {6, kPgDn}, {7, kHome},
        {8, kEnd},  {11, kF1}, {12, kF2}, {13, kF3},  {14, kF4},  {15, kF5},  {17, kF6},
        {18, kF7},  {19, kF8}, {20, kF9}, {21, kF10}, {23, kF11}, {24, kF12},
    };
    for (const Tilde& k : kTilde) {
        const std::string n = "[" + std::to_string(k.number);
        add(t, n + "~", key_code(k.key, kPlain));
        for (int m = 2; m <= kLastModifier; ++m)
            add(t, n + ";" + std::to_string(m) + "~", key_code(k.key, xterm_mod(m)));
        add(t, n + "$", key_code(k.key, kShift));
        add(t, n + "^", key_code(k.key, kCtrl));
        add(t, n + "@", key_code(k.key, kCtrl));
    }
    // F13-F20, which the Linux console sends for Shift-F1..F8 and ncurses
    // counts as the shifted F-keys (rxvt and macOS Terminal send them for
    // other keys; none of them is a command).
    static constexpr int kF13to20[] = {25, 26, 28, 29, 31, 32, 33, 34};
    for (int i = 0; i < 8; ++i) {
        add(t, "[" + std::to_string(kF13to20[i]) + "~",
            key_code(static_cast<Key>(kF1 + i), kShift));
    }
}

// Keys sent as CSI or SS3 and a letter: arrows, Home, End, keypad 5 and F1-F4, with
// the modifier forms of xterm (CSI 1;m X), older xterm and Konsole (SS3 m X)
// and older VTE (SS3 1;m X).
void add_letter_keys(std::vector<KeySequence>& t) {
    struct Letter {
        char final;
        Key key;
        bool csi_plain;  // CSI X unmodified is this key (not for P-S)
    };
    static constexpr Letter kLetters[] = {
        {'A', kUp, true},   {'B', kDown, true}, {'C', kRight, true},  {'D', kLeft, true},
        {'H', kHome, true}, {'F', kEnd, true},  {'E', kCenter, true}, {'P', kF1, false},
        {'Q', kF2, false},  {'R', kF3, false},  {'S', kF4, false},
    };
    for (const Letter& k : kLetters) {
        const std::string x(1, k.final);
        add(t, "O" + x, key_code(k.key, kPlain));
        if (k.csi_plain) add(t, "[" + x, key_code(k.key, kPlain));
        for (int m = 2; m <= kLastModifier; ++m) {
            const std::string ms = std::to_string(m);
            const uint8_t code = key_code(k.key, xterm_mod(m));
            add(t, "[1;" + ms + x, code);
            add(t, "O" + ms + x, code);
            add(t, "O1;" + ms + x, code);
        }
    }
    // rxvt: Shift-arrows CSI a-d, Ctrl-arrows SS3 a-d.
    static constexpr Key kRxvtArrows[] = {kUp, kDown, kRight, kLeft};
    for (int i = 0; i < 4; ++i) {
        const std::string x(1, static_cast<char>('a' + i));
        add(t, "[" + x, key_code(kRxvtArrows[i], kShift));
        add(t, "O" + x, key_code(kRxvtArrows[i], kCtrl));
    }
}

std::vector<KeySequence> build_table() {
    std::vector<KeySequence> t;
    t.reserve(1024);  // room for its 950-odd entries at once, not grown by doubling
    add_tilde_keys(t);
    add_letter_keys(t);
    // Shift-Tab (back tab), and the Linux console's keypad 5; typed out as
    // bytes they would reach the TU as text.
    add(t, "[Z", 15);
    add(t, "[G", key_code(kCenter, kPlain));
    // Linux console F1-F5.
    for (int i = 0; i < 5; ++i) {
        add(t, std::string("[[") + static_cast<char>('A' + i),
            key_code(static_cast<Key>(kF1 + i), kPlain));
    }
    // PuTTY's VT100+ keyboard: F5-F12 continue PF1-PF4's SS3 letters.
    for (int i = 0; i < 8; ++i) {
        add(t, std::string("O") + static_cast<char>('T' + i),
            key_code(static_cast<Key>(kF5 + i), kPlain));
    }
    // The Esc routes: Esc 1-9 is F1-F9, Esc 0 is F10; Esc s and the digit
    // is the same key with Shift.
    for (int i = 0; i < 10; ++i) {
        const std::string digit(1, static_cast<char>('0' + (i + 1) % 10));
        const Key key = static_cast<Key>(kF1 + i);
        add(t, digit, key_code(key, kPlain));
        for (const char* shift : {"s", "S"}) add(t, shift + digit, key_code(key, kShift));
    }
    // The scrollback's routes: Esc < is Ctrl-PgUp (the oldest row kept), and
    // Esc / (which is also what terminals send for Alt-/) the PC's Alt-/.
    constexpr uint8_t kAltSlash = 53;
    add(t, "<", key_code(kPgUp, kCtrl));
    add(t, "/", kAltSlash);
    return t;
}

enum class Match { kNone, kPrefix, kExact };

// rxvt adds ten to the number on the key with Shift: Shift-F1 sends F11's
// CSI 23 ~ ... Shift-F10 F20's CSI 34 ~ (F11 and F12 then send the same as
// Shift-F1 and Shift-F2). The table reads those as F13-F22 by terminfo's
// count, which there would be Shift-F3 for Shift-F1.
uint8_t rxvt_shift_f(const uint8_t* bytes, int len, uint8_t code) {
    static constexpr int kF11to20[] = {23, 24, 25, 26, 28, 29, 31, 32, 33, 34};
    for (int i = 0; i < 10; ++i) {
        const std::string seq = "\x1b[" + std::to_string(kF11to20[i]) + "~";
        if (static_cast<int>(seq.size()) == len && std::memcmp(seq.data(), bytes, seq.size()) == 0)
            return static_cast<uint8_t>(key_code(static_cast<Key>(kF1 + i), kShift));
    }
    return code;
}

// The table's sequences in byte order (ties in table order), so that every
// sequence beginning with some bytes sits in one run that a binary search
// finds: a pending byte costs a few comparisons, not one for each sequence.
std::vector<const KeySequence*> build_sorted() {
    std::vector<const KeySequence*> sorted;
    sorted.reserve(keydec_sequences().size());
    for (const KeySequence& e : keydec_sequences()) sorted.push_back(&e);
    std::stable_sort(sorted.begin(), sorted.end(), [](const KeySequence* a, const KeySequence* b) {
        return a->bytes < b->bytes;
    });
    return sorted;
}

// The first sequence (in table order) that is the bytes gives the key; a
// longer one that begins with them makes a prefix.
Match lookup(const uint8_t* bytes, int len, uint8_t& code) {
    static const std::vector<const KeySequence*> sorted = build_sorted();
    const std::string_view key(reinterpret_cast<const char*>(bytes), static_cast<size_t>(len));
    const auto at =
        std::lower_bound(sorted.begin(), sorted.end(), key,
                         [](const KeySequence* e, std::string_view k) { return e->bytes < k; });
    if (at == sorted.end() || !std::string_view((*at)->bytes).starts_with(key)) return Match::kNone;
    if ((*at)->bytes.size() == key.size()) {
        code = (*at)->code;
        return Match::kExact;
    }
    return Match::kPrefix;
}

// The pending bytes against the table, and against the table behind an Esc
// (the Alt prefix: Esc then F3 is Alt-F3, Esc Esc 1 is Alt-F1).
Match match_pending(const KeyDecoder& d, uint8_t& code) {
    const bool alt = d.pending_len >= 2 && d.pending[1] == kEsc;
    const uint8_t* bytes = alt ? d.pending + 1 : d.pending;
    const int len = alt ? d.pending_len - 1 : d.pending_len;
    const Match m = lookup(bytes, len, code);
    if (m != Match::kExact) return m;
    if (d.shift_f_from_f11) code = rxvt_shift_f(bytes, len, code);
    if (alt) code = alt_of(code);
    return m;
}

void put(KeyDecoder& d, uint8_t byte) {
    if (d.out_len >= kOutSize) return;  // full: the key is lost, nothing is overwritten
    d.out[(d.out_head + d.out_len) % kOutSize] = byte;
    ++d.out_len;
}

// An extended key goes in whole or not at all, so a lost key never leaves a
// lone 0 that would turn the next key into a key code.
bool is_stop_code(const KeyDecoder& d, uint8_t code) {
    const uint8_t* end = d.stop_codes + d.stop_code_count;
    return std::find(d.stop_codes, end, code) != end;
}

void put_extended(KeyDecoder& d, uint8_t code) {
    if (d.out_len + 2 > kOutSize) return;
    put(d, 0);
    put(d, code);
    if (is_stop_code(d, code)) ++d.stops_queued;
}

uint8_t out_at(const KeyDecoder& d, int i) {
    return d.out[(d.out_head + i) % kOutSize];
}

void flush_pending(KeyDecoder& d) {
    for (int i = 0; i < d.pending_len; ++i) put(d, d.pending[i]);
    d.pending_len = 0;
}

// Escs typed by hand, perhaps with the "s" of the Shift route after them:
// the rest of a route may take a person's time.
bool pending_is_route(const KeyDecoder& d) {
    for (int i = 0; i < d.pending_len; ++i) {
        if (d.pending[i] == kEsc) continue;
        const bool shift = d.pending[i] == 's' || d.pending[i] == 'S';
        return shift && i == d.pending_len - 1 && i > 0;
    }
    return true;
}

int64_t pending_deadline(const KeyDecoder& d) {
    return d.last_byte_ms + (pending_is_route(d) ? kEscRouteMs : kEscSequenceMs);
}

void start_utf8(KeyDecoder& d, uint8_t lead) {
    if (lead >= 0xC2 && lead <= 0xDF) {
        d.utf8_len = 2;
        d.utf8_cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        d.utf8_len = 3;
        d.utf8_cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        d.utf8_len = 4;
        d.utf8_cp = lead & 0x07;
    } else {
        // Not the start of a UTF-8 character: a stray continuation byte, or
        // a byte with the 8th bit set for Meta (xterm without ?1036). Such a
        // byte stands for no character we could name safely, so it is
        // dropped rather than typed as some CP437 glyph or an Alt key.
        return;
    }
    d.utf8_need = d.utf8_len - 1;
}

void continue_utf8(KeyDecoder& d, uint8_t byte) {
    d.utf8_cp = (d.utf8_cp << 6) | (byte & 0x3F);
    if (--d.utf8_need > 0) return;
    static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    const char32_t cp = d.utf8_cp;
    const bool valid = cp >= kMin[d.utf8_len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    const int code = valid ? unicode_to_cp437(cp) : -1;
    if (code > 0) put(d, static_cast<uint8_t>(code));  // a character CP437 lacks is dropped
}

// A byte with no sequence pending.
void take_fresh(KeyDecoder& d, uint8_t byte, int64_t now_ms) {
    if (byte == kEsc) {
        d.pending[0] = kEsc;
        d.pending_len = 1;
        d.pending_since_ms = now_ms;
        d.last_byte_ms = now_ms;
    } else if (byte == 0x7F) {
        put(d, 0x08);  // the terminal's erase key is the PC's Backspace
    } else if (byte == 0x03) {
        // The real host takes Ctrl-C as the end request before it gets
        // here; fed one all the same, the decoder gives Home.
        put_extended(d, 71);
    } else if (byte == 0x00) {
        put_extended(d, 3);  // Ctrl-@: the PC's NUL key, extended code 3
    } else if (byte < 0x80) {
        put(d, byte);
    } else {
        start_utf8(d, byte);
    }
}

void take_pending(KeyDecoder& d, uint8_t byte, int64_t now_ms) {
    if (d.pending_len >= kPendingSize) {
        flush_pending(d);
        take_fresh(d, byte, now_ms);
        return;
    }
    d.pending[d.pending_len++] = byte;
    uint8_t code = 0;
    switch (match_pending(d, code)) {
        case Match::kExact:
            d.pending_len = 0;
            put_extended(d, code);
            return;
        case Match::kPrefix:
            d.last_byte_ms = now_ms;
            return;
        case Match::kNone:
            break;
    }
    --d.pending_len;
    flush_pending(d);
    take_fresh(d, byte, now_ms);
}

}  // namespace

const std::vector<KeySequence>& keydec_sequences() {
    static const std::vector<KeySequence> table = build_table();
    return table;
}

KeyDecoder keydec_for_terminal(const char* term) {
    KeyDecoder d;
    const std::string t = term ? term : "";
    for (const char* family : {"rxvt", "Eterm", "mrxvt"}) {
        if (t.compare(0, std::strlen(family), family) == 0) d.shift_f_from_f11 = true;
    }
    return d;
}

void keydec_reset(KeyDecoder& d) {
    KeyDecoder fresh;
    fresh.shift_f_from_f11 = d.shift_f_from_f11;
    keydec_set_stop_codes(fresh, d.stop_codes, d.stop_code_count);
    d = fresh;
}

void keydec_feed(KeyDecoder& d, uint8_t byte, int64_t now_ms) {
    keydec_tick(d, now_ms);
    if (d.utf8_need > 0) {
        if ((byte & 0xC0) == 0x80) {
            continue_utf8(d, byte);
            return;
        }
        d.utf8_need = 0;  // a broken character is dropped; the byte counts on its own
    }
    if (d.pending_len > 0) {
        take_pending(d, byte, now_ms);
    } else {
        take_fresh(d, byte, now_ms);
    }
}

void keydec_tick(KeyDecoder& d, int64_t now_ms) {
    if (d.pending_len > 0 && now_ms >= pending_deadline(d)) flush_pending(d);
}

int keydec_timeout_ms(const KeyDecoder& d, int64_t now_ms) {
    if (d.pending_len == 0) return -1;
    const int64_t left = pending_deadline(d) - now_ms;
    if (left <= 0) return 0;
    return left > INT_MAX ? INT_MAX : static_cast<int>(left);
}

bool keydec_has_key(const KeyDecoder& d) {
    return d.out_len > 0;
}

uint8_t keydec_take(KeyDecoder& d) {
    if (d.out_len == 0) return 0;
    const uint8_t byte = d.out[d.out_head];
    // A 0 is always followed by its key code: the pair went in whole.
    if (byte == 0 && d.out_len > 1 && is_stop_code(d, out_at(d, 1))) --d.stops_queued;
    d.out_head = (d.out_head + 1) % kOutSize;
    --d.out_len;
    return byte;
}

void keydec_set_stop_codes(KeyDecoder& d, const uint8_t* codes, int count) {
    d.stop_code_count = std::min(count, static_cast<int>(sizeof d.stop_codes));
    std::copy(codes, codes + d.stop_code_count, d.stop_codes);
    d.stops_queued = 0;
    for (int i = 0; i + 1 < d.out_len; ++i) {
        if (out_at(d, i) != 0) continue;
        if (is_stop_code(d, out_at(d, ++i))) ++d.stops_queued;
    }
}

bool keydec_stop_queued(const KeyDecoder& d) {
    return d.stops_queued > 0;
}

int keydec_drop_to_stop(KeyDecoder& d) {
    int dropped = 0;
    while (d.out_len > 0) {
        if (out_at(d, 0) == 0 && d.out_len > 1 && is_stop_code(d, out_at(d, 1))) break;
        if (keydec_take(d) == 0) keydec_take(d);
        ++dropped;
    }
    return dropped;
}
