// The transmitter key: through Hamlib's rig control (any rig it knows,
// including its network rig, model 2, served by rigctld), through the RTS or
// DTR line of a serial port (the usual interface transistor), or not at all
// when the radio keys itself on the audio (VOX).
#include <fcntl.h>
#include <hamlib/rig.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "softtu/host/softtu_host.h"

namespace {

int line_bit(const Ptt& p) {
    return p.kind == Ptt::kRts ? TIOCM_RTS : TIOCM_DTR;
}

bool open_line(Ptt& p, const std::string& device, std::string& error) {
    p.fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (p.fd < 0) {
        error = "PTT line " + device + ": " + std::strerror(errno);
        return false;
    }
    int both = TIOCM_RTS | TIOCM_DTR;
    if (ioctl(p.fd, TIOCMBIC, &both) != 0) {
        error = "PTT line " + device + ": cannot set RTS and DTR: " + std::strerror(errno);
        close(p.fd);
        p.fd = -1;
        return false;
    }
    return true;
}

// "MODEL:DEVICE", everything after the first colon the device (a network
// rig's HOST:PORT keeps its colon).
bool open_hamlib(Ptt& p, const std::string& rest, std::string& error) {
    size_t colon = rest.find(':');
    std::string model_text = rest.substr(0, colon);
    char* end = nullptr;
    long model = std::strtol(model_text.c_str(), &end, 10);
    if (model_text.empty() || *end != 0 || model <= 0 || colon == std::string::npos) {
        error = "--ptt hamlib:MODEL:DEVICE needs a rig model number and a device";
        return false;
    }
    rig_set_debug(RIG_DEBUG_NONE);  // its messages would land on the screen
    p.hamlib = rig_init(static_cast<rig_model_t>(model));
    if (p.hamlib == nullptr) {
        error = "Hamlib knows no rig model " + model_text;
        return false;
    }
    std::string device = rest.substr(colon + 1);
    std::strncpy(p.hamlib->state.rigport.pathname, device.c_str(), HAMLIB_FILPATHLEN - 1);
    int rc = rig_open(p.hamlib);
    if (rc != RIG_OK) {
        error = "Hamlib rig " + model_text + " on " + device + ": " + rigerror(rc);
        rig_cleanup(p.hamlib);
        p.hamlib = nullptr;
        return false;
    }
    rig_set_ptt(p.hamlib, RIG_VFO_CURR, RIG_PTT_OFF);
    return true;
}

}  // namespace

bool ptt_open(Ptt& p, const std::string& setting, std::string& error) {
    p = Ptt{};
    if (setting.empty() || setting == "vox") return true;
    size_t colon = setting.find(':');
    std::string kind = setting.substr(0, colon);
    std::string rest = colon == std::string::npos ? "" : setting.substr(colon + 1);
    if (kind == "hamlib") {
        p.kind = Ptt::kHamlib;
        return open_hamlib(p, rest, error);
    }
    if ((kind == "rts" || kind == "dtr") && !rest.empty()) {
        p.kind = kind == "rts" ? Ptt::kRts : Ptt::kDtr;
        return open_line(p, rest, error);
    }
    error = "--ptt takes hamlib:MODEL:DEVICE, rts:DEVICE, dtr:DEVICE or vox";
    return false;
}

void ptt_set(Ptt& p, bool on) {
    if (on == p.on) return;
    p.on = on;
    if (p.hamlib != nullptr) {
        rig_set_ptt(p.hamlib, RIG_VFO_CURR, on ? RIG_PTT_ON : RIG_PTT_OFF);
    } else if (p.fd >= 0) {
        int bit = line_bit(p);
        (void)!ioctl(p.fd, on ? TIOCMBIS : TIOCMBIC, &bit);
    }
}

void ptt_close(Ptt& p) {
    ptt_set(p, false);
    if (p.hamlib != nullptr) {
        rig_close(p.hamlib);
        rig_cleanup(p.hamlib);
    }
    if (p.fd >= 0) close(p.fd);
    p = Ptt{};
}
