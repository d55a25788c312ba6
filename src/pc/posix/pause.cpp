// A short pause with the screen shown, for the explode effect of the windows.
// The serial port is served meanwhile, as in every wait.
#include <poll.h>

#include "pc/pc.h"
#include "serial/serial.h"

void host_pause_ms(int ms) {
    host_refresh();
    const int64_t end = host_monotonic_ms() + ms;
    // In steps, so a request to end the program is not kept waiting.
    for (int64_t left = ms; left > 0 && host_quit_signal() == 0; left = end - host_monotonic_ms()) {
        pollfd p{com_wait_fd(), POLLIN, 0};
        int step = left < 5 ? static_cast<int>(left) : 5;
        const int retry = com_wait_timeout_ms();
        if (retry >= 0 && retry < step) step = retry;
        const int ready = poll(&p, 1, step);  // a negative fd is only a sleep
        com_service(ready > 0 ? p.revents : 0);
    }
}
