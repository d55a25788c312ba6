// The software TU: the TU's command set and its RTTY, ASCII and CW modems,
// pure code with no host in it: command bytes and received audio samples in,
// text for the program and audio for the radio out. The sound card, the WAV
// files and the transmitter keying are the host's (softtu/host/).
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

// ---- The command set ---------------------------------------------------

enum class TuMode : uint8_t { kRtty, kAscii, kCw, kAmtor };

enum class TuAct : uint8_t {
    kText,       // value: a byte to send
    kMode,       // value: a TuMode
    kRttyBaud,   // value: the speed in hundredths of a baud
    kCwWpm,      // value: words a minute
    kAutoCr,     // value: 1 on, 0 off
    kSelcal,     // text: the selcal
    kTransmit,   // 02
    kReceive,    // 04
    kBreak,      // 03
    kCancel,     // 18
    kLetters,    // 7F
    kArqCall,    // 01: an ARQ call begins
    kArqSelcal,  // text: the called selcal, at the CR LF after 01
    kArqListen,  // 06
};

struct TuAction {
    TuAct act;
    int value = 0;
    std::string text;
};

struct TuParser {
    int state = 0;
    std::string arg;
};

// One byte from the program; appends what it does. A byte that does not fit
// the command under way ends the command and is taken on its own; so does
// each of 02, 03, 04 and 18, in every state (the unfinished argument is
// dropped). A selcal (ESC I, or 01 for an ARQ call) is up to 16 bytes and CR.
void tu_parse(TuParser& p, uint8_t byte, std::vector<TuAction>& out);

// ---- ITA2 Baudot ---------------------------------------------------------

constexpr uint8_t kBaudotLetters = 0x1F;
constexpr uint8_t kBaudotFigures = 0x1B;

struct BaudotTx {
    bool figures = false;
    bool known = false;  // nothing sent yet: the far end's shift is unknown
};
struct BaudotRx {
    bool figures = false;
};

// The codes for one character (shifts included); nothing for a character
// Baudot cannot carry. After a space the far end is taken to be in letters.
void baudot_encode(BaudotTx& tx, uint8_t ch, std::vector<uint8_t>& codes);
// The character for one received code, or -1 for a shift or an unused code.
// A space unshifts to letters.
int baudot_decode(BaudotRx& rx, uint8_t code);
// The two rows, indexed by code; 0 where a code carries nothing in that row.
extern const char kBaudotLetterRow[33];
extern const char kBaudotFigureRow[33];

// ---- The AMTOR code ---------------------------------------------------------
//
// Seven units a character, unit 1 first; a word here holds unit 1 in bit 0,
// B as 1. The 35 words with four B units are the code (the ITA2 characters
// with their letters and figures rows, and the service signals); every other
// word is mutilated. Shifts are sent and taken explicitly: a space does not
// unshift. In AMTOR the TU's bytes 07 and 27 are exchanged against the RTTY
// rows (the program exchanges them back), so that an apostrophe typed goes
// out on ITA2's apostrophe position and ITA2's bell comes in as 27.

constexpr uint8_t kAmtorAlpha = 0x0F;    // phasing signal 1; idle in FEC's RX slots
constexpr uint8_t kAmtorBeta = 0x33;     // idle signal in ARQ
constexpr uint8_t kAmtorRq = 0x66;       // phasing signal 2, and the ARQ repeat request
constexpr uint8_t kAmtorLetters = 0x5A;  // letters shift
constexpr uint8_t kAmtorFigures = 0x36;  // figures shift
constexpr uint8_t kAmtorCs1 = 0x65;      // ARQ control signals
constexpr uint8_t kAmtorCs2 = 0x6A;
constexpr uint8_t kAmtorCs3 = 0x59;
constexpr uint8_t kAmtorWords = 35;
// The 35 valid words, the 32 ITA2 codes first (index = ITA2 code), then
// alpha, beta, RQ.
extern const uint8_t kAmtorWord[kAmtorWords];

// Four B units among the seven.
bool amtor_valid(uint8_t word);
// The word with every unit turned over: selective FEC's inverted ratio.
uint8_t amtor_invert(uint8_t word);
// The ITA2 code a valid word carries, or -1 for alpha, beta, RQ or a
// mutilated word.
int amtor_ita2(uint8_t word);

struct AmtorTx {
    bool figures = false;
    bool known = false;  // nothing sent yet: the far end's shift is unknown
};
struct AmtorRx {
    bool figures = false;
};
// The words for one character from the program (its shift first when the
// row changes, or for the first character); nothing for a character the
// code cannot carry.
void amtor_encode(AmtorTx& tx, uint8_t ch, std::vector<uint8_t>& words);
// The byte for the program for one received word, or -1 for a shift, a
// service signal or a mutilated word.
int amtor_decode(AmtorRx& rx, uint8_t word);

// ---- FSK (RTTY and ASCII) -------------------------------------------------

struct FskParams {
    double rate = 48000;  // samples a second
    double baud = 45.45;
    int data_bits = 5;
    double stop_bits = 1.5;
    double mark_hz = 2125;
    double space_hz = 2295;
};
FskParams fsk_rtty(double rate, double baud);
// ASCII: 110 baud, 1 start, 8 data (7-bit code, the 8th bit 0), 1 stop.
FskParams fsk_ascii(double rate);

struct FskTx {
    FskParams p;
    double phase = 0;
    double clock = 0;  // samples owed to the bit clock (fraction)
};
// One character frame: start (space), data least significant bit first,
// stop (mark).
void fsk_tx_frame(FskTx& tx, uint32_t code, std::vector<float>& out);
// Mark tone for the given number of bit times.
void fsk_tx_idle(FskTx& tx, double bits, std::vector<float>& out);
// Mark or space for the given number of bit times.
void fsk_tx_tone(FskTx& tx, bool mark, double bits, std::vector<float>& out);

struct FskRx;
FskRx* fsk_rx_create(const FskParams& p);
void fsk_rx_destroy(FskRx* rx);
// Appends the data bits of every character frame found in the samples.
void fsk_rx_process(FskRx* rx, const float* x, size_t n, std::vector<uint32_t>& codes);
// The tone offset being tracked, in Hz.
double fsk_rx_offset_hz(const FskRx* rx);

// ---- The AMTOR modem ---------------------------------------------------------
//
// 100 baud FSK on the TU's tones (mark 2125 Hz, space 2295 Hz), seven units a
// character, unit 1 first. B, the higher emitted radio frequency, is on the
// lower audio tone (mark) as the radio sends this TU's tones inverted in LSB;
// `b_high` puts it on the higher audio tone (USB, or a peer that sends it
// there). The transmitter is an FskTx with fsk_amtor's parameters.

FskParams fsk_amtor(double rate);
// The seven units of a word, continuous in phase with what went before.
void amtor_tx_word(FskTx& tx, bool b_high, uint8_t word, std::vector<float>& out);

// One unit heard: its soft value (> 0 for B; about +-1 for a clean unit at
// the signal's usual strength, near 0 where the unit is lost in noise or a
// fade) and when it ended, in seconds of audio since the receiver started.
struct AmtorUnit {
    float soft;
    double end_s;
};

// The demodulator: non-coherent matched filters for the two tones, the unit
// clock recovered from the signal (it follows a sender up to about 1 % off
// 100 baud). It knows nothing of characters: the FEC, listen and ARQ layers
// frame the units themselves.
struct AmtorDemod;
AmtorDemod* amtor_demod_create(double rate, bool b_high);
void amtor_demod_destroy(AmtorDemod* d);
void amtor_demod_process(AmtorDemod* d, const float* x, size_t n, std::vector<AmtorUnit>& units);

// Seven soft values taken as one character: the word their signs give, the
// valid word that fits them best (the largest correlation), and how clearly
// it does (its lead over the next best, over the sum of the magnitudes: 0
// for a tie, 4/7 for seven clear units).
struct AmtorSoftWord {
    uint8_t hard;
    uint8_t best;
    float margin;
};
AmtorSoftWord amtor_soft_word(const float* soft);
// The same among the `n` words of a smaller set (as the control signals).
AmtorSoftWord amtor_soft_pick(const float* soft, const uint8_t* words, size_t n);

// ---- AMTOR FEC (mode B) and selective FEC ----------------------------------
//
// 70 ms slots alternate DX and RX; each character goes out in a DX slot and
// again in the RX slot five slots later. Before the text: phasing pairs (RQ
// in DX, alpha in RX); while the operator is silent: phasing pairs again, so
// the rhythm goes on and a receiver keeps its lock; at the end: three alpha
// in DX slots. Selective FEC sends the called selcal's four letters and all
// the text with every unit turned over (three B, four Y); phasing and the
// end are as in FEC.

constexpr int kAmtorFecPhasing = 24;  // pairs before the text: 3.4 s
constexpr int kAmtorFecEndAlphas = 3;
// Printed for a character of which both copies were lost.
constexpr char kAmtorErrorSymbol = '_';

struct AmtorFecTx {
    int phasing = kAmtorFecPhasing;  // phasing pairs still to send first
    int end = -1;                    // alphas still to send at the end; -1: not ending
    bool rx_slot = false;            // the next slot is an RX slot
    std::string call;                // the selcal called (selective FEC), or empty
    std::deque<uint8_t> words;       // DX words of the character under way
    uint8_t repeats[2] = {kAmtorAlpha, kAmtorAlpha};  // RX words of the two symbols before
    uint8_t pending_repeat = kAmtorAlpha;             // RX word of the symbol under way
    AmtorTx code;
};
// An emission begins (phasing first); `call`: four letters for selective FEC.
void amtor_fec_tx_start(AmtorFecTx& tx, const std::string& call);
// The word for the next slot, a character taken from `queue` when a DX slot
// needs one (its echo appended to `echo`); with `ending`, once the queue is
// out the end follows. -1 once the emission is over.
int amtor_fec_tx_slot(AmtorFecTx& tx, std::deque<uint8_t>& queue, bool ending, std::string& echo);

// The receiver: finds the slots in the units (which of 14 unit phases is
// the end of an RX slot) from the agreement of each pair of copies and the
// phasing pairs, so it locks with or without phasing; decides each
// character from the soft values of both copies together; ends at the
// end-of-emission alphas or when the pairs stop agreeing. Selective FEC to
// `selcal` is printed, to any other selcal not.
struct AmtorFecRx;
AmtorFecRx* amtor_fec_rx_create();
void amtor_fec_rx_destroy(AmtorFecRx* rx);
void amtor_fec_rx_units(AmtorFecRx* rx, const std::vector<AmtorUnit>& units,
                        const std::string& selcal, std::string& text);
bool amtor_fec_rx_locked(const AmtorFecRx* rx);
// The letters shift, as a received LTRS would.
void amtor_fec_rx_letters(AmtorFecRx* rx);

// ---- AMTOR listening (mode L) --------------------------------------------------
//
// Reading an ARQ contact between two other stations: blocks of three valid
// words every 450 ms (the receiver locks on the unit phase where they end,
// and follows it when the other station takes over), the control signal of
// the receiving station looked for in the gap after each block. A block is
// printed once: when the control signal after it differs from the one
// before (the block was taken), or, where a control signal was not heard,
// when it differs from the block before. Service blocks (RQ, alpha, the
// call) print nothing; the shifts run on from block to block.
struct AmtorListen;
AmtorListen* amtor_listen_create();
void amtor_listen_destroy(AmtorListen* l);
void amtor_listen_units(AmtorListen* l, const std::vector<AmtorUnit>& units, std::string& text);
bool amtor_listen_locked(const AmtorListen* l);
void amtor_listen_letters(AmtorListen* l);

// ---- CW ------------------------------------------------------------------

struct CwTx {
    double rate = 48000;
    double wpm = 20;
    // Below wpm: letters and words spaced as at this speed, the elements at
    // wpm (Farnsworth timing); 0 or at least wpm: spaced as the elements.
    double spacing_wpm = 0;
    double tone_hz = 700;
    double phase = 0;
    double clock = 0;
    bool gap_owed = false;  // a letter gap before the next character
};
// The keyed tone for one character followed by its letter gap; a space is a
// word gap. Shaped with raised-cosine edges.
void cw_tx_char(CwTx& tx, uint8_t ch, std::vector<float>& out);
// The Morse pattern of a character ('.' and '-'), empty when it has none.
const char* cw_pattern(uint8_t ch);

struct CwRx;
CwRx* cw_rx_create(double rate, double wpm, double tone_hz = 700);
void cw_rx_destroy(CwRx* rx);
void cw_rx_process(CwRx* rx, const float* x, size_t n, std::string& text);
double cw_rx_wpm(const CwRx* rx);
double cw_rx_tone_hz(const CwRx* rx);

// ---- WAV files -------------------------------------------------------------

// A WAV file read as it comes, a piece at a time: PCM (8, 16, 24 or 32 bit
// integer) or 32-bit float, any channel count (the first channel is taken).
// Readers fetch wav_in_need bytes at most, so that nothing past what the
// parser asks for is ever read (or held) at once.
struct WavIn {
    int state = 0;
    std::string held;   // a part of a header item or a sample frame
    uint64_t left = 0;  // bytes of the current chunk still to come
    uint16_t tag = 0, channels = 0, bits = 0;
    uint32_t rate = 0;  // samples a second
};
// Takes the next bytes of the file; appends the samples among them, in
// [-1, 1]. False, with `error`, for a file this does not read.
bool wav_in_take(WavIn& w, const char* bytes, size_t n, std::vector<float>& samples,
                 std::string& error);
// True once the header has been read: the rate is known, samples follow.
bool wav_in_ready(const WavIn& w);
// How many bytes the parser takes next (0 once the samples have ended).
uint64_t wav_in_need(const WavIn& w);
// Bytes a frame (all channels of one sample) takes; known once ready.
size_t wav_in_frame_bytes(const WavIn& w);
// For a file that has ended: false, with `error`, when it ended before its
// samples began.
bool wav_in_end(const WavIn& w, std::string& error);

// A WAV file read from disk in blocks.
struct WavFile {
    std::FILE* f = nullptr;
    std::string path;
    WavIn in;
};
// Opens the file and reads its header: the rate is in w.in.rate.
bool wav_file_open(WavFile& w, const std::string& path, std::string& error);
// Appends up to `frames` samples; fewer only where the samples end.
bool wav_file_read(WavFile& w, size_t frames, std::vector<float>& samples, std::string& error);
void wav_file_close(WavFile& w);

// The sample rates the software TU's receivers are built for: false, with a
// line saying so, for a recording at any other.
constexpr double kTuMinRate = 8000, kTuMaxRate = 192000;
bool wav_rate_ok(double rate, std::string& error);

// Reads a whole file into samples.
bool wav_read(const std::string& path, std::vector<float>& samples, double& rate,
              std::string& error);
// A 16-bit mono WAV file written in blocks; its header is made true when it
// is closed. A write past kWavMaxFrames is refused.
struct WavOut {
    std::FILE* f = nullptr;
    std::string path;
    double rate = 0;
    uint32_t frames = 0;
};
bool wav_out_open(WavOut& w, const std::string& path, double rate, std::string& error);
bool wav_out_write(WavOut& w, const float* x, size_t n, std::string& error);
bool wav_out_close(WavOut& w, std::string& error);
// Writes a whole file of 16-bit mono PCM.
bool wav_write(const std::string& path, const std::vector<float>& samples, double rate,
               std::string& error);
// The most frames a 16-bit mono file can hold: the RIFF chunk's size field
// (32 bits) counts the 36 bytes of header after it and the samples.
constexpr uint32_t kWavMaxFrames = (UINT32_MAX - 36) / 2;
// The 44-byte header of a 16-bit mono file of `frames` samples (at most
// kWavMaxFrames).
std::string wav_header(double rate, uint32_t frames);
// Samples as 16-bit little-endian PCM, clipped.
void wav_pcm16(const float* x, size_t n, std::string& out);

// ---- Shared by the receivers ----------------------------------------------

// The audio mixed down about centre_hz and resampled from rate to out_rate.
struct Baseband;
Baseband* baseband_create(double rate, double centre_hz, double out_rate);
void baseband_destroy(Baseband* b);
constexpr int kBasebandMaxOut = 8;  // samples one audio sample can yield
// One audio sample in; returns how many baseband samples it put in out.
unsigned baseband_take(Baseband* b, float x, std::complex<float>* out);

// x turned down by hz (at `rate` samples a second), the phase carried on.
std::complex<float> tone_mix(double& phase, double hz, double rate, std::complex<float> x);

// An averaged power spectrum (linear, zero frequency in the middle bin),
// looked at every `every` samples pushed.
struct Spectrum;
Spectrum* spectrum_create(int nfft, float alpha, int every);
void spectrum_destroy(Spectrum* s);
// True once `every` samples have come since the last look: time to look.
bool spectrum_push(Spectrum* s, std::complex<float> x);
// Takes the stretch heard since the last call into the average.
const std::vector<float>& spectrum_update(Spectrum* s);
// The median bin: the noise floor.
float spectrum_floor(const std::vector<float>& psd);

// The front end of the FSK and CW receivers for a block of audio: each sample
// mixed down and resampled, and each baseband sample pushed into the tone
// finder's spectrum (look() when it is time to look at it) and then handed
// to take().
template <class Look, class Take>
void baseband_run(Baseband* b, Spectrum* s, const float* x, size_t n, Look look, Take take) {
    std::complex<float> out[kBasebandMaxOut];
    for (size_t i = 0; i < n; ++i) {
        const unsigned produced = baseband_take(b, x[i], out);
        for (unsigned k = 0; k < produced; ++k) {
            if (spectrum_push(s, out[k])) look();
            take(out[k]);
        }
    }
}

// ---- The software TU -----------------------------------------------------

struct ArqStation;  // softtu/arq.h

constexpr int kTuLineWidth = 72;  // AUTO C/R: a CR LF once a line is this long
// The PTT lead time: the default suits a transceiver's relay and PA switching
// (typically 10 to 20 ms); the most ARQ's answer gap can give it.
constexpr double kTuPttLeadMs = 20;
constexpr double kTuPttLeadMaxMs = 60;

struct SoftTu {
    double rate = 48000;
    TuParser parser;
    TuMode mode = TuMode::kRtty;
    int rtty_centibaud = 4545;
    int cw_wpm = 20;
    bool auto_cr = false;
    std::string selcal;
    bool keyed = false;
    bool unkey_when_done = false;
    // The transmitter is keyed this long before the first sample goes out:
    // the radio's own switching to transmit, and the key's.
    double ptt_lead_ms = kTuPttLeadMs;
    size_t lead_left = 0;       // samples of that still to wait, in silence
    std::deque<uint8_t> queue;  // text waiting to be sent
    int line_col = 0;
    BaudotTx baudot_tx;
    BaudotRx baudot_rx;
    FskTx fsk_tx;
    CwTx cw_tx;
    FskRx* fsk_rx = nullptr;
    CwRx* cw_rx = nullptr;
    // AMTOR
    bool amtor_b_high = false;  // B on the higher audio tone (see the AMTOR modem)
    bool amtor_listen = false;  // 06: reading ARQ traffic instead of FEC
    bool arq_refused = false;   // an ARQ call was refused: its text is dropped
    std::string fec_call;       // four letters: 02 sends selective FEC to them
    AmtorFecTx fec_tx;
    AmtorDemod* amtor_demod = nullptr;
    AmtorFecRx* fec_rx = nullptr;
    AmtorListen* listen = nullptr;
    ArqStation* arq = nullptr;    // the ARQ link, standing by in AMTOR mode
    std::vector<float> tx_audio;  // modulated, not yet played
    size_t tx_pos = 0;
};

void softtu_init(SoftTu& tu, double rate);
void softtu_free(SoftTu& tu);
// Bytes from the program; what the TU says back goes to `to_host`.
void softtu_take(SoftTu& tu, const uint8_t* bytes, size_t n, std::string& to_host);
// Audio heard from the radio (ignored while transmitting).
void softtu_hear(SoftTu& tu, const float* x, size_t n, std::string& to_host);
// Fills `n` samples for the radio: the modulated text while keyed, silence
// otherwise. The echo of each character goes to `to_host` as it starts.
void softtu_speak(SoftTu& tu, float* y, size_t n, std::string& to_host);

// The ARQ link in the TU (arq_tu.cpp). In AMTOR mode the link stands by for
// a call to the own selcal; while a call or a link is under way it takes
// the text and the transmitter's bytes, the audio both ways and the key.
void arq_tu_start(SoftTu& tu);
void arq_tu_stop(SoftTu& tu);
bool arq_tu_active(const SoftTu& tu);
// True when the link took the action.
bool arq_tu_apply(SoftTu& tu, const TuAction& a, std::string& to_host);
// Audio heard (nullptr: silence, as while another transmission is keyed);
// true while the link is active, the other receivers then hear nothing.
bool arq_tu_hear(SoftTu& tu, const float* x, size_t n, std::string& to_host);
// True when the link filled the samples (and set the key).
bool arq_tu_speak(SoftTu& tu, float* y, size_t n, std::string& to_host);
