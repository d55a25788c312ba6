// The software TU as a module that the program loads only when --soft-tu
// asks for it, so that a station on a hardware TU, a network port or --sim
// never maps the sound, rig-control and signal-processing libraries. The
// program and the module may each carry their own C++ runtime, so the entry
// point speaks plain C.
#include <cstdio>

#include "softtu/host/softtu_host.h"

extern "C" bool qsb_softtu_module_start(QsbSoftTuStart* start) {
    SoftTuOptions o;
    o.audio = start->audio;
    o.audio_in = start->audio_in;
    o.audio_out = start->audio_out;
    o.ptt = start->ptt;
    o.tx_timeout_s = start->tx_timeout_s;
    o.wake_fd = start->wake_fd;
    o.amtor_reverse = start->amtor_reverse != 0;
    o.ptt_lead_ms = start->ptt_lead_ms;
    std::string slave, error;
    const bool ok = softtu_start(o, slave, error);
    std::snprintf(start->slave, sizeof start->slave, "%s", slave.c_str());
    std::snprintf(start->error, sizeof start->error, "%s", error.c_str());
    return ok;
}

extern "C" bool qsb_softtu_module_notice(char* line, size_t size) {
    std::string text;
    if (!softtu_notice_take(text)) return false;
    std::snprintf(line, size, "%s", text.c_str());
    return true;
}

extern "C" bool qsb_softtu_module_drop_key() {
    return softtu_drop_key();
}

extern "C" void qsb_softtu_module_emergency_unkey() {
    softtu_emergency_unkey();
}
