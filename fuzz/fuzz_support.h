// Shared pieces of the fuzz targets: a fresh program state for every input, a
// scratch folder that holds the files an input makes, and the invariants that
// every step must keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One input's run. Its start puts everything the program keeps back to where
// a run begins: the state record, the screen and windows, the fake keyboard
// and serial line, every open file; and makes the emptied scratch folder the
// current directory, where the program keeps its files. Its end gives back
// what the input took (windows, queued keys, open files) and goes back to the
// folder the fuzzer started in, where libFuzzer writes corpus files and
// crash inputs by relative path.
struct FuzzRun {
    FuzzRun();
    ~FuzzRun();
    FuzzRun(const FuzzRun&) = delete;
    FuzzRun& operator=(const FuzzRun&) = delete;
};

// The scratch folder's file `name`, written with the bytes, or read back
// whole (empty when it does not exist).
void fuzz_write_file(const char* name, const void* data, size_t size);
std::string fuzz_read_file(const char* name);
bool fuzz_file_exists(const char* name);
// Where "LPT1:" leads during a fuzz run: a file of the scratch folder.
const char* fuzz_printer_file();

// Stops the run with the message: libFuzzer reports it as a crash and keeps
// the input that caused it.
[[noreturn]] void fuzz_fail(const char* where, const char* what);
#define FUZZ_CHECK(cond, where)               \
    do {                                      \
        if (!(cond)) fuzz_fail(where, #cond); \
    } while (0)

// Cursors inside their regions and on the screen, the word length within its
// bound, the receive ring's count within 0-4096, the window stack sound.
void fuzz_check_cursors(const char* where);
// Every text field of the state ends with a NUL inside its capacity, and the
// word buffer holds one.
void fuzz_check_texts(const char* where);
// The three screen colours are PC colours.
void fuzz_check_colors(const char* where);
// All of the above.
void fuzz_check_state(const char* where);
