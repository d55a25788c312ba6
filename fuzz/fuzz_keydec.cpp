// The keyboard decoder: any terminal byte stream, arriving at any times.
//
// Input: pairs of (terminal byte, pause before it). The pause byte covers
// what matters to the decoder: 0-127 gives 0-7 ms (a terminal's own
// sequence), 128-223 gives 0-95 ms (around the sequence limit), 224-255
// gives 0-3100 ms in steps of 100 (around the limit of the Esc routes). Its
// lowest bit says whether the program takes the decoded keys after the byte,
// so that the output can also fill up.
//
// The decoder is driven as the host does: it waits at most until the
// decoder's own timeout and ticks it then. The output must be well-formed PC
// key bytes: a 0 always followed at once by a non-zero key code.
#include <cstdint>

#include "fuzz_support.h"
#include "pc/pc.h"

namespace {

constexpr int kOutSize = static_cast<int>(sizeof(KeyDecoder::out));
constexpr int kPendingSize = static_cast<int>(sizeof(KeyDecoder::pending));

int64_t pause_of(uint8_t code) {
    if (code < 128) return code % 8;
    if (code < 224) return code - 128;
    return (code - 224) * 100;
}

void check_decoder(const KeyDecoder& d, int64_t now) {
    FUZZ_CHECK(d.out_len >= 0 && d.out_len <= kOutSize, "keydec");
    FUZZ_CHECK(d.out_head >= 0 && d.out_head < kOutSize, "keydec");
    FUZZ_CHECK(d.pending_len >= 0 && d.pending_len <= kPendingSize, "keydec");
    FUZZ_CHECK(d.utf8_need >= 0 && d.utf8_need <= 3, "keydec");
    const int timeout = keydec_timeout_ms(d, now);
    FUZZ_CHECK(timeout >= -1 && timeout <= kEscRouteMs, "keydec_timeout_ms");
    FUZZ_CHECK((timeout == -1) == (d.pending_len == 0), "keydec_timeout_ms");
}

// Takes every decoded key and checks that extended keys come whole.
void drain(KeyDecoder& d) {
    while (keydec_has_key(d)) {
        const uint8_t byte = keydec_take(d);
        if (byte != 0) continue;
        FUZZ_CHECK(keydec_has_key(d), "a 0 comes with its key code");
        FUZZ_CHECK(keydec_take(d) != 0, "a key code is never 0");
    }
}

// Waits as the host does, until the next byte or the decoder's timeout,
// whichever comes first; a pending sequence whose time is up goes out.
void wait(KeyDecoder& d, int64_t& now, int64_t pause) {
    const int timeout = keydec_timeout_ms(d, now);
    if (timeout >= 0 && timeout <= pause) {
        keydec_tick(d, now + timeout);
        FUZZ_CHECK(d.pending_len == 0, "keydec_tick at the timeout resolves it");
    }
    now += pause;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KeyDecoder d;
    keydec_reset(d);
    int64_t now = 1000000;
    for (size_t i = 0; i + 1 < size; i += 2) {
        const uint8_t byte = data[i];
        const uint8_t pause = data[i + 1];
        wait(d, now, pause_of(pause));
        // A printable character with nothing pending is typed as it is.
        const bool plain = d.pending_len == 0 && d.utf8_need == 0 && byte >= 0x20 && byte < 0x7F &&
                           d.out_len < kOutSize;
        const int out_before = d.out_len;
        keydec_feed(d, byte, now);
        check_decoder(d, now);
        if (plain) {
            FUZZ_CHECK(d.out_len == out_before + 1, "a plain character gives one key");
            FUZZ_CHECK(d.out[(d.out_head + d.out_len - 1) % kOutSize] == byte,
                       "a plain character is itself");
        }
        if (pause & 1) drain(d);
    }
    // Long after the last byte nothing is left pending.
    keydec_tick(d, now + 2 * kEscRouteMs);
    FUZZ_CHECK(d.pending_len == 0, "keydec_tick long after");
    check_decoder(d, now + 2 * kEscRouteMs);
    drain(d);
    return 0;
}
