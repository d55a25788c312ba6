/*
 * Brackets one fuzz input with a reset at each end, and tests the program's global state against
 * its bounds in between. A target builds a FuzzRun first, runs its step and calls fuzz_check_state
 * while that object still lives, since the destructor resets what the checks look at. The first
 * condition that fails goes through FUZZ_CHECK to fuzz_fail, which prints the state and does not
 * return, so one report names one broken rule.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "host/fake/fake_host.h"
#include "host/fake/fake_serial.h"
#include "pc/pc.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "support/system_reset.h"

namespace {

// A loop rather than memchr: the fields are short, and the sanitizer's
// memchr checks the whole span before it looks; this runs after every step.
template <size_t N>
bool nul_inside(const char (&field)[N]) {
    // N comes from the array type, so a field without a NUL gives false instead of a read into its
    // neighbour.
    for (size_t i = 0; i < N; ++i) {
        if (field[i] == 0) return true;
    }
    return false;
}

}  // namespace

[[noreturn]] void fuzz_fail(const char* where, const char* what) {
    std::fprintf(stderr, "fuzz invariant broken after %s: %s\n", where, what);
    std::fprintf(stderr, "  tx %d,%d rx %d,%d word_len %d ring %d colours %d/%d/%d windows %d\n",
                 ts.tx_row, ts.tx_col, ts.rx_row, ts.rx_col, ts.prof.word_len, com_rx_count(),
                 ts.prof.rx_color, ts.prof.status_color, ts.prof.tx_color, win_count);
    // Must come before abort, which runs no destructors: ~FuzzRun never gets to call
    // fuzz_files_end here.
    fuzz_files_on_fail();
    std::abort();
}

FuzzRun::FuzzRun() {
    fake_system_reset();
    fuzz_files_begin();
}

// The end gives back what the input took (window buffers, queued keys, open
// files): libFuzzer runs an input again, looking for a leak, whenever it
// ended with more allocations than releases.
FuzzRun::~FuzzRun() {
    fake_system_reset();
    fuzz_files_end();
}

void fuzz_check_cursors(const char* where) {
    FUZZ_CHECK(ts.tx_row >= kTxTop && ts.tx_row <= kTxBottom, where);
    FUZZ_CHECK(ts.tx_col >= 1 && ts.tx_col <= 80, where);
    FUZZ_CHECK(ts.rx_row >= kRxTop && ts.rx_row <= kRxBottom, where);
    FUZZ_CHECK(ts.rx_col >= 1 && ts.rx_col <= 80, where);
    // At the limit of 4093, indexes 4093 to 4095 of the 4096-byte word_buf are still free for CR,
    // LF and NUL.
    FUZZ_CHECK(ts.prof.word_len >= 0 && ts.prof.word_len <= kWordMax, where);
    FUZZ_CHECK(com_rx_count() >= 0 && com_rx_count() <= kRxRingSize, where);
    int row = 0, col = 0;
    bios_get_cursor(row, col);
    // This cursor counts from 0, unlike the 1-based ones in ts, so its upper bounds are exclusive.
    FUZZ_CHECK(row >= 0 && row < kScreenRows && col >= 0 && col < kScreenCols, where);
    FUZZ_CHECK(win_count >= 0 && win_count <= kWinSlots, where);
    // Fails both ways: no windows but a current one, or open windows with win_current at -1.
    FUZZ_CHECK((win_count == 0) == (win_current == -1), where);
}

void fuzz_check_texts(const char* where) {
    const ProfileRecord& p = ts.prof;
    FUZZ_CHECK(nul_inside(p.my_selcal), where);
    FUZZ_CHECK(nul_inside(p.my_call), where);
    FUZZ_CHECK(nul_inside(p.my_qth), where);
    FUZZ_CHECK(nul_inside(p.my_name), where);
    FUZZ_CHECK(nul_inside(p.time_text), where);
    FUZZ_CHECK(nul_inside(p.date_text), where);
    FUZZ_CHECK(nul_inside(p.his_selcal), where);
    FUZZ_CHECK(nul_inside(p.his_call), where);
    FUZZ_CHECK(nul_inside(ts.cw_wpm_text), where);
    FUZZ_CHECK(nul_inside(ts.capture_name), where);
    FUZZ_CHECK(nul_inside(ts.txfile_name), where);
    FUZZ_CHECK(nul_inside(ts.cmd_rtty_baud), where);
    FUZZ_CHECK(nul_inside(ts.rtty_baud_text), where);
    FUZZ_CHECK(nul_inside(ts.input_buf), where);
    FUZZ_CHECK(nul_inside(ts.cmd_amtor), where);
    FUZZ_CHECK(nul_inside(ts.crlf), where);
    FUZZ_CHECK(nul_inside(ts.cmd_rtty), where);
    FUZZ_CHECK(nul_inside(ts.cmd_cw), where);
    FUZZ_CHECK(nul_inside(ts.cmd_ascii), where);
    FUZZ_CHECK(nul_inside(ts.cmd_cw_speed), where);
    // Asks for a NUL anywhere in the buffer, not for one at word_len.
    FUZZ_CHECK(nul_inside(ts.word_buf), where);
    FUZZ_CHECK(nul_inside(ts.log_band), where);
    FUZZ_CHECK(nul_inside(ts.log_rst), where);
}

void fuzz_check_colors(const char* where) {
    // Received text may use all 16 foreground colours; the status colour also serves as a
    // background, which is held to 0-7.
    FUZZ_CHECK(ts.prof.rx_color >= 0 && ts.prof.rx_color <= 15, where);
    FUZZ_CHECK(ts.prof.status_color >= 0 && ts.prof.status_color <= 7, where);
    FUZZ_CHECK(ts.prof.tx_color >= 0 && ts.prof.tx_color <= 7, where);
}

void fuzz_check_state(const char* where) {
    fuzz_check_cursors(where);
    fuzz_check_texts(where);
    fuzz_check_colors(where);
}
