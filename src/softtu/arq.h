// The AMTOR ARQ link (Mode A) as a pure state machine: 7-unit words and
// sample times in, words to key and the link's events out. The modem turns
// characters into words and bursts into audio; nothing here knows of audio.
//
// The calling station is the master and keeps a 450 ms cycle; its burst opens
// each cycle. The called station (slave) answers a fixed gap after the end of
// the master's burst as it hears it. The information sending station (ISS)
// sends blocks of three words (210 ms), the receiving station (IRS) control
// signals of one word (70 ms); which of master and slave is the ISS changes
// at each changeover, the master stays the master.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "softtu/softtu.h"

// The two characters of "+?" besides the figures shift (bit 0 = first unit,
// B = 1); the service signals are the code's (softtu.h).
constexpr uint8_t kArqPlus = 0x63;      // Z in letters, + in figures
constexpr uint8_t kArqQuestion = 0x72;  // B in letters, ? in figures

// Cycles without a valid exchange that moves the link on (a block asked for
// again, a control signal asked for again, count as none) before the master
// calls again to rephase, and before the link (or an unanswered call) is
// given up.
constexpr int kArqRephaseCycles = 32;
constexpr int kArqGiveUpCycles = 128;
// Blocks after a call heard while a block near it is still taken for it:
// the master may call on until it has heard the answer twice.
constexpr int kArqCallEcho = 4;

enum class ArqState : uint8_t { kStandby, kCalling, kLinked, kRephasing };
// Where the link stands in the traffic between the two stations.
enum class ArqStep : uint8_t {
    kTraffic,
    kOverSent,    // ISS answered CS3 with beta alpha beta; waits for RQ
    kOverTaking,  // the new ISS sent RQ; waits for the first control signal
    kEnding,      // ISS sends alpha alpha alpha; waits for the acknowledgement
};
enum class ArqEvent : uint8_t { kLinked, kNoAnswer, kOver, kLost, kEnded };

// One received word: `ok` when it is one of the valid words (the receiver's
// decision, hard or soft); the code means nothing otherwise.
struct ArqWord {
    uint8_t code = 0;
    bool ok = false;
};

// What the link gives the station: traffic words received (once each, in
// order), own traffic words the other station has acknowledged (for the
// echo), and events.
struct ArqOut {
    std::vector<uint8_t> received;
    std::vector<uint8_t> confirmed;
    std::vector<ArqEvent> events;
};

// Times in samples.
struct ArqTiming {
    int64_t word = 0;        // 70 ms
    int64_t cycle = 0;       // 450 ms
    int64_t answer_gap = 0;  // the slave's answer after the master's burst ends
    int64_t ptt_lead = 0;    // transmitter keyed this long before the first sample
    int64_t slack = 0;       // how far a burst may come off its expected time
};
// The timing at a sample rate: the slave answers 50 ms after the master's
// burst ends (the transmitter keyed 20 ms of that ahead, the receiver's
// decision in the rest). The cycle leaves room for 50 ms each way; the
// modem's own decision time takes some of it.
ArqTiming arq_timing(double rate, double answer_gap_ms = 50, double ptt_lead_ms = 20);
// What of the answer gap is the receiver's decision, the rest the key's lead.
constexpr double kArqDecisionMs = 30;

// A burst to key: `n` words whose first sample is at `at`.
struct ArqTx {
    int64_t at = 0;
    int n = 0;
    uint8_t words[3] = {};
};

struct ArqLink {
    ArqTiming t;
    uint8_t own[4] = {};  // own selcal; `own_set` false: answers no call
    bool own_set = false;
    uint8_t selcal[4] = {};  // the link's selcal: the called station's
    std::string name;        // the same as text, for the event lines
    std::string own_name;

    ArqState state = ArqState::kStandby;
    ArqStep step = ArqStep::kTraffic;
    bool master = false;
    bool iss = false;
    int quiet = 0;  // cycles since the last valid exchange that moved the link on
    int call_half = 0;

    std::deque<uint8_t> queue;  // words waiting for this station's turn
    uint8_t block[3] = {};      // ISS: the block in hand
    int block_words = 0;        // ...and how many of it are traffic
    bool held = false;          // ISS: "+?" sent, nothing more until the changeover
    bool rq = false;            // ISS: the control signal was mutilated
    uint8_t asked = 0;          // ISS: the control signal that asked for the block (0: none)
    uint8_t answer = 0;         // IRS: the control signal last sent
    bool over_wanted = false;   // IRS: ask for the turn
    bool end_wanted = false;    // end once the queue is sent
    bool recall = false;        // slave: a call heard while linked, to answer
    // IRS: blocks one word off the own call are taken for it, not for text,
    // for this many blocks after the last call heard, till the first text.
    int call_echo = 0;
    // The shift of the words sent and received, to see "+?" in them; each
    // way's shift runs on across the turns, as the receiver's does.
    bool tx_figures = false;
    bool tx_plus = false;
    bool rx_figures = false;
    bool rx_plus = false;

    // Standby: the last half of the own call heard, and when.
    int heard_half = -1;
    int64_t heard_at = 0;

    // The clock. Master: `sync` is the current cycle's start. Slave: the
    // start of the master's burst as heard last, moved on a cycle each time
    // it is not heard.
    int64_t sync = 0;
    bool waiting = false;    // master: listening for the answer
    bool answering = false;  // slave: an answer is due at `answer_at`
    int64_t answer_at = 0;
    int64_t first_at = -1;  // slave: the master's burst under way, from its first word
    int first_words = 0;
    ArqTx next;  // the burst decided, not yet handed to the modem
};

void arq_init(ArqLink& l, const ArqTiming& t);
// The own selcal: four valid words. Standby answers only calls to it.
void arq_set_own(ArqLink& l, const uint8_t words[4], const std::string& name);
void arq_clear_own(ArqLink& l);
// Call the station with this selcal (words, and the letters for the events);
// the first call block starts at the sample time `start`. What is queued
// goes out once the link stands.
void arq_call(ArqLink& l, const uint8_t words[4], const std::string& name, int64_t start);
void arq_send(ArqLink& l, uint8_t word);
// IRS: ask for the turn. ISS: nothing.
void arq_over(ArqLink& l);
// ISS: end once the queue is sent. IRS: take the turn, then the same.
void arq_end(ArqLink& l);
// Drop what is queued (the link stands). A call under way is given up.
void arq_drop(ArqLink& l);

// The burst due to start at most `ahead` samples after `now`, if any; also
// closes a cycle whose answer did not come. Call with `now` rising.
bool arq_poll(ArqLink& l, int64_t now, int64_t ahead, ArqTx& tx, ArqOut& out);
// The master's next cycle, when its burst is sure to come before it is
// decided (the master sends in every cycle); -1 for a slave, and where the
// cycle under way may end the call or the link. The transmitter is keyed
// ahead on that, and the burst decided at the last.
int64_t arq_due(const ArqLink& l);
// The cycle under way may end the call or the link: the end has been sent
// (its acknowledgement ends it), or one more cycle without a valid exchange
// gives it up.
bool arq_may_end(const ArqLink& l);
// A burst heard from the other station whose first word began at `start`.
void arq_hear(ArqLink& l, int64_t start, const ArqWord* w, int n, ArqOut& out);
// The first word of a burst from the other station, as soon as it is
// decided: a slave then waits for the whole burst before it answers.
void arq_hear_first(ArqLink& l, int64_t start, ArqWord first);
// How many words the other station's burst holds, judged from its first
// word: a control signal stands alone, anything else opens a block.
int arq_burst_words(const ArqLink& l, ArqWord first);

// The cycle-level protocol that arq_poll and arq_hear drive: what to send in
// this station's slot, and what the other station sent in its slot (n = 0:
// nothing heard). Exposed for tests that step cycles by hand.
ArqTx arq_burst(ArqLink& l, ArqOut& out);
void arq_heard(ArqLink& l, const ArqWord* w, int n, ArqOut& out);

// The half of the own call a burst is (0: C1 RQ C2, 1: C3 C4 RQ), or -1.
int arq_call_half(const ArqLink& l, const ArqWord* w, int n);

// The event's line for the program, CR LF around it.
std::string arq_event_line(const ArqLink& l, ArqEvent e);

// ---- The ARQ station: the link on the AMTOR modem ---------------------------
//
// One sample clock for what is heard and what is sent: sample i of the
// input and sample i of the output are the same instant. The receiver is
// muted while the transmitter is keyed, as a radio's is.

struct ArqUnit {
    float soft;
    int64_t end;  // sample at which the unit ended in the audio
};

struct ArqBurstAudio {
    int64_t at;  // first sample
    std::vector<float> audio;
    ArqTx sent;  // what it carries
};

struct ArqStation {
    double rate = 48000;
    bool b_high = false;
    ArqLink link;
    AmtorDemod* demod = nullptr;
    int64_t spoken = 0;            // samples sent so far
    int64_t heard = 0;             // samples heard so far
    int64_t demod_delay = 0;       // the demodulator's unit times run this late
    std::deque<ArqUnit> units;     // the last units heard
    std::deque<ArqBurstAudio> tx;  // bursts keyed and not yet all sent
    int64_t keyed_until = -1;      // the receiver is muted until this sample
    int64_t own_end = 0;           // master: where its last burst ended
    int64_t rtt = -1;              // master: its answer's start after own_end + gap
    int64_t candidate_rtt = -1;    // master: the strongest answer to a call this cycle
    int64_t candidate_cycle = -1;  // ...which cycle that is
    float candidate_level = 0;     // ...and how strong it was
    int64_t last_rtt = -1;         // ...the strongest answer the cycle before
    int64_t framed = -1;           // the expected burst start already taken
    int first_words = 0;           // ...its length, once its first word is in
    bool on_air = false;           // the TU's output and key were the link's last time
    AmtorTx encoder;               // characters to words
    AmtorRx decoder;               // words received to characters
    AmtorRx echo;                  // words acknowledged to characters
    float min_margin = 0.17f;      // a word is taken when its soft margin reaches this
    float cs_margin = 0.17f;       // ...a control signal, among the three
    // On a clear link a lower margin will do: a word misread as another
    // valid one is rare there, and a needless repeat costs a whole cycle.
    float clear_margin = 0.13f;
    float trouble = 1;        // the share of traffic bursts lately heard mutilated
    float strength = 0;       // the average soft magnitude of words heard clearly
    float gathered[21] = {};  // the soft values of a mutilated burst's copies, added
    int copies = 0;           // ...how many
    int copy_units = 0;       // ...and their units (a block's 21, a control signal's 7)
};

void arq_station_init(ArqStation& s, double rate, bool b_high, const ArqTiming& t);
void arq_station_free(ArqStation& s);
// Characters to send (encoded with their shifts).
void arq_station_send(ArqStation& s, const std::string& text);
// The next `n` samples for the radio; the transmitter is keyed for any of
// them that arq_station_keyed says.
void arq_station_speak(ArqStation& s, float* y, size_t n, ArqOut& out);
// The same `n` samples' time as heard from the radio.
void arq_station_hear(ArqStation& s, const float* x, size_t n, ArqOut& out);
bool arq_station_keyed(const ArqStation& s, int64_t sample);
// The characters the words in `out` carry: received, and acknowledged (the
// echo); the words are taken out.
void arq_station_text(ArqStation& s, ArqOut& out, std::string& received, std::string& confirmed);
