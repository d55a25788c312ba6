// Binary file services by small handle, as the program's own files see them:
// declared here, on the host's floor, because the host serves them
// (host/posix/files.cpp, also linked with the test doubles). The program
// reaches them through platform/platform.h.
#pragma once

#include <string>

// No file service ever waits. The modes that can read, and file_create, take
// only regular files: anything else (a folder, a FIFO, a device) fails as a
// missing file does. kOpenAppend writes at the end of whatever is there, a
// FIFO or a device too, and opens a FIFO only while someone reads it.
enum FileMode { kOpenRead = 0, kOpenWrite = 1, kOpenReadWrite = 2, kOpenAppend = 3 };
enum SeekOrigin { kSeekSet = 0, kSeekCur = 1, kSeekEnd = 2 };
int file_open(const char* name, int mode);
int file_create(const char* name);
// Opens (creating when missing) a file that every write appends to.
int file_open_append(const char* name);
// Why the last open or create that failed did (the system's words for its
// error, for example "No such file or directory").
std::string file_open_error();
int file_read(int handle, void* buf, int count);
// Returns count, or -1 having written nothing of a regular file (a full disk,
// a size limit). A FIFO or a device without room now loses the bytes: the
// first such loss on a handle gives kWriteNotReady, later ones -1.
constexpr int kWriteNotReady = -2;
int file_write(int handle, const void* buf, int count);
long file_seek(int handle, long offset, int origin);
int file_close(int handle);
// Makes `path` the file the given name stands for, atomically: writes the
// bytes to a temporary file beside it, flushes and renames it over the name.
// A name that is a symbolic link stays one: the file it leads to is replaced.
// The file keeps its mode; a new one gets 0666 less the umask. Returns 0, or
// -1 leaving the old file as it was.
int file_replace(const char* name, const void* buf, int count);
// True when the handle is one this run opened and has not closed.
bool file_is_open(int handle);
void file_close_all();

// Where "LPT1:" leads (--printer; default /dev/usb/lp0).
void platform_set_printer(const char* path, bool named_by_user);
