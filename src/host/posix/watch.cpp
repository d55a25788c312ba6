// Notice of a lost port's name coming back. The driver retries a lost port
// once a second; this watch on the folder that holds the port's name lets it
// try at once when the name is created again: udev recreating /dev/ttyUSB0 or
// a /dev/serial/by-id link when the adapter is plugged in, or a link put back
// in place. Without inotify the watch stays idle and the retries alone serve.
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "host/host.h"

namespace {

// Created, moved in, or given its permissions (udev sets them after creating
// the node, and only then may a user of the dialout group open it).
constexpr uint32_t kComingBack = IN_CREATE | IN_MOVED_TO | IN_ATTRIB;

void split_path(const std::string& path, std::string& dir, std::string& name) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        dir = ".";
        name = path;
    } else {
        // assign() rather than substr(): GCC 12 warns falsely (-Wrestrict)
        // about the inlined copy of a substring.
        dir.assign(path, 0, slash == 0 ? 1 : slash);
        name.assign(path, slash + 1);
    }
}

// True when one of the events in buf says the watched name came back, or the
// kernel lost events (then it may have).
bool names_came_back(const char* buf, ssize_t len, const PortWatch& w) {
    for (ssize_t at = 0; at < len;) {
        inotify_event ev;
        std::memcpy(&ev, buf + at, sizeof ev);
        const char* name = buf + at + sizeof ev;
        if (ev.mask & IN_Q_OVERFLOW) return true;
        if ((ev.mask & kComingBack) && ev.len > 0 && w.name == name) return true;
        at += static_cast<ssize_t>(sizeof ev + ev.len);
    }
    return false;
}

}  // namespace

void port_watch_start(PortWatch& w, const char* path) {
    port_watch_stop(w);
    split_path(path, w.dir, w.name);
    w.fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    port_watch_rearm(w);
}

void port_watch_rearm(PortWatch& w) {
    // The folder itself may have gone with the adapter (/dev/serial/by-id)
    // and come back: adding the watch again finds it; on a folder already
    // watched it changes nothing.
    if (w.fd >= 0) w.wd = inotify_add_watch(w.fd, w.dir.c_str(), kComingBack);
}

bool port_watch_take(PortWatch& w) {
    if (w.fd < 0) return false;
    alignas(inotify_event) char buf[4096];
    bool back = false;
    for (;;) {
        const ssize_t n = read(w.fd, buf, sizeof buf);
        if (n <= 0) return back;
        back = names_came_back(buf, n, w) || back;
    }
}

void port_watch_stop(PortWatch& w) {
    if (w.fd >= 0) close(w.fd);  // the watch goes with it
    w.fd = -1;
    w.wd = -1;
}

PortName port_name_of(const char* path) {
    PortName name;
    struct stat st;
    if (lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return name;
    name.link = true;
    name.dev = st.st_dev;
    name.ino = st.st_ino;
    name.changed_ns = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
    return name;
}
