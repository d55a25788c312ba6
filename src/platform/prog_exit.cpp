// The program's one way to end: every file, the serial port and the terminal
// are given back before the process goes.
#include "host/host.h"
#include "platform/platform.h"
#include "serial/serial.h"

[[noreturn]] void prog_exit(int status) {
    file_close_all();
    com_remove();
    host_close();
    host_exit(status);
}
