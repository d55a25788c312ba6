// A short pause with the screen shown, for the explode effect of the windows.
// The serial port is served meanwhile, as in every wait.
#include "host/host.h"
#include "pc/pc.h"
#include "serial/serial.h"

void host_pause_ms(int ms) {
    host_refresh();
    const int64_t end = host_monotonic_ms() + ms;
    // In steps, so a request to end the program is not kept waiting.
    for (int64_t left = ms; left > 0 && host_quit_signal() == 0; left = end - host_monotonic_ms())
        com_wait(left < 5 ? static_cast<int>(left) : 5);
}
