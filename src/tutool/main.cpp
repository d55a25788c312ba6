// qsobench-tu: the software TU's modems on WAV files. "decode" prints the
// text heard in a recording, "encode" writes the audio for the text on
// standard input; both run as fast as the CPU allows, through the same TU
// code as qsobench --soft-tu, driven by the same command bytes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "softtu/softtu.h"

namespace {

const char kUsage[] =
    "usage: qsobench-tu decode [--mode rtty|ascii|cw|fec|selfec|listen] [--baud N | --wpm N]\n"
    "                          [--selcal XXXX] [--reverse] FILE.wav\n"
    "       qsobench-tu encode [--mode rtty|ascii|cw|fec|selfec] [--baud N | --wpm N]\n"
    "                          [--selcal XXXX] [--reverse] [--rate N] FILE.wav\n";

constexpr double kLeadSeconds = 0.5;
constexpr size_t kBlock = 4096;  // samples heard or written at a time

struct Options {
    bool encode = false;
    std::string mode = "rtty";
    std::string baud = "45";  // the two digits of ESC B
    int wpm = 20;
    bool baud_given = false, wpm_given = false;
    std::string selcal;    // selective FEC: the selcal called, or heard as ours
    bool reverse = false;  // AMTOR's B on the higher tone
    // Used by encode only; decode takes the rate from the WAV file.
    double rate = 48000;
    std::string file;
};

// Ends the program with exit code 2. Being noreturn, it can stand where a value is due, as at the
// end of baud_digits.
[[noreturn]] void usage_error(const std::string& why) {
    std::fprintf(stderr, "qsobench-tu: %s\n%s", why.c_str(), kUsage);
    std::exit(2);
}

// The digits the TU's ESC B takes for a speed given in baud.
std::string baud_digits(const std::string& baud) {
    double b = std::atof(baud.c_str());
    struct Speed {
        double baud;
        const char* digits;
    };
    // The margin of 0.6 lets both 45 and 45.45 pick "45", and 57 as well as 56.9 pick "57". The
    // speeds lie more than 1.2 apart, so at most one matches. Text that atof reads as 0 matches
    // none and ends in the usage error.
    for (Speed s : {Speed{45.45, "45"}, {50, "50"}, {56.9, "57"}, {75, "75"}, {100, "00"}})
        if (std::abs(b - s.baud) < 0.6) return s.digits;
    usage_error("--baud takes 45.45, 50, 56.9, 75 or 100");
}

Options parse(int argc, char** argv) {
    if (argc < 2) usage_error("a command is needed");
    if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        std::fputs(kUsage, stdout);
        std::puts(
            "Modes: rtty (ITA2, 1.5 stop bits), ascii (110 baud 8N1), cw (700 Hz),\n"
            "fec (AMTOR mode B), selfec (selective FEC to or as --selcal, four letters),\n"
            "listen (decode only: AMTOR ARQ traffic between two other stations).\n"
            "Tones 2125 Hz mark, 2295 Hz space; AMTOR's B on 2125 Hz, on 2295 Hz with\n"
            "--reverse. See qsobench-tu(1).");
        std::exit(0);
    }
    if (!std::strcmp(argv[1], "--version")) {
        std::printf("qsobench-tu %s\n", QSB_VERSION);
        std::exit(0);
    }
    Options o;
    if (!std::strcmp(argv[1], "encode"))
        o.encode = true;
    else if (std::strcmp(argv[1], "decode") != 0)
        usage_error(std::string("unknown command ") + argv[1]);
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage_error(a + " needs a value");
            return argv[++i];
        };
        if (a == "--mode")
            o.mode = value();
        else if (a == "--baud")
            o.baud = baud_digits(value()), o.baud_given = true;
        else if (a == "--wpm")
            o.wpm = std::atoi(value().c_str()), o.wpm_given = true;
        else if (a == "--selcal")
            o.selcal = value();
        else if (a == "--reverse")
            o.reverse = true;
        else if (a == "--rate" && o.encode)
            o.rate = std::atof(value().c_str());
        else if (!a.empty() && a[0] != '-' && o.file.empty())
            o.file = a;
        else
            usage_error("unknown option " + a);
    }
    const bool amtor = o.mode == "fec" || o.mode == "selfec" || o.mode == "listen";
    if (o.mode != "rtty" && o.mode != "ascii" && o.mode != "cw" && !amtor)
        usage_error("--mode takes rtty, ascii, cw, fec, selfec or listen");
    if (o.mode == "listen" && o.encode) usage_error("--mode listen is for decode only");
    if ((o.mode == "selfec") != !o.selcal.empty())
        usage_error("--selcal goes with --mode selfec, and selfec needs it");
    if (o.mode == "selfec" &&
        (o.selcal.size() != 4 ||
         o.selcal.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") != std::string::npos))
        usage_error("--selcal takes four capital letters");
    if (o.reverse && !amtor) usage_error("--reverse goes with the AMTOR modes");
    if (o.baud_given && o.wpm_given) usage_error("--baud and --wpm exclude each other");
    if (o.baud_given && o.mode != "rtty")
        usage_error("--baud goes with --mode rtty (ascii is 110 baud, cw takes --wpm)");
    if (o.wpm_given && o.mode != "cw") usage_error("--wpm goes with --mode cw");
    if (o.wpm < 5 || o.wpm > 60) usage_error("--wpm takes 5 to 60");
    std::string why;
    if (!wav_rate_ok(o.rate, why)) usage_error("--rate: " + why);
    if (o.file.empty()) usage_error("a WAV file is needed");
    return o;
}

// The command bytes that put the TU into the mode and speed asked for.
std::string mode_commands(const Options& o) {
    if (o.mode == "listen")
        return "\x1b"
               "A\x06";
    if (o.mode == "selfec" && !o.encode)
        return "\x1bI" + o.selcal +
               "\r\n\x1b"
               "A";
    if (o.mode == "fec" || o.mode == "selfec")
        return "\x1b"
               "A";
    if (o.mode == "ascii")
        return "\x1b"
               "D";
    if (o.mode == "cw")
        return "\x1b"
               "S" +
               std::to_string(o.wpm) +
               "C\x1b"
               "C";
    return "\x1b"
           "B" +
           o.baud +
           "R\x1b"
           "R";
}

void take(SoftTu& tu, const std::string& bytes) {
    std::string ignored;
    softtu_take(tu, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), ignored);
}

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "qsobench-tu: %s\n", why.c_str());
    std::exit(1);
}

// The TU's audio for `n` samples, written to the file.
void speak(SoftTu& tu, size_t n, WavOut& out) {
    std::vector<float> audio(kBlock);
    std::string echo, error;
    for (size_t done = 0; done < n; done += kBlock) {
        size_t now = std::min(kBlock, n - done);
        softtu_speak(tu, audio.data(), now, echo);
        echo.clear();
        if (!wav_out_write(out, audio.data(), now, error)) fail(error);
    }
}

// The text on standard input is handed to the TU a piece at a time and sent
// before the next is read, so neither the text nor its audio is ever held
// whole.
int encode(const Options& o) {
    SoftTu tu;
    softtu_init(tu, o.rate);
    tu.amtor_b_high = o.reverse;
    tu.fec_call = o.selcal;
    WavOut out;
    std::string error;
    if (!wav_out_open(out, o.file, o.rate, error)) fail(error);
    take(tu, mode_commands(o) + "\x02");
    auto lead = static_cast<size_t>(kLeadSeconds * o.rate);
    speak(tu, lead, out);
    char text[kBlock];
    for (size_t n; (n = std::fread(text, 1, sizeof text, stdin)) > 0;) {
        take(tu, std::string(text, n));
        while (tu.keyed && !tu.queue.empty()) speak(tu, kBlock, out);
    }
    take(tu, "\x04");
    while (tu.keyed) speak(tu, kBlock, out);
    speak(tu, lead, out);
    softtu_free(tu);
    if (!wav_out_close(out, error)) fail(error);
    return 0;
}

void print(std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    text.clear();
}

// The recording is heard a block at a time and the text printed as it comes.
int decode(const Options& o) {
    WavFile in;
    std::string error;
    if (!wav_file_open(in, o.file, error)) fail(error);
    double rate = in.in.rate;
    if (!wav_rate_ok(rate, error)) fail(o.file + ": " + error);
    SoftTu tu;
    softtu_init(tu, rate);
    tu.amtor_b_high = o.reverse;
    take(tu, mode_commands(o));
    std::string text;
    std::vector<float> audio;
    bool ok = true;
    do {
        audio.clear();
        ok = wav_file_read(in, kBlock, audio, error);
        softtu_hear(tu, audio.data(), audio.size(), text);
        print(text);
    } while (ok && !audio.empty());
    wav_file_close(in);
    // The tail of a file heard through to the end of its last character.
    std::vector<float> tail(static_cast<size_t>(rate), 0.0f);
    softtu_hear(tu, tail.data(), tail.size(), text);
    softtu_free(tu);
    print(text);
    if (!ok) fail(error);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    return o.encode ? encode(o) : decode(o);
}
