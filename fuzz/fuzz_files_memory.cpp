// The program's file services in memory, for the targets that drive the
// program through files it writes and reads a byte a call (the receive
// path's capture and printer, the transmit file, the command keys' profile
// and logs): here a byte is a copy, where a file on disk costs a system call
// for each. The services keep what the program relies on:
// handles of this run only, the modes that read take only existing files,
// a create empties the file, appending writes at the end, "LPT1:" is the
// printer. The real file services on disk stay fuzzed by the profile
// target and tested by the unit and e2e tests.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <string>

#include "fuzz_support.h"
#include "platform/platform.h"

namespace {
constexpr int kFirstHandle = 3;  // as on disk: 0, 1 and 2 are the standard streams
constexpr int kHandles = 20;
constexpr size_t kNameMax = 255;  // a file name's longest on Linux
// Where "LPT1:" leads: a name no file the program makes can have.
const char kPrinterName[] = "/printer";

std::map<std::string, std::string> files;

struct OpenFile {
    std::string* data = nullptr;
    size_t at = 0;
    bool append = false;
    bool can_read = false;
    bool can_write = false;
};
std::array<OpenFile, kHandles> open_files;

// Names the folder of a run can hold: not empty, no folder of its own ("."
// and ".."), no way out of the folder, not longer than a name on disk.
bool name_ok(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.size() <= kNameMax;
}

int take_handle(std::string& data, bool append, bool can_read, bool can_write) {
    for (int h = kFirstHandle; h < kHandles; ++h) {
        if (open_files[h].data == nullptr) {
            open_files[h] = OpenFile{&data, 0, append, can_read, can_write};
            return h;
        }
    }
    return -1;
}

OpenFile* lookup(int handle) {
    if (handle < kFirstHandle || handle >= kHandles || open_files[handle].data == nullptr)
        return nullptr;
    return &open_files[handle];
}

// Room a file written a byte a call takes at once: a receive input's whole
// stream, rather than a growth every few of its bytes.
constexpr size_t kWriteRoom = 4096;

int printer_open() {
    std::string& data = files[kPrinterName];
    data.reserve(kWriteRoom);
    return take_handle(data, true, false, true);
}

std::string* existing(const char* name) {
    if (!name_ok(name)) return nullptr;
    const auto it = files.find(name);
    return it == files.end() ? nullptr : &it->second;
}
}  // namespace

void platform_set_printer(const char*, bool) {}

int file_open(const char* name, int mode) {
    if (std::strcmp(name, "LPT1:") == 0) return printer_open();
    std::string* data = existing(name);
    if (data == nullptr) return -1;
    if (mode == kOpenAppend) return take_handle(*data, true, false, true);
    return take_handle(*data, false, mode != kOpenWrite, mode != kOpenRead);
}

int file_create(const char* name) {
    if (std::strcmp(name, "LPT1:") == 0) return printer_open();
    if (!name_ok(name)) return -1;
    std::string& data = files[name];
    data.clear();
    data.reserve(kWriteRoom);
    return take_handle(data, false, true, true);
}

int file_open_append(const char* name) {
    if (!name_ok(name)) return -1;
    return take_handle(files[name], true, false, true);
}

int file_read(int handle, void* buf, int count) {
    OpenFile* f = lookup(handle);
    if (!f || !f->can_read || count < 0) return -1;
    if (f->at >= f->data->size()) return 0;
    const size_t n = std::min(static_cast<size_t>(count), f->data->size() - f->at);
    std::memcpy(buf, f->data->data() + f->at, n);
    f->at += n;
    return static_cast<int>(n);
}

int file_write(int handle, const void* buf, int count) {
    OpenFile* f = lookup(handle);
    if (!f || !f->can_write || count < 0) return -1;
    std::string& data = *f->data;
    const char* bytes = static_cast<const char*>(buf);
    if (f->append) f->at = data.size();
    if (f->at == data.size() && count == 1) {
        data.push_back(bytes[0]);  // the usual case: a byte at the end, written in place
    } else if (f->at == data.size()) {
        data.append(bytes, static_cast<size_t>(count));
    } else {
        if (f->at > data.size()) data.resize(f->at);  // a seek past the end
        data.replace(f->at, static_cast<size_t>(count), bytes, static_cast<size_t>(count));
    }
    f->at += static_cast<size_t>(count);
    return count;
}

long file_seek(int handle, long offset, int origin) {
    OpenFile* f = lookup(handle);
    if (!f) return -1;
    const long base = origin == kSeekEnd   ? static_cast<long>(f->data->size())
                      : origin == kSeekCur ? static_cast<long>(f->at)
                                           : 0;
    if (base + offset < 0) return -1;
    f->at = static_cast<size_t>(base + offset);
    return static_cast<long>(f->at);
}

int file_close(int handle) {
    OpenFile* f = lookup(handle);
    if (!f) return -1;
    *f = OpenFile{};
    return 0;
}

int file_replace(const char* name, const void* buf, int count) {
    if (!name_ok(name) || count < 0) return -1;
    files[name].assign(static_cast<const char*>(buf), static_cast<size_t>(count));
    return 0;
}

bool file_is_open(int handle) {
    return lookup(handle) != nullptr;
}

void file_close_all() {
    for (int h = kFirstHandle; h < kHandles; ++h) file_close(h);
}

// The fuzz targets' side: a run starts with no files and gives back all it
// took.
void fuzz_files_begin() {
    file_close_all();
    files.clear();
}
void fuzz_files_end() {
    file_close_all();
    files.clear();
}
void fuzz_files_on_fail() {}

void fuzz_write_file(const char* name, const void* data, size_t size) {
    if (file_replace(name, data, static_cast<int>(size)) != 0) fuzz_fail("fuzz_write_file", name);
}

std::string fuzz_read_file(const char* name) {
    const auto it = files.find(name);  // the printer's name too
    return it == files.end() ? std::string() : it->second;
}

bool fuzz_file_exists(const char* name) {
    return existing(name) != nullptr;
}

const char* fuzz_printer_file() {
    return kPrinterName;
}
