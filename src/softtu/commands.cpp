// The TU command set as the program sends it: ESC-letter commands with their
// arguments, single control bytes, and text.
#include <cstdlib>

#include "softtu/softtu.h"

namespace {

enum State { kText, kEsc, kBaud, kSpeed, kSelcal, kSelcalLf, kAutoCr, kArqSelcal, kArqSelcalLf };
constexpr size_t kSelcalMax = 16;

bool is_digit(uint8_t b) {
    return b >= '0' && b <= '9';
}

void act(std::vector<TuAction>& out, TuAct a, int value = 0) {
    out.push_back({a, value, {}});
}

// The two digits of ESC B name the speed: 45 is 45.45 baud, 57 is 56.9 and
// 00 is 100; others are taken as whole bauds.
int rtty_centibaud(const std::string& digits) {
    if (digits == "45") return 4545;
    if (digits == "57") return 5690;
    if (digits == "00") return 10000;
    return std::atoi(digits.c_str()) * 100;
}

void take_text(TuParser& p, uint8_t b, std::vector<TuAction>& out) {
    switch (b) {
        case 0x1B:
            p.state = kEsc;
            return;
        case 0x01:  // an ARQ call: the other station's selcal and CR LF follow
            act(out, TuAct::kArqCall);
            p.state = kArqSelcal;
            return;
        case 0x06:
            act(out, TuAct::kArqListen);
            return;
        case 0x02:
            act(out, TuAct::kTransmit);
            return;
        case 0x03:
            act(out, TuAct::kBreak);
            return;
        case 0x04:
            act(out, TuAct::kReceive);
            return;
        case 0x18:
            act(out, TuAct::kCancel);
            return;
        case 0x7F:
            act(out, TuAct::kLetters);
            return;
        default:
            act(out, TuAct::kText, b);
    }
}

bool take_esc(TuParser& p, uint8_t b, std::vector<TuAction>& out) {
    p.arg.clear();
    p.state = kText;
    switch (b) {
        case 'A':
            act(out, TuAct::kMode, static_cast<int>(TuMode::kAmtor));
            return true;
        case 'R':
            act(out, TuAct::kMode, static_cast<int>(TuMode::kRtty));
            return true;
        case 'D':
            act(out, TuAct::kMode, static_cast<int>(TuMode::kAscii));
            return true;
        case 'C':
            act(out, TuAct::kMode, static_cast<int>(TuMode::kCw));
            return true;
        case 'B':
            p.state = kBaud;
            return true;
        case 'S':
            p.state = kSpeed;
            return true;
        case 'I':
            p.state = kSelcal;
            return true;
        case 'N':
            p.state = kAutoCr;
            return true;
        default:
            return false;
    }
}

// Digits up to the letter that ends ESC B (two digits, R) or ESC S (one or
// two, C).
bool take_digits(TuParser& p, uint8_t b, size_t min_digits, uint8_t end,
                 std::vector<TuAction>& out) {
    if (is_digit(b) && p.arg.size() < 2) {
        p.arg.push_back(static_cast<char>(b));
        return true;
    }
    if (b != end || p.arg.size() < min_digits) return false;
    if (end == 'R')
        act(out, TuAct::kRttyBaud, rtty_centibaud(p.arg));
    else
        act(out, TuAct::kCwWpm, std::atoi(p.arg.c_str()));
    p.state = kText;
    return true;
}

// A selcal is taken up to its CR; a byte beyond the longest ends it unfinished.
bool take_selcal(TuParser& p, uint8_t b) {
    if (b == '\r') {
        p.state = p.state == kArqSelcal ? kArqSelcalLf : kSelcalLf;
        return true;
    }
    if (p.arg.size() == kSelcalMax) return false;
    p.arg.push_back(static_cast<char>(b));
    return true;
}

bool take_command_byte(TuParser& p, uint8_t b, std::vector<TuAction>& out) {
    switch (p.state) {
        case kEsc:
            return take_esc(p, b, out);
        case kBaud:
            return take_digits(p, b, 2, 'R', out);
        case kSpeed:
            return take_digits(p, b, 1, 'C', out);
        case kSelcal:
        case kArqSelcal:
            return take_selcal(p, b);
        case kArqSelcalLf:
            if (b != '\n') return false;
            out.push_back({TuAct::kArqSelcal, 0, p.arg});
            p.state = kText;
            return true;
        case kSelcalLf:
            if (b != '\n') return false;
            out.push_back({TuAct::kSelcal, 0, p.arg});
            p.state = kText;
            return true;
        case kAutoCr:
            if (b != '0' && b != '1') return false;
            act(out, TuAct::kAutoCr, b - '0');
            p.state = kText;
            return true;
        default:
            return false;
    }
}

// The transmitter's bytes: each acts at once wherever the parser stands, so
// that no unfinished argument can hold a break or a receive back.
bool is_key_byte(uint8_t b) {
    return b == 0x02 || b == 0x03 || b == 0x04 || b == 0x18;
}

}  // namespace

void tu_parse(TuParser& p, uint8_t byte, std::vector<TuAction>& out) {
    if (p.state != kText && !is_key_byte(byte) && take_command_byte(p, byte, out)) return;
    p.state = kText;
    p.arg.clear();
    take_text(p, byte, out);
}
