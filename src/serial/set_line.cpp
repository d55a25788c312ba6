// com_set_line: checks the line parameters against the PC UART's tables and
// keeps the divisor and line-control bits it would program. The tty backend
// turns the accepted settings into termios when it opens the port.
#include "serial/serial.h"

ComLine com_line;

namespace {

constexpr int kUartClock = 115200;  // 1.8432 MHz / 16
constexpr int kRates[] = {110, 150, 300, 600, 1200, 2400, 4800, 9600};

bool rate_known(int rate) {
    for (int r : kRates)
        if (r == rate) return true;
    return false;
}

// LCR parity bits of a parity letter (upper case only), or -1.
int parity_bits(char parity) {
    switch (parity) {
        case 'N':
            return 0x00;
        case 'O':
            return 0x08;
        case 'E':
            return 0x18;
        case 'M':
            return 0x28;
        case 'S':
            return 0x38;
        default:
            return -1;
    }
}

}  // namespace

int com_set_line(int rate, char parity, char data_bits, char stop_bits) {
    if (!rate_known(rate)) return 1;
    int lcr = parity_bits(parity);
    if (lcr < 0) return 2;
    if (data_bits < '5' || data_bits > '8') return 3;
    lcr |= data_bits - '5';
    if (stop_bits == '2')
        lcr |= 0x04;
    else if (stop_bits != '1')
        return 4;
    com_line.divisor = static_cast<uint16_t>(kUartClock / rate);
    com_line.lcr = static_cast<uint8_t>(lcr);
    com_line.rate = rate;
    return 0;
}
