// Shared fixture of the unit tests: a fresh program state, a fresh screen, a
// scripted keyboard and a recorded serial line, in a scratch directory.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdint>
#include <string>

#include "core/core.h"
#include "host/fake/fake_host.h"
#include "host/fake/fake_serial.h"
#include "pc/pc.h"
#include "support/system_reset.h"

// Resets everything the program keeps, and moves into a new empty directory.
void reset_all();

// Text of screen row `row` (1-based), columns from..to (1-based, inclusive),
// as CP437 bytes.
std::string screen_text(int row, int from = 1, int to = 80);
uint8_t screen_char(int row, int col);
uint8_t screen_attr(int row, int col);
// A file's bytes ("" when it is missing), and a file made of the given bytes.
std::string file_bytes(const char* name);
void write_bytes(const char* name, const std::string& bytes);

// The cursor, 1-based.
int cursor_row();
int cursor_col();

// While it lives, a file may grow to `bytes` and no further: a write beyond
// fails (EFBIG, SIGXFSZ ignored) as on a full disk.
class FileSizeLimit {
   public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

   private:
    rlimit saved_{};
    struct sigaction old_action_ {};
};

class SystemTest : public ::testing::Test {
   protected:
    void SetUp() override { reset_all(); }
};
