// The fuzz targets' files on disk: a scratch folder of the process, emptied
// for every input and made the current directory, where the program keeps
// its files through the real file services.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

// The folder the inputs work in. It sits a few levels below the process's own
// base folder, so that a file name of up to 13 characters climbing with "../"
// still lands inside the base.
fs::path start_dir;  // where the fuzzer was started
fs::path base_dir;
fs::path work_dir;
std::string printer_file;

// The folders from the work folder up to the base, each kept open for the
// whole process: emptying them rereads an open listing instead of opening the
// folder again, which costs an allocation of a listing buffer per folder and
// input and, under AddressSanitizer, most of a short input's time.
struct ScratchLevel {
    fs::path path;
    DIR* dir;
    std::string keep;  // the entry that leads down to the work folder ("" in it)
};
std::vector<ScratchLevel> scratch_levels;

void scratch_levels_open() {
    std::string keep;
    for (fs::path level = work_dir;; level = level.parent_path()) {
        DIR* d = ::opendir(level.c_str());
        if (d == nullptr) fuzz_fail("FuzzRun", "opendir of the scratch folder failed");
        scratch_levels.push_back({level, d, keep});
        if (level == base_dir) break;
        keep = level.filename().string();
    }
}

void scratch_create() {
    start_dir = fs::current_path();
    std::string tmpl = (fs::temp_directory_path() / "qsobench-fuzz-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) fuzz_fail("FuzzRun", "mkdtemp failed");
    base_dir = tmpl;
    work_dir = base_dir / "a" / "b" / "c" / "d" / "e";
    fs::create_directories(work_dir);
    std::atexit([] {
        for (const ScratchLevel& level : scratch_levels) ::closedir(level.dir);
        scratch_levels.clear();
        std::error_code ec;
        fs::current_path(start_dir, ec);
        fs::remove_all(base_dir, ec);
    });
    // Printer echo goes to a file of the base folder, so that "LPT1:" never
    // reaches a real device.
    printer_file = (base_dir / "PRINTER.OUT").string();
    platform_set_printer(printer_file.c_str(), true);
    scratch_levels_open();
}

// Removes every entry of one level but the way down; a folder an input made
// goes with all it holds.
void scratch_level_empty(const ScratchLevel& level) {
    ::rewinddir(level.dir);
    const int dfd = ::dirfd(level.dir);
    while (const dirent* e = ::readdir(level.dir)) {
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0 || level.keep == name)
            continue;
        if (::unlinkat(dfd, name, 0) == 0) continue;
        std::error_code ec;
        fs::remove_all(level.path / name, ec);
    }
}

// Empties the whole base folder but the path down to the work folder.
void scratch_empty() {
    if (::chdir(work_dir.c_str()) != 0) fuzz_fail("FuzzRun", "chdir to the work folder failed");
    for (const ScratchLevel& level : scratch_levels) scratch_level_empty(level);
}

}  // namespace

void fuzz_files_begin() {
    if (base_dir.empty()) scratch_create();
    scratch_empty();
}

void fuzz_files_end() {
    std::error_code ec;
    fs::current_path(start_dir, ec);
}

// The crash input goes to the folder the fuzzer was started in.
void fuzz_files_on_fail() {
    std::error_code ec;
    if (!start_dir.empty()) fs::current_path(start_dir, ec);
}

// Plain system calls: a stream's buffer would be one more allocation per
// input.
void fuzz_write_file(const char* name, const void* data, size_t size) {
    const int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const bool ok = fd >= 0 && ::write(fd, data, size) == static_cast<ssize_t>(size);
    if (fd >= 0) ::close(fd);
    if (!ok) fuzz_fail("fuzz_write_file", name);
}

std::string fuzz_read_file(const char* name) {
    std::string out;
    const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return out;
    char buf[8192];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    ::close(fd);
    return out;
}

const char* fuzz_printer_file() {
    return printer_file.c_str();
}

bool fuzz_file_exists(const char* name) {
    std::error_code ec;
    return fs::exists(name, ec);
}
