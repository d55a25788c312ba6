// The transmitter key: through Hamlib's rig control (any rig it knows,
// including its network rig, model 2, served by rigctld), through the RTS or
// DTR line of a serial port (the usual interface transistor), or not at all
// when the radio keys itself on the audio (VOX).
//
// Every change is checked: Hamlib's answer and, where the rig can say so,
// its PTT read back; the line's state read back. A change the rig has not
// confirmed is tried again once a second, the connection (or the line) made
// anew first, until it is.
#include <fcntl.h>
#include <hamlib/rig.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "softtu/host/softtu_host.h"

namespace {

constexpr int64_t kRetryNs = 1000000000;
// Each exchange with the rig waits at most this long: a daemon that has
// hung holds neither the transmitter thread nor the end.
constexpr int kHamlibTimeoutMs = 1000;
constexpr int kHamlibCloseTimeoutMs = 200;

int64_t now_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// Hamlib's own messages would land on the screen: none are shown.
int hamlib_quiet(enum rig_debug_level_e, rig_ptr_t, const char*, va_list) {
    return 0;
}

// Why Hamlib failed, in one line: the system's word for an I/O error (a
// refused connection), else Hamlib's.
std::string hamlib_reason(Ptt& p, int rc, int saved_errno) {
    p.timed_out = rc == -RIG_ETIMEOUT || rc == RIG_ETIMEOUT;
    if ((rc == -RIG_EIO || rc == RIG_EIO) && saved_errno != 0) return std::strerror(saved_errno);
    std::string text = rigerror2(rc);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

int line_bit(const Ptt& p) {
    return p.kind == Ptt::kRts ? TIOCM_RTS : TIOCM_DTR;
}

// The line is opened so that the kernel drops RTS and DTR when its last
// descriptor closes (HUPCL), also when the program is killed.
bool line_connect(Ptt& p, std::string& why) {
    p.fd = open(p.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (p.fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    termios t{};
    int both = TIOCM_RTS | TIOCM_DTR;
    if (tcgetattr(p.fd, &t) != 0 || (t.c_cflag |= HUPCL, tcsetattr(p.fd, TCSANOW, &t)) != 0 ||
        ioctl(p.fd, TIOCMBIC, &both) != 0) {
        why = std::string("cannot set RTS and DTR: ") + std::strerror(errno);
        close(p.fd);
        p.fd = -1;
        return false;
    }
    return true;
}

bool line_apply(Ptt& p, bool on, std::string& why) {
    int bit = line_bit(p);
    int lines = 0;
    if (ioctl(p.fd, on ? TIOCMBIS : TIOCMBIC, &bit) != 0 || ioctl(p.fd, TIOCMGET, &lines) != 0) {
        why = std::strerror(errno);
        return false;
    }
    if (((lines & bit) != 0) != on) {
        why = std::string("the line reads ") + (on ? "off" : "on");
        return false;
    }
    return true;
}

void hamlib_disconnect(Ptt& p) {
    if (p.hamlib == nullptr) return;
    // Hamlib's goodbye to the rig (rigctld's "q") is not worth waiting for.
    p.hamlib->state.rigport.timeout = kHamlibCloseTimeoutMs;
    rig_close(p.hamlib);
    rig_cleanup(p.hamlib);
    p.hamlib = nullptr;
}

bool hamlib_connect(Ptt& p, std::string& why) {
    p.hamlib = rig_init(static_cast<rig_model_t>(p.model));
    if (p.hamlib == nullptr) {
        why = "Hamlib knows no rig model " + std::to_string(p.model);
        return false;
    }
    hamlib_port_t& port = p.hamlib->state.rigport;
    std::strncpy(port.pathname, p.device.c_str(), HAMLIB_FILPATHLEN - 1);
    port.timeout = kHamlibTimeoutMs;
    port.retry = 0;
    // The PTT read back must be the rig's, not what was last set.
    rig_set_cache_timeout_ms(p.hamlib, HAMLIB_CACHE_ALL, 0);
    errno = 0;
    int rc = rig_open(p.hamlib);
    if (rc != RIG_OK) {
        why = hamlib_reason(p, rc, errno);
        rig_cleanup(p.hamlib);
        p.hamlib = nullptr;
        return false;
    }
    return true;
}

bool hamlib_apply(Ptt& p, bool on, std::string& why) {
    errno = 0;
    int rc = rig_set_ptt(p.hamlib, RIG_VFO_CURR, on ? RIG_PTT_ON : RIG_PTT_OFF);
    if (rc != RIG_OK) {
        why = hamlib_reason(p, rc, errno);
        return false;
    }
    if (p.hamlib->caps->get_ptt == nullptr) return true;  // the rig cannot say
    ptt_t got = RIG_PTT_OFF;
    errno = 0;
    rc = rig_get_ptt(p.hamlib, RIG_VFO_CURR, &got);
    if (rc != RIG_OK) {
        why = hamlib_reason(p, rc, errno);
        return false;
    }
    if ((got != RIG_PTT_OFF) != on) {
        why = std::string("the rig reports PTT ") + (on ? "off" : "on");
        return false;
    }
    return true;
}

void disconnect(Ptt& p) {
    if (p.kind == Ptt::kHamlib) hamlib_disconnect(p);
    if (p.fd >= 0) close(p.fd);
    p.fd = -1;
}

bool connected(const Ptt& p) {
    return p.kind == Ptt::kHamlib ? p.hamlib != nullptr : p.fd >= 0;
}

// One try: the connection made anew where it was lost, the change, its check.
bool apply(Ptt& p, bool on, std::string& why) {
    if (!connected(p) && !(p.kind == Ptt::kHamlib ? hamlib_connect(p, why) : line_connect(p, why)))
        return false;
    if (p.kind == Ptt::kHamlib ? hamlib_apply(p, on, why) : line_apply(p, on, why)) return true;
    disconnect(p);  // the next try starts from a fresh connection
    return false;
}

std::string what(const Ptt& p) {
    return std::string("PTT ") + (p.want ? "on" : "off");
}

// "MODEL:DEVICE", everything after the first colon the device (a network
// rig's HOST:PORT keeps its colon).
bool hamlib_setting(Ptt& p, const std::string& rest, std::string& error) {
    size_t colon = rest.find(':');
    std::string model_text = rest.substr(0, colon);
    char* end = nullptr;
    long model = std::strtol(model_text.c_str(), &end, 10);
    if (model_text.empty() || *end != 0 || model <= 0 || colon == std::string::npos) {
        error = "--ptt hamlib:MODEL:DEVICE needs a rig model number and a device";
        return false;
    }
    p.model = static_cast<int>(model);
    p.device = rest.substr(colon + 1);
    rig_set_debug(RIG_DEBUG_NONE);
    rig_set_debug_callback(hamlib_quiet, nullptr);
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
        if (!hamlib_setting(p, rest, error)) return false;
    } else if ((kind == "rts" || kind == "dtr") && !rest.empty()) {
        p.kind = kind == "rts" ? Ptt::kRts : Ptt::kDtr;
        p.device = rest;
    } else {
        error = "--ptt takes hamlib:MODEL:DEVICE, rts:DEVICE, dtr:DEVICE or vox";
        return false;
    }
    std::string why;
    if (apply(p, false, why)) return true;
    error = p.kind == Ptt::kHamlib ? "Hamlib rig " + std::to_string(p.model) + " on " + p.device
                                   : "PTT line " + p.device;
    error += ": " + why;
    disconnect(p);
    return false;
}

PttResult ptt_set(Ptt& p, bool on, std::string& notice) {
    if (p.kind == Ptt::kVox) return PttResult::kConfirmed;
    if (on != p.want) {
        p.want = on;
        p.confirmed = false;
        p.next_try_ns = 0;
    }
    if (p.confirmed) return PttResult::kConfirmed;
    const int64_t now = now_ns();
    if (now < p.next_try_ns) return PttResult::kWaiting;
    std::string why;
    if (apply(p, on, why)) {
        p.confirmed = true;
        if (!p.failure.empty()) notice = what(p) + " confirmed by the rig";
        p.failure.clear();
        return PttResult::kConfirmed;
    }
    p.next_try_ns = now + kRetryNs;
    // Said once for each reason, not at every try.
    if (why != p.failure) notice = what(p) + " not confirmed: " + why + " - retrying";
    p.failure = why;
    return PttResult::kFailed;
}

int ptt_rigctld_fd(const Ptt& p) {
    constexpr int kNetworkRig = 2;
    return p.hamlib != nullptr && p.model == kNetworkRig ? p.hamlib->state.rigport.fd : -1;
}

bool ptt_close(Ptt& p, std::string& error) {
    bool off = true;
    if (p.kind != Ptt::kVox && (p.want || !p.confirmed)) {
        // At the end: the connection as it is, then once made anew, unless
        // the rig did not answer at all (a hung daemon answers no new
        // connection either).
        std::string why;
        off = apply(p, false, why) || (!p.timed_out && apply(p, false, why));
        if (!off) error = "the rig did not confirm PTT off: " + why + " - check the radio";
    }
    disconnect(p);
    p = Ptt{};
    return off;
}
