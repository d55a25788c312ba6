// The legal-ID timer: status row columns 77-80 show how long the station has
// been sending since it last sent its own call. The count starts with the
// first byte that goes to the TU after the own call (or after the start), is
// blank for the first minute, then reads "ID 1", "ID 2" ... in whole minutes;
// at the interval it blinks "ID!!" and the bell rings once. Sending the own
// call stops the count and blanks the field.
//
// What counts as sent is com_sent_total, the driver's count of bytes; the
// selcal that every profile load gives the TU is taken out of it. The field
// is drawn only when what it shows changes, so the clock is the one the
// status row reads and the main loop needs a wake-up once a minute at most.
#include <cstdio>

#include "pc/pc.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "state/state.h"
#include "tu/tu.h"

namespace {

constexpr int kIdCol = 77;
constexpr int64_t kMinuteMs = 60000;
constexpr uint16_t kBlinkBit = 0x80;

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t days_from_civil(int y, int m, int d) {
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// The clock in milliseconds, from the date and time the status row uses; a
// date that turned over between the two readings is read again.
int64_t clock_now_ms() {
    int year, month, day, hour, minute, second, hundredths;
    clock_date(year, month, day);
    clock_time(hour, minute, second, hundredths);
    int year2, month2, day2;
    clock_date(year2, month2, day2);
    if (day2 != day) {
        year = year2;
        month = month2;
        day = day2;
        clock_time(hour, minute, second, hundredths);
    }
    const int64_t days = days_from_civil(year, month, day);
    return ((days * 24 + hour) * 60 + minute) * kMinuteMs + second * 1000 + hundredths * 10;
}

bool timer_on() {
    return ts.id_minutes > 0;
}

// Whole minutes since the count began; a clock set back counts as none.
int64_t minutes_sending(int64_t now) {
    const int64_t ms = now - ts.id_start_ms;
    return ms > 0 ? ms / kMinuteMs : 0;
}

int16_t field_value(int64_t now) {
    if (ts.id_start_ms < 0) return -1;
    const int64_t minutes = minutes_sending(now);
    if (minutes >= ts.id_minutes) return kIdDue;
    if (minutes < 1) return -1;
    return static_cast<int16_t>(minutes);
}

// Writes the field in black on the status colour, blinking when due; the
// cursor and the current colour are left as they were.
void field_draw(int16_t value) {
    int row, col;
    bios_get_cursor(row, col);
    const uint16_t attr = scr_attr;
    scr_set_color(0, ts.prof.status_color);
    char text[8] = "    ";
    if (value == kIdDue) {
        scr_attr |= kBlinkBit;
        std::snprintf(text, sizeof text, "ID!!");
    } else if (value > 0) {
        std::snprintf(text, sizeof text, "ID%2d", value);
    }
    scr_goto(kStatusRow, kIdCol);
    scr_printf("%s", text);
    scr_attr = attr;
    bios_set_cursor(row, col);
}

}  // namespace

void id_timer_update() {
    if (!timer_on()) return;
    if (com_sent_total != ts.id_sent_seen) {
        ts.id_sent_seen = com_sent_total;
        if (ts.id_start_ms < 0) ts.id_start_ms = clock_now_ms();
    }
    if (ts.id_start_ms < 0) return;
    const int16_t value = field_value(clock_now_ms());
    if (value == ts.id_shown) return;
    if (value == kIdDue) con_putc(7);
    ts.id_shown = value;
    field_draw(value);
}

void id_timer_own_call() {
    if (!timer_on()) return;
    ts.id_sent_seen = com_sent_total;
    ts.id_start_ms = -1;
    if (ts.id_shown == -1) return;
    ts.id_shown = -1;
    field_draw(-1);
}

void id_timer_skip(uint32_t sent_before) {
    ts.id_sent_seen += com_sent_total - sent_before;
}

void id_timer_word_sent(const char* word) {
    if (ts.prof.my_call[0] == '\0') return;
    char bare[kWordBufSize];
    int len = 0;
    for (; word[len] != '\0' && len < kWordBufSize - 1; ++len) bare[len] = word[len];
    while (len > 0 && (bare[len - 1] == ' ' || bare[len - 1] == '<' || bare[len - 1] == '\r' ||
                       bare[len - 1] == '\n')) {
        --len;
    }
    bare[len] = '\0';
    if (call_equals(bare, ts.prof.my_call)) id_timer_own_call();
}

int id_timer_wait_ms() {
    if (!timer_on() || ts.id_start_ms < 0 || ts.id_shown == kIdDue) return -1;
    const int64_t now = clock_now_ms();
    const int64_t next = ts.id_start_ms + (minutes_sending(now) + 1) * kMinuteMs;
    int64_t wait = next - now + 5;  // just past the turn of the minute
    if (wait < 0) wait = 0;
    if (wait > kMinuteMs) wait = kMinuteMs;
    return static_cast<int>(wait);
}

void id_timer_show() {
    if (timer_on() && ts.id_shown != -1) field_draw(ts.id_shown);
}
