// The receive path: any byte stream from the TU through rx_poll, in every
// combination of mode flags, with the capture file and printer echo on.
//
// Input: byte 0 holds the mode flags (bit 0 AMTOR, 1 RTTY, 2 CW, 3 ASCII) and
// printer echo (bit 4); byte 1 the pacing: 0 hands the whole stream to the
// ring before the first poll (so the ring fills and drops), n > 0 hands it
// over n bytes at a time with n / 2 + 1 polls after each. The rest is the
// stream. The capture file and the printer must end up holding exactly the
// bytes the ring took, with AMTOR's exchange of 0x27 and 7.
#include <string>

#include "core/core.h"
#include "fuzz_support.h"
#include "platform/platform.h"
#include "serial/serial.h"

namespace {

std::string accepted;  // the bytes the ring took, in order

// Hands a run of bytes to the ring: it takes them while it has room and
// drops the rest. com_isr changes the ring alone, so after each byte the
// ring's count is what is checked (the whole state was checked after the
// last poll, and is again after the next).
void receive(const uint8_t* bytes, size_t count) {
    const int before = com_rx_count();
    const size_t room = static_cast<size_t>(kRxRingSize - before);
    accepted.append(reinterpret_cast<const char*>(bytes), count < room ? count : room);
    for (size_t i = 0; i < count; ++i) {
        com_isr(bytes[i]);
        const int want = i < room ? before + static_cast<int>(i) + 1 : kRxRingSize;
        FUZZ_CHECK(com_rx_count() == want, "com_isr stores a byte while the ring has room");
    }
}

void poll_once() {
    const int before = com_rx_count();
    rx_poll();
    FUZZ_CHECK(com_rx_count() == (before > 0 ? before - 1 : 0), "rx_poll takes one byte");
    fuzz_check_state("rx_poll");
}

std::string as_written(const std::string& bytes) {
    std::string out = bytes;
    if (!ts.mode_amtor) return out;
    for (char& c : out) {
        if (c == 0x27) {
            c = 7;
        } else if (c == 7) {
            c = 0x27;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const FuzzRun run;
    accepted.clear();
    const uint8_t flags = data[0];
    const size_t pace = data[1];
    ts.mode_amtor = flags & 1;
    ts.mode_rtty = (flags >> 1) & 1;
    ts.mode_cw = (flags >> 2) & 1;
    ts.mode_ascii = (flags >> 3) & 1;
    ts.prof.printer_on = (flags >> 4) & 1;
    ts.prof.capture_fd = static_cast<int16_t>(file_create("RCVDAUTO.TXT"));
    FUZZ_CHECK(ts.prof.capture_fd >= 0, "capture file create");
    ts.prof.capture_on = 1;
    if (ts.prof.printer_on) {
        ts.prof.printer_fd = static_cast<int16_t>(file_open("LPT1:", kOpenReadWrite));
        FUZZ_CHECK(ts.prof.printer_fd >= 0, "printer open");
    }

    fuzz_check_state("the start");

    const uint8_t* stream = data + 2;
    const size_t len = size - 2;
    const size_t chunk = pace == 0 ? len : pace;
    for (size_t at = 0; at < len; at += chunk) {
        receive(stream + at, chunk < len - at ? chunk : len - at);
        if (pace == 0) break;
        for (size_t i = 0; i < pace / 2 + 1; ++i) poll_once();
    }
    while (com_rx_count() > 0) poll_once();
    poll_once();  // an empty ring: nothing happens

    file_close(ts.prof.capture_fd);
    const std::string want = as_written(accepted);
    FUZZ_CHECK(fuzz_read_file("RCVDAUTO.TXT") == want, "capture file holds every byte");
    if (ts.prof.printer_on) {
        file_close(ts.prof.printer_fd);
        FUZZ_CHECK(fuzz_read_file(fuzz_printer_file()) == want, "printer holds every byte");
    }
    return 0;
}
