// The transmit file: any bytes as TRANSMIT.TXT, sent by txfile_send with the
// file name answered by Enter, tilde escapes and ~L restarts included.
//
// Input: byte 0 holds the mode flags (bit 0 AMTOR, 1 RTTY, 2 CW, 3 ASCII) and
// capture (bit 4); bytes 1-2 (little-endian) say after how many polls of the
// keyboard a key is pressed, cut to a budget that grows with the file, so a
// file that restarts itself for ever is still stopped; the rest is the file.
#include <cstdio>
#include <string>

#include "core/core.h"
#include "fuzz_support.h"
#include "host/fake/fake_host.h"
#include "host/fake/fake_serial.h"
#include "platform/platform.h"
#include "records/records.h"
#include "serial/serial.h"
#include "tu/tu.h"

namespace {

void profile_set() {
    std::snprintf(ts.prof.my_call, sizeof ts.prof.my_call, "%s", "DL1ABC");
    std::snprintf(ts.prof.his_call, sizeof ts.prof.his_call, "%s", "G4XYZ");
    std::snprintf(ts.prof.my_name, sizeof ts.prof.my_name, "%s", "ANNA");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const FuzzRun run;
    tu_commands_fill();
    profile_set();
    const uint8_t flags = data[0];
    ts.mode_amtor = flags & 1;
    ts.mode_rtty = (flags >> 1) & 1;
    ts.mode_cw = (flags >> 2) & 1;
    ts.mode_ascii = (flags >> 3) & 1;
    if (flags & 0x10) {
        ts.prof.capture_fd = static_cast<int16_t>(file_create(ts.capture_name));
        ts.prof.capture_on = 1;
    }
    const size_t content_len = size - 3;
    const size_t budget = 4 * content_len + 64;
    size_t polls = data[1] | (data[2] << 8);
    if (polls > budget) polls = budget;
    const std::string content(reinterpret_cast<const char*>(data + 3), content_len);
    fuzz_write_file("TRANSMIT.TXT", content.data(), content.size());

    fake_keys_push("\r");  // the file name as shown
    fake_keys_push_after_polls(static_cast<int>(polls), "x");
    txfile_send();

    fuzz_check_state("txfile_send");
    FUZZ_CHECK(!file_is_open(ts.prof.txfile_fd), "the transmit file is closed");
    FUZZ_CHECK(fuzz_read_file("TRANSMIT.TXT") == content, "the transmit file is only read");
    // A key stops the file and stays for the main loop; the TU is told to
    // cancel what it holds.
    if (fake_keys_left() > 0) {
        FUZZ_CHECK(fake_keys_left() == 1, "the key is left waiting");
        FUZZ_CHECK(!fake_com_sent.empty() && fake_com_sent.back() == ctl_cancel,
                   "a key stops the file with a cancel");
    }
    return 0;
}
