// Opening a serial device for the COM1 driver: exclusive use (flock, TIOCEXCL
// and a UUCP lock file), a raw line with no flow control of any kind, and the
// modem control lines DTR and RTS held off.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/host.h"

namespace {

bool lock_dir_chosen = false;  // com_set_lock_dir was called with a folder or ""
std::string lock_dir_choice;

enum class LockResult { kTaken, kSkipped, kBusy };

std::string lock_dir() {
    if (lock_dir_chosen) return lock_dir_choice;
    for (const char* dir : {"/var/lock", "/run/lock"})
        if (access(dir, W_OK) == 0) return dir;
    return "";
}

// "LCK..ttyS0" for /dev/ttyS0; symbolic links (/dev/serial/by-id/...) are
// followed, so every name of a device shares one lock; "/dev/pts/3" gives
// "LCK..pts_3".
std::string lock_name(const char* path) {
    char real[PATH_MAX];
    std::string name = realpath(path, real) ? real : path;
    if (name.rfind("/dev/", 0) == 0)
        name.erase(0, 5);
    else
        name.erase(0, name.find_last_of('/') + 1);
    for (char& c : name)
        if (c == '/') c = '_';
    return "LCK.." + name;
}

// Digits, spaces and a newline only: how every ASCII lock file reads.
bool ascii_pid_text(const char* text, ssize_t len) {
    for (ssize_t i = 0; i < len; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])) && text[i] != ' ' && text[i] != '\n')
            return false;
    return true;
}

// The PID in a lock file: ASCII ("%10d\n", or shorter: "  1\n" is 4 bytes
// too) or the old 4-byte binary form, whose bytes are never all ASCII digits,
// spaces and newlines for a PID the system can give; 0 when it cannot be read.
long lock_file_pid(const std::string& file) {
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return 0;
    char text[32] = {};
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n == 4 && !ascii_pid_text(text, n)) {
        int32_t pid = 0;
        std::memcpy(&pid, text, sizeof pid);
        return pid;
    }
    return n > 0 ? std::strtol(text, nullptr, 10) : 0;
}

bool pid_alive(long pid) {
    return pid > 0 && (kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH);
}

LockResult take_uucp_lock(const char* path, std::string& lock_file, long& holder) {
    std::string dir = lock_dir();
    if (dir.empty() || access(dir.c_str(), W_OK) != 0) return LockResult::kSkipped;
    std::string file = dir + "/" + lock_name(path);
    for (int attempt = 0; attempt < 2; ++attempt) {
        int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            char text[16];
            int len = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(getpid()));
            bool written = write(fd, text, len) == len;
            close(fd);
            if (!written) {
                unlink(file.c_str());
                return LockResult::kSkipped;
            }
            lock_file = file;
            return LockResult::kTaken;
        }
        if (errno != EEXIST) return LockResult::kSkipped;
        long pid = lock_file_pid(file);
        // Our own PID can only be left over: flock already proved that no open
        // file of this process holds the device.
        if (pid != getpid() && pid_alive(pid)) {
            holder = pid;
            return LockResult::kBusy;
        }
        unlink(file.c_str());  // stale
    }
    return LockResult::kSkipped;
}

// The PID holding a flock on the file of `fd`, from /proc/locks; 0 if unknown.
long flock_holder(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0) return 0;
    FILE* locks = std::fopen("/proc/locks", "re");
    if (!locks) return 0;
    long found = 0;
    char line[256];
    while (found == 0 && std::fgets(line, sizeof line, locks)) {
        char kind[16];
        long pid;
        unsigned dev_major, dev_minor;
        unsigned long inode;
        if (std::sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%lu", kind, &pid, &dev_major, &dev_minor,
                        &inode) == 5 &&
            std::strcmp(kind, "FLOCK") == 0 && dev_major == major(st.st_dev) &&
            dev_minor == minor(st.st_dev) && inode == st.st_ino)
            found = pid;
    }
    std::fclose(locks);
    return found;
}

std::string busy_cause(long holder) {
    std::string cause = "busy, in use by another program";
    if (holder > 0) cause += " (lock held by PID " + std::to_string(holder) + ")";
    return cause + "; close that program or choose another --port";
}

std::string open_cause(int err) {
    switch (err) {
        case EACCES:
        case EPERM:
            return "permission denied; add your user to the dialout group "
                   "(sudo usermod -aG dialout $USER, then log in again)";
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return "no such device; check --port (for USB adapters, see /dev/serial/by-id)";
        case EBUSY:
            return busy_cause(0);
        case EIO:
            return "the device does not respond (input/output error); check the adapter";
        default:
            return std::strerror(err);
    }
}

// ---- Line settings -----------------------------------------------------------

speed_t rate_speed(int rate) {
    switch (rate) {
        case 150:
            return B150;
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        default:
            return B110;
    }
}

std::string line_text(const ComLine& line) {
    static const char kParity[] = "NONENMNS";  // by LCR bits 3-5
    std::string text = std::to_string(line.rate) + " baud ";
    text += static_cast<char>('5' + (line.lcr & 0x03));
    text += kParity[(line.lcr >> 3) & 0x07];
    text += (line.lcr & 0x04) ? '2' : '1';
    return text;
}

constexpr tcflag_t kLineFlags = CSIZE | CSTOPB | PARENB | PARODD | CRTSCTS | CREAD | CLOCAL
#ifdef CMSPAR
                                | CMSPAR
#endif
    ;
constexpr tcflag_t kInputFlowFlags = IXON | IXOFF | IXANY | INPCK;

bool configure_line(int fd, const ComLine& line, std::string& cause) {
    cause = "cannot set the line to " + line_text(line);
    unsigned wanted = 0;
    if (!tty_line_cflag(line.lcr, wanted)) {
        cause += " (no mark or space parity on this system)";
        return false;
    }
    wanted |= CREAD | CLOCAL;
    auto failed = [&cause] {
        cause += std::string(" (") + std::strerror(errno) + ")";
        return false;
    };
    termios t{};
    if (tcgetattr(fd, &t) != 0) return failed();
    cfmakeraw(&t);
    t.c_iflag &= ~kInputFlowFlags;
    t.c_cflag &= ~kLineFlags;
    t.c_cflag |= wanted;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    speed_t speed = rate_speed(line.rate);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    if (tcsetattr(fd, TCSANOW, &t) != 0) return failed();
    // tcsetattr succeeds when any part applied: check what the port took.
    termios back{};
    if (tcgetattr(fd, &back) != 0) return failed();
    bool taken = cfgetospeed(&back) == speed && (back.c_cflag & kLineFlags) == wanted &&
                 (back.c_iflag & kInputFlowFlags) == 0 &&
                 (back.c_lflag & (ICANON | ECHO | ISIG)) == 0;
    if (!taken) cause += " (the port does not support it)";
    return taken;
}

// Linux raises DTR and RTS on open; the TU link wants both off. A
// pseudo-terminal has no modem lines (ENOTTY), which is fine.
void modem_lines_off(int fd) {
    int lines = TIOCM_DTR | TIOCM_RTS;
    (void)ioctl(fd, TIOCMBIC, &lines);
}

}  // namespace

bool tty_line_cflag(uint8_t lcr, unsigned& cflag) {
    static const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    cflag = kSizes[lcr & 0x03] | ((lcr & 0x04) ? CSTOPB : 0);
    switch (lcr & 0x38) {  // parity enable (0x08), even (0x10), stick (0x20)
        case 0x08:
            cflag |= PARENB | PARODD;
            return true;
        case 0x18:
            cflag |= PARENB;
            return true;
#ifdef CMSPAR
        case 0x28:
            cflag |= PARENB | PARODD | CMSPAR;
            return true;
        case 0x38:
            cflag |= PARENB | CMSPAR;
            return true;
#endif
        default:
            return (lcr & 0x08) == 0;  // parity enable off: none
    }
}

void com_set_lock_dir(const char* dir) {
    lock_dir_chosen = dir != nullptr;
    lock_dir_choice = dir ? dir : "";
}

bool tty_open(const char* path, const ComLine& requested, TtyHandle& tty, std::string& error) {
    tty = TtyHandle{};
    const ComLine line = requested.rate ? requested : ComLine{1047, 0x03, 110};
    auto fail = [&](const std::string& cause) {
        error = std::string(path) + ": " + cause;
        return false;
    };
    int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return fail(open_cause(errno));
    if (!isatty(fd)) {
        close(fd);
        return fail("not a serial port; check --port");
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int err = errno;
        long holder = err == EWOULDBLOCK ? flock_holder(fd) : 0;
        close(fd);
        return fail(err == EWOULDBLOCK ? busy_cause(holder) : std::strerror(err));
    }
    long holder = 0;
    if (take_uucp_lock(path, tty.lock_file, holder) == LockResult::kBusy) {
        close(fd);  // releases the flock too
        return fail(busy_cause(holder));
    }
    tty.fd = fd;
    (void)ioctl(fd, TIOCEXCL);
    std::string cause;
    if (!configure_line(fd, line, cause)) {
        tty_close(tty);
        return fail(cause);
    }
    modem_lines_off(fd);
    tcflush(fd, TCIOFLUSH);  // nothing from before the line was set up
    return true;
}

bool tty_is_pty(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
#ifdef __linux__
    // The slaves of /dev/ptmx: majors 136-143 (UNIX98_PTY_SLAVE_MAJOR on).
    if (major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143) return true;
#endif
    char name[PATH_MAX];
    return ttyname_r(fd, name, sizeof name) == 0 && std::strncmp(name, "/dev/pts/", 9) == 0;
}

void tty_close(TtyHandle& tty) {
    if (tty.fd >= 0) {
        modem_lines_off(tty.fd);
        (void)ioctl(tty.fd, TIOCNXCL);
        flock(tty.fd, LOCK_UN);
        close(tty.fd);
        tty.fd = -1;
    }
    if (!tty.lock_file.empty()) {
        if (lock_file_pid(tty.lock_file) == getpid()) unlink(tty.lock_file.c_str());
        tty.lock_file.clear();
    }
}
