// The program's one way to end: every file, the serial port and the terminal
// are given back before the process goes; what a file still holds back (the
// session log's unfinished lines) is written first.
#include "host/host.h"
#include "platform/platform.h"
#include "serial/serial.h"

namespace {
void (*before_close)() = nullptr;
}  // namespace

void prog_exit_first(void (*fn)()) {
    before_close = fn;
}

[[noreturn]] void prog_exit(int status) {
    if (before_close) before_close();
    file_close_all();
    com_remove();
    host_close();
    host_exit(status);
}
