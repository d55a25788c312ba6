// A fresh run of the whole program on the test doubles, for the unit tests and
// the fuzzers: every state record, the screen, the windows, the fakes and the
// files back to how a run starts.
#include "support/system_reset.h"

#include "core/core.h"
#include "host/fake/fake_host.h"
#include "host/fake/fake_serial.h"
#include "platform/platform.h"
#include "records/records.h"
#include "screen/screen.h"

void fake_system_reset() {
    state_reset();
    video_reset();
    video_mode = kVideoModeColor;
    win_reset();
    scr_attr = 7;
    scr_mono = 0;
    fake_host_reset();
    stop_keys_install();
    fake_serial_reset();
    session_log_close();
    scrollback_reset();
    file_close_all();
}
