// The real host's clocks: the calendar in UTC and a monotonic count of
// milliseconds.
#include <time.h>

#include <cstdint>

#include "host/host.h"
#include "host/posix/posix_host.h"

// Both clocks are read several times a turn of the main loop (the time is
// shown after every received byte): the coarse clocks are read from memory
// without asking the hardware, and their few milliseconds of resolution are
// finer than the hundredths shown and the timeouts kept.
namespace {
HostTime calendar_now{};
bool calendar_fresh = false;  // calendar_now was read since the last look
}  // namespace

void host_clock_forget() {
    calendar_fresh = false;
}

// Read once between two looks of the wait at most: the status row, the ID
// timer and the session log all ask for it after every received byte.
HostTime host_now() {
    if (calendar_fresh) return calendar_now;
    timespec now{};
    clock_gettime(CLOCK_REALTIME_COARSE, &now);
    // The calendar is worked out again only when the second has changed.
    static time_t last_second = -1;
    static tm utc{};
    if (now.tv_sec != last_second) {
        gmtime_r(&now.tv_sec, &utc);
        last_second = now.tv_sec;
    }
    calendar_now = HostTime{utc.tm_year + 1900,
                            utc.tm_mon + 1,
                            utc.tm_mday,
                            utc.tm_hour,
                            utc.tm_min,
                            utc.tm_sec,
                            static_cast<int>(now.tv_nsec / 10000000)};
    calendar_fresh = true;
    return calendar_now;
}

int64_t host_monotonic_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}
