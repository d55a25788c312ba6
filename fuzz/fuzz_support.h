// Shared pieces of the fuzz targets: a fresh program state for every input, the
// files an input makes, and the invariants that
// every step must keep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// One input's run. Its start puts everything the program keeps back to where
// a run begins: the state record, the screen and windows, the fake keyboard
// and serial line, every open file, and the files of the last input gone.
// Its end gives back what the input took (windows, queued keys, open files,
// files in memory).
struct FuzzRun {
    FuzzRun();
    ~FuzzRun();
    FuzzRun(const FuzzRun&) = delete;
    FuzzRun& operator=(const FuzzRun&) = delete;
};

// Where a target's files live, one of two (each target links one):
// fuzz_files_disk.cpp, a scratch folder of the process under the real file
// services; or fuzz_files_memory.cpp, the file services themselves in
// memory. A run's start empties them (fuzz_files_begin), its end gives back
// what the input took (fuzz_files_end); a broken invariant first goes back to
// where the crash input is to be written (fuzz_files_on_fail).
void fuzz_files_begin();
void fuzz_files_end();
void fuzz_files_on_fail();

// The file `name` of the run, written with the bytes, or read back
// whole (empty when it does not exist).
void fuzz_write_file(const char* name, const void* data, size_t size);
std::string fuzz_read_file(const char* name);
bool fuzz_file_exists(const char* name);
// The name fuzz_read_file knows the printer's output by.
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
