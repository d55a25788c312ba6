// The test double of the host: keys come from a script, the clock stands where
// the test puts it, and the "terminal" is the video memory itself.
#include "host/host.h"

#include <algorithm>
#include <csignal>
#include <stdexcept>
#include <vector>

#include "host/fake/fake_host.h"
#include "host/fake/fake_serial.h"
#include "pc/pc.h"

namespace {
// PC key bytes, and the terminal's Ctrl-C where it was pressed.
constexpr int kCtrlC = -1;
// The scripted keys, read from next_key on. The vector keeps its room when
// emptied, so that a fuzz target's thousands of keys an input cost no
// allocation once the longest script has been queued.
std::vector<int> keys;
size_t next_key = 0;
HostTime clock_now{1987, 12, 24, 9, 5, 30, 7};
int bells = 0;
int refreshes = 0;
int pauses = 0;
int waits = 0;
int last_wait_ms = 0;      // the timeout of the last host_wait
std::string at_next_look;  // the TU's bytes the next host_poll takes in
int quit_signal = 0;
int64_t monotonic = 0;
int delayed_polls = -1;
std::string delayed_keys;
int delayed_signal = 0;
int clock_reads_left = -1;  // reads of the clock before it moves to clock_next
HostTime clock_next{};

bool keys_empty() {
    return next_key == keys.size();
}

void keys_clear() {
    keys.clear();
    next_key = 0;
}
}  // namespace

void fake_keys_push(const std::string& bytes) {
    for (char c : bytes) keys.push_back(static_cast<uint8_t>(c));
}

void fake_keys_push_ext(uint8_t key_code) {
    keys.push_back(0);
    keys.push_back(key_code);
}

void fake_keys_push_ctrl_c() {
    keys.push_back(kCtrlC);
}

size_t fake_keys_left() {
    return keys.size() - next_key;
}

void fake_keys_push_after_polls(int polls, const std::string& bytes) {
    delayed_polls = polls;
    delayed_keys = bytes;
    delayed_signal = 0;
}

void fake_quit_signal_after_polls(int polls, int sig) {
    fake_keys_push_after_polls(polls, "");
    delayed_signal = sig;
}
void fake_clock_set(const HostTime& t) {
    clock_now = t;
    clock_reads_left = -1;
}
void fake_clock_set_after_reads(int reads, const HostTime& t) {
    clock_reads_left = reads;
    clock_next = t;
}
int fake_bell_count() {
    return bells;
}
int fake_refresh_count() {
    return refreshes;
}
int fake_pause_count() {
    return pauses;
}
int fake_wait_count() {
    return waits;
}
int fake_last_wait_ms() {
    return last_wait_ms;
}
void fake_receive_at_next_look(const std::string& bytes) {
    at_next_look += bytes;
}
void fake_quit_signal(int sig) {
    quit_signal = sig;
}

void fake_host_reset() {
    keys_clear();
    clock_now = HostTime{1987, 12, 24, 9, 5, 30, 7};
    bells = refreshes = pauses = waits = last_wait_ms = quit_signal = 0;
    at_next_look.clear();
    delayed_polls = -1;
    clock_reads_left = -1;
}

void host_prepare() {}

bool host_open(std::string&) {
    return true;
}
void host_close() {}
// As the real keyboard does, a Ctrl-C from the terminal becomes the end
// request of SIGINT when it is read; it never becomes a key, and what was
// typed after it is never read.
bool host_key_pending() {
    if (delayed_polls >= 0 && delayed_polls-- == 0) {
        fake_keys_push(delayed_keys);
        if (delayed_signal != 0 && quit_signal == 0) quit_signal = delayed_signal;
    }
    if (!keys_empty() && keys[next_key] == kCtrlC) {
        keys_clear();
        if (quit_signal == 0) quit_signal = SIGINT;
    }
    return !keys_empty();
}

uint8_t host_key_take() {
    const int k = keys[next_key++];
    if (keys_empty()) keys_clear();
    return static_cast<uint8_t>(k);
}

namespace {
uint8_t stop_codes[8] = {};
int stop_code_count = 0;

// Where the first stop key of the script stands (its 0), or the script's end.
size_t first_stop() {
    size_t i = next_key;
    for (; i < keys.size(); ++i) {
        if (keys[i] == kCtrlC) return i;
        if (keys[i] != 0 || i + 1 == keys.size()) continue;
        for (int c = 0; c < stop_code_count; ++c)
            if (keys[i + 1] == stop_codes[c]) return i;
        ++i;
    }
    return i;
}
}  // namespace

void host_key_set_stop_codes(const uint8_t* codes, int count) {
    stop_code_count = std::min(count, 8);
    std::copy(codes, codes + stop_code_count, stop_codes);
}

// A Ctrl-C of the script is typed when the program reads up to it: it is
// no stop key ahead, and the drop stops in front of it.
bool host_key_stop_queued() {
    host_key_pending();
    const size_t stop = first_stop();
    return stop < keys.size() && keys[stop] != kCtrlC;
}

int host_key_drop_to_stop() {
    int dropped = 0;
    const size_t stop = first_stop();
    while (next_key < stop) {
        next_key += keys[next_key] == 0 ? 2 : 1;
        ++dropped;
    }
    if (keys_empty()) keys_clear();
    return dropped;
}

// A wait with no scripted key left would wait for ever: the test forgot a key.
void host_wait(int timeout_ms) {
    ++waits;
    last_wait_ms = timeout_ms;
    monotonic += timeout_ms > 0 ? timeout_ms : 1;
    if (keys_empty() && timeout_ms < 0 && quit_signal == 0)
        throw std::runtime_error(
            "fake keyboard: the program waits for a key the test did not queue");
}

void host_poll() {
    fake_com_receive(at_next_look);
    at_next_look.clear();
}
void host_refresh() {
    ++refreshes;
}
void host_bell() {
    ++bells;
}
void host_pause_ms(int ms) {
    monotonic += ms;
    ++pauses;
}
// Field by field: a copy of the whole record is a library copy under the
// address sanitizer, with a check of both ranges, and the clock is read for
// every turn of the main loop.
HostTime host_now() {
    if (clock_reads_left == 0) {
        clock_now = clock_next;
        clock_reads_left = -1;
    } else if (clock_reads_left > 0) {
        --clock_reads_left;
    }
    HostTime t;
    t.year = clock_now.year;
    t.month = clock_now.month;
    t.day = clock_now.day;
    t.hour = clock_now.hour;
    t.minute = clock_now.minute;
    t.second = clock_now.second;
    t.hundredths = clock_now.hundredths;
    return t;
}
int64_t host_monotonic_ms() {
    return ++monotonic;
}
int host_quit_signal() {
    return quit_signal;
}
bool host_notice_take(std::string&) {
    return false;
}
[[noreturn]] void host_exit(int status) {
    throw HostExit{status};
}
