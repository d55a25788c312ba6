// qsobench: the command line says what stands for COM1 and LPT1:; everything
// else is configured by the operator profile.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/core.h"
#include "host/host.h"
#include "platform/platform.h"
#include "records/records.h"
#include "serial/serial.h"
#include "sim/sim.h"
#include "softtu/host/softtu_host.h"

namespace {
// Both ways of printing usage share this synopsis: usage_error sends it to stderr after the
// reason, and --help sends it to stdout ahead of kHelp. Neither text is derived from parse, so a
// new option has to be written into both by hand.
const char kUsage[] =
    "usage: qsobench [--port DEVICE | --port rfc2217://HOST:PORT | --port tcp://HOST:PORT |\n"
    "                --sim | --soft-tu [--audio DEVICE |\n"
    "                --audio-in FILE.wav --audio-out FILE.wav] [--ptt KEY]\n"
    "                [--tx-timeout MINUTES] [--ptt-lead MS] [--reverse]]\n"
    "                [--printer PATH] [--session-log FILE] [--id-minutes N]\n"
    "                [--help] [--version]\n";

// The defaults quoted for the port, the printer and the ID minutes repeat the initialisers in
// Options, and the ranges repeat the checks in the value functions below, so a change there has to
// be carried over here.
const char kHelp[] =
    "QSOBENCH - terminal for a radio teletype terminal unit (AMTOR, RTTY, CW, ASCII)\n"
    "\n"
    "  --port DEVICE   serial port of the terminal unit (default /dev/ttyS0)\n"
    "  --port rfc2217://HOST:PORT\n"
    "                  the terminal unit on a serial server (ser2net's telnet(rfc2217)\n"
    "                  accepter), line set from here; tcp://HOST:PORT for a raw one\n"
    "  --sim           use the built-in simulated terminal unit instead of a port\n"
    "  --soft-tu       a terminal unit in software on the sound card: RTTY, ASCII,\n"
    "                  CW and AMTOR FEC, selective FEC, listening and the ARQ link,\n"
    "                  mark 2125 Hz, space 2295 Hz, CW 700 Hz\n"
    "  --audio DEVICE  its ALSA sound device (default \"default\")\n"
    "  --audio-in FILE.wav, --audio-out FILE.wav  recordings instead of the device\n"
    "                  (8000-192000 samples/s; alone, --audio-in writes nothing and\n"
    "                  --audio-out hears silence)\n"
    "  --ptt KEY       how it keys the radio: hamlib:MODEL:DEVICE, rts:DEVICE,\n"
    "                  dtr:DEVICE, or vox (the default: the radio keys itself)\n"
    "  --tx-timeout MINUTES  the software TU unkeys the radio after it has been\n"
    "                  keyed this long and says so (default 10, up to 60)\n"
    "  --ptt-lead MS   the radio is keyed this long before its audio starts, for\n"
    "                  its switching to transmit (default 20, 0-60)\n"
    "  --reverse       AMTOR's B units on the higher tone, 2295 Hz (a radio in USB,\n"
    "                  or a station that sends them there, as fldigi does)\n"
    "  --printer PATH  where printer echo goes (default /dev/usb/lp0): a device,\n"
    "                  a file to append to, or a FIFO\n"
    "  --session-log FILE  append a time-stamped transcript of what is received\n"
    "                  and sent (UTC) to FILE\n"
    "  --id-minutes N  the legal-ID reminder: minutes of sending without the own\n"
    "                  call before \"ID!!\" blinks (1-60, default 10; 0 turns it off)\n"
    "  --help          this text;  --version  the version\n"
    "\n"
    "Keys, with their Esc routes for terminals that take the key for themselves:\n"
    "  F1  Esc 1  help                 F6   Esc 6  send a transmit file\n"
    "  F2  Esc 2  log QSO, send \"<\"    F7   Esc 7  receive\n"
    "  F3  Esc 3  printer on/off       F8   Esc 8  transmit\n"
    "  F4  Esc 4  AUTO C/R             F9   Esc 9  +? (over)\n"
    "  F5  Esc 5  capture to a file    F10  Esc 0  ID both calls\n"
    "  Alt-F1 .. Alt-F10 (Esc Esc 1 .. 0, or Esc then the F-key): ARQ listen,\n"
    "  ARQ call, AMTOR, ASCII, RTTY, CW, your call etc, his call, break, CQ\n"
    "  Shift-F1 .. Shift-F10 (Esc s 1 .. 0): send MACRO1.TXT .. MACRO10.TXT\n"
    "  Home or Ctrl-C exit, Ins line feed in the receive region, Del letters shift\n"
    "  PgUp/PgDn page back and forward through received text, End back to live\n"
    "  Ctrl-PgUp (Esc <) the oldest row kept; Alt-/ (Esc /) search back, n next\n"
    "An Esc not followed by a digit within a second is typed as ESC.\n"
    "His call heard after \"DE\" and the selcal a call gives are offered as ready\n"
    "answers: Enter takes one, Backspace edits it, any other key replaces it.\n"
    "Files in the current directory: INFOINFO.TXT (profile), LOGFNAME.TXT (log),\n"
    "RCVDAUTO.TXT (capture), TRANSMIT.TXT (transmit file; ~I ~T ~D ~L escapes).\n"
    "See qsobench(1).\n";

// The pointers refer to string literals or to argv, which lasts for the whole run, so nothing here
// is owned. The _given flags record that an option appeared at all, which its value cannot show:
// "--port /dev/ttyS0 --sim" is refused although the device equals the default.
struct Options {
    const char* port = "/dev/ttyS0";
    bool sim = false;
    bool port_given = false;
    const char* printer = "/dev/usb/lp0";
    bool printer_given = false;
    const char* session_log = nullptr;
    bool soft_tu = false;
    bool audio_given = false;
    // parse fills this in even when --soft-tu has not been seen; check_soft_tu decides afterwards
    // whether it was allowed.
    SoftTuOptions soft;
    bool tx_timeout_given = false;
    bool ptt_lead_given = false;
    int id_minutes = 10;
};

// Exit status 2 marks a bad command line, while main returns 1 when something fails to start or
// open. Since this never returns, callers can rely on their values being valid after the check.
[[noreturn]] void usage_error(const char* why) {
    std::fprintf(stderr, "qsobench: %s\n%s", why, kUsage);
    std::exit(2);
}

// Moves the caller's index onto the value, so that the loop's own ++i then steps past it: with
// "--port X --sim", i goes from 1 to 2 here and the loop continues at 3. The value is taken as it
// stands, even if it begins with a dash.
const char* option_value(int argc, char** argv, int& i) {
    // The temporary string lives until the end of the full expression, so its c_str() stays valid
    // for as long as usage_error needs it.
    if (i + 1 >= argc) usage_error((std::string(argv[i]) + " needs a value").c_str());
    return argv[++i];
}

// Runs once the whole command line has been read, so the order of options does not matter: --ptt
// may come before --soft-tu.
void check_soft_tu(const Options& o) {
    bool files = !o.soft.audio_in.empty() || !o.soft.audio_out.empty();
    // The strings count as given when they are not empty, but a number has no such state, hence
    // the separate flags for the time-out and the lead.
    if (!o.soft_tu && (o.audio_given || files || !o.soft.ptt.empty() || o.tx_timeout_given ||
                       o.ptt_lead_given || o.soft.amtor_reverse))
        usage_error(
            "--audio, --audio-in, --audio-out, --ptt, --tx-timeout, --ptt-lead and --reverse go "
            "with --soft-tu");
    if (o.soft_tu && (o.sim || o.port_given)) usage_error("--soft-tu excludes --port and --sim");
    // The two recording options may be combined with each other; it is only the sound device that
    // rules them out.
    if (o.audio_given && files) usage_error("--audio excludes --audio-in and --audio-out");
}

int id_minutes_value(const char* text) {
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    // end == text means no digits were found, and a character left at end means trailing text such
    // as "10m". A number too large for long is clamped by strtol and then fails the range test.
    if (end == text || *end != '\0' || n < 0 || n > 60) {
        usage_error("--id-minutes takes a number of minutes from 1 to 60, or 0 for off");
    }
    // The range 0 to 60 makes this cast lossless, and also the narrowing to int16_t in main.
    return static_cast<int>(n);
}

// Minutes, a fraction allowed (0.5 is half a minute), more than 0 and at
// most 60: the time-out cannot be turned off.
double tx_timeout_seconds(const char* text) {
    char* end = nullptr;
    const double minutes = std::strtod(text, &end);
    // The range is tested in the positive and then negated because strtod accepts "nan": each
    // comparison with it is false, so it is refused here, whereas testing for minutes <= 0 or
    // minutes > 60 would let it through.
    if (end == text || *end != '\0' || !(minutes > 0 && minutes <= 60))
        usage_error("--tx-timeout takes minutes, more than 0 and at most 60");
    // The option is in minutes but the field holds seconds: 0.5 becomes 30, and 60 becomes 3600.
    return minutes * 60;
}

// Whole milliseconds, 0 (a radio that switches at once, or VOX) to the
// most ARQ's answer gap can hold.
double ptt_lead_ms(const char* text) {
    char* end = nullptr;
    const long ms = std::strtol(text, &end, 10);
    // "1.5" is refused because strtol stops at the point. The limit comes from kTuPttLeadMaxMs,
    // while the message spells out 60, so the two have to be kept in step.
    if (end == text || *end != '\0' || ms < 0 || ms > static_cast<long>(kTuPttLeadMaxMs))
        usage_error("--ptt-lead takes milliseconds from 0 to 60");
    return static_cast<double>(ms);
}

// One pass from left to right, in which a repeated option overwrites the earlier value.
// Combinations are checked only after the loop.
Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // Acts as soon as it is reached: a bad option before it is still reported, while anything
        // after it is not looked at.
        if (!std::strcmp(a, "--help") || !std::strcmp(a, "-h")) {
            std::fputs(kUsage, stdout);
            std::fputs(kHelp, stdout);
            std::exit(0);
        } else if (!std::strcmp(a, "--version")) {
            std::printf("qsobench %s\n", QSB_VERSION);
            std::exit(0);
        } else if (!std::strcmp(a, "--port")) {
            o.port = option_value(argc, argv, i);
            o.port_given = true;
        } else if (!std::strcmp(a, "--sim")) {
            o.sim = true;
        } else if (!std::strcmp(a, "--soft-tu")) {
            o.soft_tu = true;
        } else if (!std::strcmp(a, "--audio")) {
            o.soft.audio = option_value(argc, argv, i);
            o.audio_given = true;
        } else if (!std::strcmp(a, "--audio-in")) {
            o.soft.audio_in = option_value(argc, argv, i);
        } else if (!std::strcmp(a, "--audio-out")) {
            o.soft.audio_out = option_value(argc, argv, i);
        } else if (!std::strcmp(a, "--ptt")) {
            o.soft.ptt = option_value(argc, argv, i);
        } else if (!std::strcmp(a, "--reverse")) {
            o.soft.amtor_reverse = true;
        } else if (!std::strcmp(a, "--tx-timeout")) {
            o.soft.tx_timeout_s = tx_timeout_seconds(option_value(argc, argv, i));
            o.tx_timeout_given = true;
        } else if (!std::strcmp(a, "--ptt-lead")) {
            o.soft.ptt_lead_ms = ptt_lead_ms(option_value(argc, argv, i));
            o.ptt_lead_given = true;
        } else if (!std::strcmp(a, "--id-minutes")) {
            o.id_minutes = id_minutes_value(option_value(argc, argv, i));
        } else if (!std::strcmp(a, "--printer")) {
            o.printer = option_value(argc, argv, i);
            o.printer_given = true;
        } else if (!std::strcmp(a, "--session-log")) {
            o.session_log = option_value(argc, argv, i);
        } else {
            // There are no positional arguments, so a bare device name also ends here.
            usage_error((std::string("unknown option ") + a).c_str());
        }
    }
    if (o.sim && o.port_given) usage_error("--port and --sim exclude each other");
    check_soft_tu(o);
    return o;
}

// QSOBENCH_LOCK_DIR: the folder for the port's UUCP lock file instead of
// /var/lock (programs that share a folder see each other's locks; the tests
// give each run a folder of its own).
void lock_dir_from_environment() {
    const char* dir = std::getenv("QSOBENCH_LOCK_DIR");
    // A variable that is set but empty counts as unset.
    if (dir && *dir) com_set_lock_dir(dir);
}
}  // namespace

// Settings are handed over first, then a simulated or software TU is started if asked for, and
// only then is the device set and startup() called. A failure on the way returns 1 before
// startup() has run. Should main_loop() return, the exit status is 0, as C++ defines for reaching
// the end of main.
int main(int argc, char** argv) {
    Options o = parse(argc, argv);
    lock_dir_from_environment();
    platform_set_printer(o.printer, o.printer_given);
    ts.id_minutes = static_cast<int16_t>(o.id_minutes);
    // Whatever this string holds after the optional TU start is what com_set_device receives, so
    // that call has to stay below both blocks.
    std::string device = o.port;
    if (o.sim) {
        std::string error;
        if (!sim_start(device, error)) {
            std::fprintf(stderr, "qsobench: cannot start the simulated TU: %s\n", error.c_str());
            return 1;
        }
    }
    // parse has already refused --sim together with --soft-tu, so at most one of the two blocks
    // runs.
    if (o.soft_tu) {
        std::string error;
        if (!softtu_load_and_start(o.soft, device, error)) {
            std::fprintf(stderr, "qsobench: cannot start the software TU: %s\n", error.c_str());
            return 1;
        }
        // Set only once the software TU has started, and ahead of startup().
        ts.rtty45_at_start = 1;
    }
    if (o.session_log && !session_log_open(o.session_log)) {
        std::fprintf(stderr, "qsobench: cannot open the session log %s for appending: %s\n",
                     o.session_log, file_open_error().c_str());
        return 1;
    }
    com_set_device(device.c_str());
    startup();
    main_loop();
}
