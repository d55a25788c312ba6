// The clock as texts: the H:M:S:C time and D.M.YYYY date that the status
// row, the QSO log and the transmit file's stamp are built from.
#include <cstring>

#include "platform/platform.h"

namespace {
// Appends the decimal digits of value (at most two, or four with width 5).
void append_number(char* text, uint16_t value, int width) {
    char digits[8];
    uint_to_text(digits, value, width);
    std::strcat(text, digits);
}

// The hour and minute of a time text as four digits, from the places of its
// ":" separators: position 1 holding ":" means a one-digit hour.
void hour_minute_digits(const char* t, char out[4]) {
    bool short_hour = t[1] == ':';
    int minute_at = short_hour ? 2 : 3;
    bool short_minute = t[short_hour ? 3 : 4] == ':';
    out[0] = short_hour ? '0' : t[0];
    out[1] = short_hour ? t[0] : t[1];
    out[2] = short_minute ? '0' : t[minute_at];
    out[3] = short_minute ? t[minute_at] : t[minute_at + 1];
}
}  // namespace

int uint_to_text(char* text, uint16_t value, int width) {
    text[0] = '\0';
    if (width < 2) return 0;
    char digits[6];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    int keep = n < width ? n : width - 1;
    for (int i = 0; i < keep; ++i) text[i] = digits[keep - 1 - i];
    text[keep] = '\0';
    return keep;
}

namespace {
struct ClockReading {
    int hour = -1, minute = -1, second = -1, hundredths = -1;
    bool operator==(const ClockReading&) const = default;
};

// The last two decimal digits of value, without leading zero, as
// uint_to_text(..., 3) writes them; returns the end.
char* put_two_digits(char* at, int value) {
    if (value >= 10) *at++ = static_cast<char>('0' + value / 10 % 10);
    *at++ = static_cast<char>('0' + value % 10);
    return at;
}

// H:M:S:C, written directly: built again for every received byte of a slow
// trickle, where each byte comes in another hundredth.
void time_text_of(char* text, const ClockReading& c) {
    char* at = put_two_digits(text, c.hour);
    *at++ = ':';
    at = put_two_digits(at, c.minute);
    *at++ = ':';
    at = put_two_digits(at, c.second);
    *at++ = ':';
    at = put_two_digits(at, c.hundredths);
    *at = '\0';
}

ClockReading clock_reading() {
    ClockReading c;
    clock_time(c.hour, c.minute, c.second, c.hundredths);
    return c;
}

// Four bytes at a time, not memcmp: the fuzz builds route every memcmp
// through the fuzzer's interceptor, and this runs after every received byte.
template <size_t N>
bool same_text(const char (&a)[N], const char (&b)[N]) {
    static_assert(N % 4 == 0);
    for (size_t i = 0; i < N; i += 4) {
        uint32_t word_a, word_b;
        std::memcpy(&word_a, a + i, 4);
        std::memcpy(&word_b, b + i, 4);
        if (word_a != word_b) return false;
    }
    return true;
}

}  // namespace

// Built again only when the clock reads otherwise than at the last build (a
// burst of received text shows many bytes within one hundredth) or the text
// is no longer the one built then. The whole array is compared, what follows
// the text's end included: it is two words, and a difference there only
// builds the same text again.
void time_text_update(char (&text)[kTimeTextSize]) {
    constexpr size_t kSize = kTimeTextSize;
    static ClockReading built_from;
    static char built[kSize] = {};
    // Kept with the other two rather than on the stack: the clock is read
    // into it through references, which under the address sanitizer makes
    // a guarded stack frame for every received byte.
    static ClockReading now;
    clock_time(now.hour, now.minute, now.second, now.hundredths);
    if (now == built_from && same_text(text, built)) return;
    time_text_of(text, now);
    built_from = now;
    std::memcpy(built, text, kSize);
}

void time_text_build(char* text) {
    time_text_of(text, clock_reading());
}

void date_text_build(char* text) {
    int year, month, day;
    clock_date(year, month, day);
    text[0] = '\0';
    append_number(text, day, 3);
    std::strcat(text, ".");
    append_number(text, month, 3);
    std::strcat(text, ".");
    append_number(text, year, 5);
}

void time_hhmm(const char* time_text, char out[4]) {
    hour_minute_digits(time_text, out);
}
