#include "fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/core.h"
#include "host/fake/fake_host.h"
#include "host/fake/fake_serial.h"
#include "pc/pc.h"
#include "platform/platform.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "support/system_reset.h"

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

template <size_t N>
bool nul_inside(const char (&field)[N]) {
    return std::memchr(field, 0, N) != nullptr;
}

}  // namespace

[[noreturn]] void fuzz_fail(const char* where, const char* what) {
    std::fprintf(stderr, "fuzz invariant broken after %s: %s\n", where, what);
    std::fprintf(stderr, "  tx %d,%d rx %d,%d word_len %d ring %d colours %d/%d/%d windows %d\n",
                 ts.tx_row, ts.tx_col, ts.rx_row, ts.rx_col, ts.prof.word_len, com_rx_count(),
                 ts.prof.rx_color, ts.prof.status_color, ts.prof.tx_color, win_count);
    std::error_code ec;
    if (!start_dir.empty()) fs::current_path(start_dir, ec);  // the crash input goes there
    std::abort();
}

FuzzRun::FuzzRun() {
    if (base_dir.empty()) scratch_create();
    fake_system_reset();
    scratch_empty();
}

// The end gives back what the input took (window buffers, queued keys, open
// files): libFuzzer runs an input again, looking for a leak, whenever it
// ended with more allocations than releases.
FuzzRun::~FuzzRun() {
    fake_system_reset();
    std::error_code ec;
    fs::current_path(start_dir, ec);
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

void fuzz_check_cursors(const char* where) {
    FUZZ_CHECK(ts.tx_row >= kTxTop && ts.tx_row <= kTxBottom, where);
    FUZZ_CHECK(ts.tx_col >= 1 && ts.tx_col <= 80, where);
    FUZZ_CHECK(ts.rx_row >= kRxTop && ts.rx_row <= kRxBottom, where);
    FUZZ_CHECK(ts.rx_col >= 1 && ts.rx_col <= 80, where);
    FUZZ_CHECK(ts.prof.word_len >= 0 && ts.prof.word_len <= kWordMax, where);
    FUZZ_CHECK(com_rx_count() >= 0 && com_rx_count() <= kRxRingSize, where);
    int row = 0, col = 0;
    bios_get_cursor(row, col);
    FUZZ_CHECK(row >= 0 && row < kScreenRows && col >= 0 && col < kScreenCols, where);
    FUZZ_CHECK(win_count >= 0 && win_count <= kWinSlots, where);
    FUZZ_CHECK((win_count == 0) == (win_current == -1), where);
}

void fuzz_check_texts(const char* where) {
    const ProfileRecord& p = ts.prof;
    FUZZ_CHECK(nul_inside(p.my_selcal), where);
    FUZZ_CHECK(nul_inside(p.my_call), where);
    FUZZ_CHECK(nul_inside(p.my_qth), where);
    FUZZ_CHECK(nul_inside(p.my_name), where);
    FUZZ_CHECK(nul_inside(p.time_text), where);
    FUZZ_CHECK(nul_inside(p.date_text), where);
    FUZZ_CHECK(nul_inside(p.his_selcal), where);
    FUZZ_CHECK(nul_inside(p.his_call), where);
    FUZZ_CHECK(nul_inside(ts.cw_wpm_text), where);
    FUZZ_CHECK(nul_inside(ts.capture_name), where);
    FUZZ_CHECK(nul_inside(ts.txfile_name), where);
    FUZZ_CHECK(nul_inside(ts.cmd_rtty_baud), where);
    FUZZ_CHECK(nul_inside(ts.rtty_baud_text), where);
    FUZZ_CHECK(nul_inside(ts.input_buf), where);
    FUZZ_CHECK(nul_inside(ts.cmd_amtor), where);
    FUZZ_CHECK(nul_inside(ts.crlf), where);
    FUZZ_CHECK(nul_inside(ts.cmd_rtty), where);
    FUZZ_CHECK(nul_inside(ts.cmd_cw), where);
    FUZZ_CHECK(nul_inside(ts.cmd_ascii), where);
    FUZZ_CHECK(nul_inside(ts.cmd_cw_speed), where);
    FUZZ_CHECK(nul_inside(ts.word_buf), where);
    FUZZ_CHECK(nul_inside(ts.log_band), where);
    FUZZ_CHECK(nul_inside(ts.log_rst), where);
}

void fuzz_check_colors(const char* where) {
    FUZZ_CHECK(ts.prof.rx_color >= 0 && ts.prof.rx_color <= 15, where);
    FUZZ_CHECK(ts.prof.status_color >= 0 && ts.prof.status_color <= 7, where);
    FUZZ_CHECK(ts.prof.tx_color >= 0 && ts.prof.tx_color <= 7, where);
}

void fuzz_check_state(const char* where) {
    fuzz_check_cursors(where);
    fuzz_check_texts(where);
    fuzz_check_colors(where);
}
