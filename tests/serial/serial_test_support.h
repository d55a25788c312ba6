// Shared pieces of the serial tests: a pseudo-terminal to stand for the port,
// and scratch folders (for the lock files) that go when the process ends.
#pragma once

#include <string>

namespace serial_test {

struct Pty {
    int master = -1;
    std::string slave;
};

// A new pseudo-terminal; its master non-blocking. Records a failure when none
// can be had.
Pty open_pty();

// A fresh folder for each call, under one per process that goes when the
// process ends (the children of death tests end by exit(), without TearDown).
// "" when none can be made.
std::string scratch_folder();

// A driver as a test starts with it: the ring empty, the line at 110 8N1 and
// its lock files in a new scratch folder, which is returned ("" with a failure
// recorded when there is none).
std::string fresh_driver();

// The UUCP lock file's name for a device: /dev/pts/3 -> LCK..pts_3.
std::string lock_name_of(const std::string& device);

}  // namespace serial_test
