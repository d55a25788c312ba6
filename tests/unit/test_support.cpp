/*
 * Puts the program and the working directory back to a known start before each test, and gives
 * tests access to the screen, cursor and files. The screen and cursor helpers turn the 1-based
 * positions of the tests into the 0-based ones below them.
 */
#include "test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/platform.h"
#include "screen/screen.h"

void reset_all() {
    fake_system_reset();
    // One scratch directory per test; the previous one goes when the next
    // test starts, the last one when the run ends.
    static std::filesystem::path dir;
    static bool cleanup_registered = false;
    if (!cleanup_registered) {
        // `dir` is constructed before this handler is registered, so at exit the handler runs
        // before `dir` is destroyed.
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
        cleanup_registered = true;
    }
    std::error_code ec;
    // Steps out of the old scratch directory before deleting it. The process id in the new name
    // keeps test programs running at the same time apart.
    std::filesystem::current_path(std::filesystem::temp_directory_path());
    if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    dir = std::filesystem::temp_directory_path() / ("qsobench-unit-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir, ec);
    std::filesystem::create_directories(dir);
    std::filesystem::current_path(dir);
}

std::string screen_text(int row, int from, int to) {
    std::string s;
    for (int c = from; c <= to; ++c) s += static_cast<char>(video_char_at(row - 1, c - 1));
    return s;
}

uint8_t screen_char(int row, int col) {
    return video_char_at(row - 1, col - 1);
}
uint8_t screen_attr(int row, int col) {
    return video_attr_at(row - 1, col - 1);
}

std::string file_bytes(const char* name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const char* name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

int cursor_row() {
    int r, c;
    bios_get_cursor(r, c);
    return r + 1;
}

int cursor_col() {
    int r, c;
    bios_get_cursor(r, c);
    return c + 1;
}

FileSizeLimit::FileSizeLimit(rlim_t bytes) {
    struct sigaction ignore {};
    // Without this, a write past the limit would end the process instead of failing with an error.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old_action_);
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limited = saved_;
    // Only the soft limit is lowered; the hard one stays, so the destructor may raise it again
    // without privileges.
    limited.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limited);
}

FileSizeLimit::~FileSizeLimit() {
    // Undone in reverse order: the signal stays ignored until the limit is lifted.
    setrlimit(RLIMIT_FSIZE, &saved_);
    sigaction(SIGXFSZ, &old_action_, nullptr);
}
