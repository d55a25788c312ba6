// The typing path and the command keys: any key stream, extended keys
// included, through turns of the main loop, with every dialog and prompt the
// keys open answered from the same stream.
//
// Input: byte 0 holds flags (bit 0: start without INFOINFO.TXT, so the first
// load asks for the profile; bits 1-2: the serial link is reported lost (1)
// or back (2) before the first turn); byte 1 the length of TRANSMIT.TXT, whose bytes
// follow (0: no such file); then a byte with the count of bytes the TU has
// sent, which follow; the rest are keys. A "/" among the keys becomes "_", so
// that no file name typed into a prompt leaves the scratch folder.
//
// An iteration ends when the keys run out (the fake keyboard throws when the
// program would wait), at Home, or after a cap of turns. A transmit file that
// restarts itself with ~L stops only at a key: once the keyboard has been
// polled kPollBudget times, Home is pressed after whatever keys are left.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "core/core.h"
#include "fuzz_support.h"
#include "host/fake/fake_host.h"
#include "host/fake/fake_serial.h"
#include "pc/pc.h"
#include "platform/platform.h"
#include "records/records.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "tu/tu.h"

namespace {

constexpr int kMaxTurns = 20000;
// Enough for the longest key stream's own polls and for a few hundred passes
// of a file that restarts itself; each pass opens and reads the file again,
// so a larger budget made such inputs the most costly by far.
constexpr int kPollBudget = 1000;

void profile_write_default() {
    ProfileRecord p{};
    std::snprintf(p.my_selcal, sizeof p.my_selcal, "%s", "DABC");
    std::snprintf(p.my_call, sizeof p.my_call, "%s", "DL1ABC");
    std::snprintf(p.my_qth, sizeof p.my_qth, "%s", "BERLIN");
    std::snprintf(p.my_name, sizeof p.my_name, "%s", "ANNA");
    uint8_t image[kProfileSize];
    profile_to_bytes(p, image);
    fuzz_write_file(kProfileFileName, image, kProfileSize);
}

// Takes `count` bytes (fewer if the input ends) from data at `at`.
std::string take(const uint8_t* data, size_t size, size_t& at, size_t count) {
    if (count > size - at) count = size - at;
    std::string out(reinterpret_cast<const char*>(data + at), count);
    at += count;
    return out;
}

void check_turn(const char* where) {
    fuzz_check_state(where);
    FUZZ_CHECK(win_count == 0, where);  // every window a key opened is closed again
    FUZZ_CHECK(!ts.prof.capture_on || file_is_open(ts.prof.capture_fd), where);
}

void run_turns() {
    outer_loop_load();
    check_turn("outer_loop_load");
    for (int turn = 0; turn < kMaxTurns; ++turn) {
        if (fake_keys_left() == 0 && com_rx_count() == 0) return;
        if (inner_loop_turn()) {
            check_turn("inner_loop_turn (profile changed)");
            outer_loop_load();
            check_turn("outer_loop_load");
        } else {
            check_turn("inner_loop_turn");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const FuzzRun run;
    tu_commands_fill();
    size_t at = 0;
    const uint8_t flags = data[at++];
    if (!(flags & 1)) profile_write_default();
    const int link = (flags >> 1) & 3;
    if (link == 1) fake_com_link_event(LinkEvent::kLost);
    if (link == 2) fake_com_link_event(LinkEvent::kBack);
    const size_t txfile_len = data[at++];
    const std::string txfile = take(data, size, at, txfile_len);
    if (!txfile.empty()) fuzz_write_file("TRANSMIT.TXT", txfile.data(), txfile.size());
    const size_t received_len = at < size ? data[at++] : 0;
    fake_com_receive(take(data, size, at, received_len));
    std::string keys = take(data, size, at, size - at);
    for (char& k : keys) {
        if (k == '/') k = '_';
    }
    fake_keys_push(keys);
    fake_keys_push_after_polls(kPollBudget, std::string("\0\x47", 2));

    try {
        run_turns();
    } catch (const std::runtime_error&) {  // the keys ran out inside a dialog
        fuzz_check_state("a dialog cut short");
    } catch (const HostExit& e) {  // Home
        FUZZ_CHECK(e.status == 0, "Home");
        fuzz_check_state("Home");
    }
    return 0;
}
