// Binary file services by small handle, as the program's own files see them.
// A handle is an index into this run's table: the services act only on
// handles this run opened, so a number that came from elsewhere (a profile
// saved by another run) can never reach the terminal, another file or a
// closed descriptor.
#include "host/files.h"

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

namespace {
constexpr int kFirstHandle = 3;  // 0, 1 and 2 are the standard streams
constexpr int kHandles = 20;
constexpr int kPrinterWaitMs = 50;     // a printer not ready loses the byte
constexpr mode_t kNewFileMode = 0666;  // less the umask

struct OpenFile {
    int fd = -1;
    bool printer = false;
    bool regular = false;         // a regular file, not a FIFO or a device
    bool told_not_ready = false;  // a write was dropped and kWriteNotReady given
};
OpenFile open_files[kHandles];

std::string printer_path = "/dev/usb/lp0";
bool printer_named = false;

std::string open_error;  // why the last open failed

int open_failed(const char* reason) {
    open_error = reason;
    return -1;
}

int take_handle(int fd, bool printer, bool regular) {
    for (int h = kFirstHandle; h < kHandles; ++h) {
        if (open_files[h].fd < 0) {
            open_files[h] = OpenFile{fd, printer, regular, false};
            return h;
        }
    }
    ::close(fd);
    return open_failed("too many files open");
}

OpenFile* lookup(int handle) {
    if (handle < kFirstHandle || handle >= kHandles || open_files[handle].fd < 0) return nullptr;
    return &open_files[handle];
}

// Opens without ever waiting: O_NONBLOCK keeps open() from waiting for the
// other end of a FIFO, and keeps a FIFO's or a device's writes from waiting
// for room. A file that is read must be a regular file (a FIFO's reads would
// wait for a writer, a folder reads as nothing); anything else fails as a
// missing file does.
int open_handle(const char* path, int flags, bool regular_only, bool printer) {
    const int fd = ::open(path, flags | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, kNewFileMode);
    if (fd < 0) return open_failed(std::strerror(errno));
    struct stat st {};
    const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular_only && !regular) {
        ::close(fd);
        return open_failed("not a regular file");
    }
    return take_handle(fd, printer, regular);
}

int open_printer() {
    int flags = O_WRONLY | O_APPEND;
    if (printer_named) flags |= O_CREAT;
    return open_handle(printer_path.c_str(), flags, false, true);
}

// A printer that is not ready (a full FIFO, a busy device) gets a short grace
// and then loses the byte rather than stopping the program.
bool wait_writable(int fd) {
    pollfd p{fd, POLLOUT, 0};
    return ::poll(&p, 1, kPrinterWaitMs) > 0 && (p.revents & POLLOUT);
}

// Writes until all is written or a write fails; `not_ready` tells a failure
// that is only a FIFO or a device without room now.
int write_all(const OpenFile& f, const uint8_t* data, int count, bool& not_ready) {
    int done = 0;
    not_ready = false;
    while (done < count) {
        ssize_t n = ::write(f.fd, data + done, count - done);
        if (n > 0) {
            done += static_cast<int>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno == EAGAIN && f.printer && wait_writable(f.fd)) {
            continue;
        } else {
            not_ready = n < 0 && errno == EAGAIN;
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
        case kOpenAppend:
            return O_WRONLY | O_APPEND;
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
    return open_handle(name, access_flags(mode), mode != kOpenAppend, false);
}

int file_create(const char* name) {
    if (std::strcmp(name, "LPT1:") == 0) return open_printer();
    return open_handle(name, O_RDWR | O_CREAT | O_TRUNC, true, false);
}

int file_open_append(const char* name) {
    return open_handle(name, O_WRONLY | O_APPEND | O_CREAT, false, false);
}

std::string file_open_error() {
    return open_error;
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
// never torn. The part that went is found from where the write left the file,
// so that a write that lands whole costs nothing more than the write itself.
// A FIFO or a device without room loses the bytes at once.
int file_write(int handle, const void* buf, int count) {
    OpenFile* f = lookup(handle);
    if (!f || count < 0) return -1;
    bool not_ready = false;
    const int done = write_all(*f, static_cast<const uint8_t*>(buf), count, not_ready);
    if (done == count) return done;
    if (!f->regular) {
        if (not_ready && done < 0 && !f->told_not_ready) {
            f->told_not_ready = true;
            return kWriteNotReady;
        }
        return done;
    }
    if (done <= 0) return -1;  // nothing of it went
    const off_t end = ::lseek(f->fd, 0, SEEK_CUR);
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
constexpr int kMaxLinks = 40;  // as the kernel allows in one path
// A save's temporary file is ".NAME.qsobench-" and six random characters,
// beside NAME: a name no person gives a file of their own.
constexpr const char kTemporaryTag[] = ".qsobench-";
constexpr size_t kTemporaryRandom = 6;

std::string folder_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file a save through `name` must replace: the end of its chain of
// symbolic links, which may name a file not made yet. "" for a loop.
std::string link_target(const std::string& name) {
    std::string path = name;
    for (int hop = 0; hop < kMaxLinks; ++hop) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
        char to[4096];
        const ssize_t n = ::readlink(path.c_str(), to, sizeof to);
        if (n <= 0 || n == static_cast<ssize_t>(sizeof to)) return "";
        const std::string next(to, static_cast<size_t>(n));
        path = next[0] == '/' ? next : folder_of(path) + "/" + next;
    }
    return "";
}

bool is_temporary_of(const std::string& entry, const std::string& base) {
    const std::string prefix = "." + base + kTemporaryTag;
    return entry.size() == prefix.size() + kTemporaryRandom && entry.starts_with(prefix);
}

// A save cut short by a crash leaves its temporary file; those older than a
// minute (a save takes milliseconds) are removed.
void remove_stale_temporaries(const std::string& target) {
    const std::string dir = folder_of(target);
    const std::string base = base_of(target);
    DIR* d = ::opendir(dir.c_str());
    if (!d) return;
    const time_t now = ::time(nullptr);
    while (const dirent* e = ::readdir(d)) {
        if (!is_temporary_of(e->d_name, base)) continue;
        const std::string path = dir + "/" + e->d_name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            now - st.st_mtime > kStaleSeconds)
            ::unlink(path.c_str());
    }
    ::closedir(d);
}

// The mode the replaced file keeps; a new file gets what the umask leaves.
mode_t mode_for(const std::string& target) {
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) return st.st_mode & 07777;
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return kNewFileMode & ~mask;
}
}  // namespace

int file_replace(const char* name, const void* buf, int count) {
    const std::string target = link_target(name);
    if (target.empty()) return -1;
    remove_stale_temporaries(target);
    std::string tmp = folder_of(target) + "/." + base_of(target) + kTemporaryTag +
                      std::string(kTemporaryRandom, 'X');
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) return -1;
    const OpenFile f{fd, false, true, false};
    bool not_ready = false;
    bool ok = write_all(f, static_cast<const uint8_t*>(buf), count, not_ready) == count &&
              ::fchmod(fd, mode_for(target)) == 0 && ::fsync(fd) == 0;
    ok = (::close(fd) == 0) && ok;
    if (ok && ::rename(tmp.c_str(), target.c_str()) == 0) return 0;
    ::unlink(tmp.c_str());
    return -1;
}

void file_close_all() {
    for (int h = kFirstHandle; h < kHandles; ++h) file_close(h);
}
