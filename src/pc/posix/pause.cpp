// A short pause with the screen shown, for the explode effect of the windows.
#include <time.h>

#include "pc/pc.h"

void host_pause_ms(int ms) {
    host_refresh();
    // In steps, so a request to end the program is not kept waiting.
    for (int left = ms; left > 0 && host_quit_signal() == 0; left -= 5) {
        int step = left < 5 ? left : 5;
        timespec ts{0, step * 1000000L};
        nanosleep(&ts, nullptr);
    }
}
