// The status-row clock and date, drawn from the clock's texts
// (platform/clock_text.cpp). Nothing runs on a timer: the time is shown after
// each received byte and before each idle wait, which ends when the minute
// turns; the date at each profile load and carriage return.
#include "core/core.h"
#include "pc/pc.h"
#include "platform/platform.h"
#include "screen/screen.h"

namespace {
constexpr int kPastTheMinuteMs = 20;  // a wake just after the turn, read on a coarse clock

// Whether the status row's time field already shows the five characters in
// the current attribute: its ten bytes of video memory, looked at in place.
bool field_shown(const char (&field)[5]) {
    constexpr int kAt = (kStatusRow - 1) * kScreenCols * 2 + (kStatusTimeCol - 1) * 2;
    const uint8_t attr = static_cast<uint8_t>(scr_attr & 0xFF);
    for (int i = 0; i < 5; ++i) {
        if (video_mem[kAt + 2 * i] != static_cast<uint8_t>(field[i])) return false;
        if (video_mem[kAt + 2 * i + 1] != attr) return false;
    }
    return true;
}
}  // namespace

void clock_show() {
    scr_set_color(0, ts.prof.status_color);
    time_text_update(ts.prof.time_text);
    char field[5];
    time_hhmm(ts.prof.time_text, field);
    field[4] = 'Z';
    // Shown after every received byte: mostly the field shows the time
    // already and nothing is written; else only the cells that change are.
    if (!field_shown(field)) {
        for (int i = 0; i < 5; ++i) {
            if (scr_shows(kStatusRow, kStatusTimeCol + i, field[i])) continue;
            scr_goto(kStatusRow, kStatusTimeCol + i);
            scr_putc(field[i]);
        }
    }
    scr_goto(kStatusRow, kStatusTimeCol + 5);  // where writing the Z leaves the cursor
}

// The date field is blanked first, so a shorter date leaves nothing of the
// longer one before it.
void date_show() {
    scr_set_color(0, ts.prof.status_color);
    scr_goto(kStatusRow, kStatusDateCol);
    scr_printf("%10s", "");
    scr_goto(kStatusRow, kStatusDateCol);
    date_text_build(ts.prof.date_text);
    scr_printf("%s", ts.prof.date_text);
}

int clock_wait_ms() {
    int hour, minute, second, hundredths;
    clock_time(hour, minute, second, hundredths);
    const int ms = (60 - second) * 1000 - hundredths * 10;  // a leap second reads 60
    return (ms > 0 ? ms : 0) + kPastTheMinuteMs;
}
