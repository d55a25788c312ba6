// The software TU's command parser and transmitter key: any byte stream the
// program could send, with the radio's audio played between the bytes.
//
// Input: pairs of (byte for the TU, audio before the next byte). The audio
// byte is how many milliseconds the TU plays (0-255: a character or two of
// RTTY). A change of mode or speed builds the receivers anew, which costs
// liquid-dsp's filter design (about a tenth of a second): an input ends at
// its fifth. Whatever came before (a command half given, a
// selcal without its CR, text queued, any mode and speed), every 03 and 18
// must leave the transmitter unkeyed within one character time, the queue
// empty; 02 keys it (unless it follows a refused ARQ call, whose text must
// not go out); and the parser reports each of the four bytes as itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "softtu/arq.h"
#include "softtu/softtu.h"

namespace {

constexpr double kRate = 8000;
constexpr int kRebuildsMax = 4;

[[noreturn]] void fail(const char* what, uint8_t byte, size_t at) {
    std::fprintf(stderr, "fuzz invariant broken: %s (byte %02X at %zu)\n", what, byte, at);
    std::abort();
}
#define TU_CHECK(cond, what)               \
    do {                                   \
        if (!(cond)) fail(what, byte, at); \
    } while (0)

// The longest character of the mode in use, in seconds: a Baudot frame with
// its shift, an ASCII frame, or Morse's longest pattern with its gap (at
// most 24 dot times).
double character_seconds(const SoftTu& tu) {
    if (tu.mode == TuMode::kCw) return 24 * 1.2 / tu.cw_wpm;
    if (tu.mode == TuMode::kAscii) return 10.0 / 110;
    return 2 * 7.5 / (tu.rtty_centibaud / 100.0);
}

void play(SoftTu& tu, double seconds, std::vector<float>& audio, std::string& to_host) {
    audio.resize(static_cast<size_t>(seconds * kRate) + 1);
    softtu_speak(tu, audio.data(), audio.size(), to_host);
}

struct Tu {
    SoftTu tu;
    Tu() { softtu_init(tu, kRate); }
    ~Tu() { softtu_free(tu); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Tu t;
    std::vector<float> audio;
    std::string to_host;
    std::vector<TuAction> actions;
    TuParser parser;
    int rebuilds = 0;
    for (size_t at = 0; at + 1 < size; at += 2) {
        const uint8_t byte = data[at];
        actions.clear();
        tu_parse(parser, byte, actions);
        for (const TuAction& a : actions)
            if (a.act == TuAct::kMode || a.act == TuAct::kRttyBaud) ++rebuilds;
        if (rebuilds > kRebuildsMax) break;
        const bool key_byte = byte == 0x02 || byte == 0x03 || byte == 0x04 || byte == 0x18;
        if (key_byte) {
            TU_CHECK(!actions.empty(), "a key byte gives an action");
            const TuAct a = actions.back().act;
            TU_CHECK(byte != 0x02 || a == TuAct::kTransmit, "02 is transmit");
            TU_CHECK(byte != 0x03 || a == TuAct::kBreak, "03 is break");
            TU_CHECK(byte != 0x04 || a == TuAct::kReceive, "04 is receive");
            TU_CHECK(byte != 0x18 || a == TuAct::kCancel, "18 is cancel");
        }

        to_host.clear();
        // An ARQ call or link takes these bytes as the link's (the turn
        // asked for, the queue dropped, the link standing).
        const bool in_call = arq_tu_active(t.tu);
        const bool link_stands = in_call && t.tu.arq->link.state != ArqState::kCalling;
        softtu_take(t.tu, &byte, 1, to_host);
        if (byte == 0x02 && !in_call)
            TU_CHECK(t.tu.keyed || t.tu.arq_refused, "02 keys the transmitter");
        if ((byte == 0x03 || byte == 0x18) && !link_stands) {
            play(t.tu, character_seconds(t.tu), audio, to_host);
            TU_CHECK(!t.tu.keyed, "03 and 18 unkey within one character time");
            TU_CHECK(t.tu.queue.empty(), "03 and 18 empty the queue");
            TU_CHECK(to_host.empty(), "nothing goes out after 03 and 18");
        }
        const size_t blocks = data[at + 1];
        if (blocks > 0) play(t.tu, static_cast<double>(blocks) / 1000, audio, to_host);
    }
    return 0;
}
