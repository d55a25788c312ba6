// Binary file services by small handle, as the program's own files see them.
// A handle is an index into this run's table: the services act only on
// handles this run opened, so a number that came from elsewhere (a profile
// saved by another run) can never reach the terminal, another file or a
// closed descriptor.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/platform.h"

namespace {
constexpr int kFirstHandle = 3;  // 0, 1 and 2 are the standard streams
constexpr int kHandles = 20;
constexpr int kPrinterWaitMs = 50;  // a printer not ready loses the byte

struct OpenFile {
    int fd = -1;
    bool printer = false;
    bool regular = false;  // a regular file, not a FIFO or a device
};
OpenFile open_files[kHandles];

std::string printer_path = "/dev/usb/lp0";
bool printer_named = false;

int take_handle(int fd, bool printer) {
    for (int h = kFirstHandle; h < kHandles; ++h) {
        if (open_files[h].fd < 0) {
            struct stat st {};
            const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
            open_files[h] = OpenFile{fd, printer, regular};
            return h;
        }
    }
    ::close(fd);
    return -1;
}

OpenFile* lookup(int handle) {
    if (handle < kFirstHandle || handle >= kHandles || open_files[handle].fd < 0) return nullptr;
    return &open_files[handle];
}

int open_printer() {
    int flags = O_WRONLY | O_APPEND | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;
    if (printer_named) flags |= O_CREAT;
    int fd = ::open(printer_path.c_str(), flags, 0644);
    if (fd < 0) return -1;
    return take_handle(fd, true);
}

// A printer that is not ready (a full FIFO, a busy device) gets a short grace
// and then loses the byte rather than stopping the program.
bool wait_writable(int fd) {
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, kPrinterWaitMs) > 0 && (p.revents & POLLOUT);
}

int write_all(const OpenFile& f, const uint8_t* data, int count) {
    int done = 0;
    while (done < count) {
        ssize_t n = ::write(f.fd, data + done, count - done);
        if (n > 0) {
            done += static_cast<int>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN && f.printer && wait_writable(f.fd)) {
            continue;
        } else {
            return done > 0 ? done : -1;
        }
    }
    return done;
}

int access_flags(int mode) {
    switch (mode) {
        case kOpenRead:
            return O_RDONLY;
        case kOpenWrite:
            return O_WRONLY;
        default:
            return O_RDWR;
    }
}
}  // namespace

void platform_set_printer(const char* path, bool named_by_user) {
    printer_path = path;
    printer_named = named_by_user;
}

int file_open(const char* name, int mode) {
    if (std::strcmp(name, "LPT1:") == 0) return open_printer();
    int fd = ::open(name, access_flags(mode) | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    return take_handle(fd, false);
}

int file_create(const char* name) {
    if (std::strcmp(name, "LPT1:") == 0) return open_printer();
    int fd = ::open(name, O_RDWR | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0644);
    if (fd < 0) return -1;
    return take_handle(fd, false);
}

int file_open_append(const char* name) {
    int fd = ::open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    return take_handle(fd, false);
}

int file_read(int handle, void* buf, int count) {
    OpenFile* f = lookup(handle);
    if (!f || count < 0) return -1;
    for (;;) {
        ssize_t n = ::read(f->fd, buf, count);
        if (n >= 0) return static_cast<int>(n);
        if (errno != EINTR) return -1;
    }
}

// A write to a regular file lands whole or not at all: when the disk fills
// part way, the file is cut back to where the write began, so a log record is
// never torn.
// The part that went is found from where the write left the file, so that a
// write that lands whole costs nothing more than the write itself.
int file_write(int handle, const void* buf, int count) {
    OpenFile* f = lookup(handle);
    if (!f || count < 0) return -1;
    const int done = write_all(*f, static_cast<const uint8_t*>(buf), count);
    if (done == count || !f->regular) return done;
    const off_t end = done > 0 ? ::lseek(f->fd, 0, SEEK_CUR) : -1;
    if (end >= done && ::ftruncate(f->fd, end - done) == 0) ::lseek(f->fd, end - done, SEEK_SET);
    return -1;
}

long file_seek(int handle, long offset, int origin) {
    OpenFile* f = lookup(handle);
    if (!f) return -1;
    int whence = origin == kSeekEnd ? SEEK_END : origin == kSeekCur ? SEEK_CUR : SEEK_SET;
    return static_cast<long>(::lseek(f->fd, offset, whence));
}

int file_close(int handle) {
    OpenFile* f = lookup(handle);
    if (!f) return -1;
    ::close(f->fd);
    *f = OpenFile{};
    return 0;
}

bool file_is_open(int handle) {
    return lookup(handle) != nullptr;
}

namespace {
constexpr int kStaleSeconds = 60;

// A save cut short by a crash leaves its temporary file "NAME.XXXXXX" beside
// NAME; those older than a minute (a save takes milliseconds) are removed.
void remove_stale_temporaries(const std::string& name) {
    const size_t slash = name.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : name.substr(0, slash);
    const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    const time_t now = ::time(nullptr);
    while (const dirent* e = ::readdir(d)) {
        const std::string entry = e->d_name;
        if (entry.size() != base.size() + 7 || entry.compare(0, base.size() + 1, base + ".") != 0)
            continue;
        const std::string path = dir + "/" + entry;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            now - st.st_mtime > kStaleSeconds)
            ::unlink(path.c_str());
    }
    ::closedir(d);
}
}  // namespace

int file_replace(const char* name, const void* buf, int count) {
    remove_stale_temporaries(name);
    std::string tmp = std::string(name) + ".XXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) return -1;
    OpenFile f{fd, false};
    bool ok = write_all(f, static_cast<const uint8_t*>(buf), count) == count &&
              ::fchmod(fd, 0644) == 0 && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(tmp.c_str(), name) == 0) return 0;
    ::unlink(tmp.c_str());
    return -1;
}

void file_close_all() {
    for (int h = kFirstHandle; h < kHandles; ++h) file_close(h);
}
