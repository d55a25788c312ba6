// The software TU behind --soft-tu, on WAV files in place of the sound card:
// a recorded CQ call is heard and shown, the operator answers it, the answer
// goes out as audio in the output file, and the contact is logged.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"
#include "rigctld_support.h"
#include "signal_support.h"
#include "softtu/arq.h"
#include "support/fldigi.h"
#include "support/loopback.h"

namespace e2e {
namespace {

constexpr double kRate = 8000;
const char kCq[] = "CQ CQ CQ DE W1AW W1AW K\r\n";

Options soft_tu_on_files() {
    Options opt;
    opt.with_port = false;
    opt.args = {"--soft-tu", "--audio-in", "cq.wav", "--audio-out", "out.wav"};
    opt.env = {{"LSAN_OPTIONS", "suppressions=" SOFTTU_LSAN_SUPPRESSIONS}};
    return opt;
}

bool receive_region_contains(Session& s, const std::string& text) {
    for (int row = 1; row <= 18; ++row)
        if (s.row_text(row).find(text) != std::string::npos) return true;
    return false;
}

// Past the splash to the idle main loop; the TU is the program's own, so
// only the screen tells.
bool start_past_splash(Session& s) {
    s.write_profile();
    if (!s.start()) return false;
    if (!s.wait_text(10, 30, "QSOBENCH  Version 1.985")) return false;
    s.key("Enter");
    return s.wait_text(20, 48, "AUTO C/R");
}

// Seconds of silence, then the call, then silence: the recording ends while
// the program goes on, and it hears silence from there on.
std::vector<float> recorded_cq(double silence) {
    std::vector<float> audio(static_cast<size_t>(silence * kRate), 0.0f);
    std::vector<float> call = transmit("rtty45", kCq, kRate);
    audio.insert(audio.end(), call.begin(), call.end());
    return audio;
}

// The output file holds sound and has been silent for half a second since:
// the transmitter has been let go.
bool sent_and_unkeyed(Session& s) {
    std::vector<float> out;
    double rate = 0;
    std::string error;
    if (!wav_read(s.path("out.wav"), out, rate, error)) return false;
    auto quiet = static_cast<size_t>(rate / 2);
    size_t last = out.size();
    while (last > 0 && out[last - 1] == 0.0f) --last;
    return last > 0 && out.size() - last >= quiet;
}

// The TU on an output file only, keyed as `ptt` says, with more options.
Options keyed_through(const std::string& ptt, const std::vector<std::string>& more = {}) {
    Options opt = soft_tu_on_files();
    opt.args = {"--soft-tu", "--audio-out", "out.wav", "--ptt", ptt};
    opt.args.insert(opt.args.end(), more.begin(), more.end());
    return opt;
}

size_t first_sound(const std::vector<float>& audio) {
    for (size_t i = 0; i < audio.size(); ++i)
        if (audio[i] != 0.0f) return i;
    return audio.size();
}

TEST(SoftTu, RecordedCqIsAnsweredAndLogged) {
    Session s(soft_tu_on_files());
    std::vector<float> cq = recorded_cq(3);
    std::string error;
    ASSERT_TRUE(wav_write(s.path("cq.wav"), cq, kRate, error)) << error;
    ASSERT_TRUE(start_past_splash(s));
    s.key("Alt-F5");  // RTTY, 45.45 baud as the profile has it
    ASSERT_TRUE(s.wait_text(21, 20, "BAUDRATE"));
    s.key("Enter");
    ASSERT_TRUE(s.wait_text(20, 25, "RTTY"));

    ASSERT_TRUE(s.wait_for([&] { return receive_region_contains(s, "CQ CQ CQ DE W1AW W1AW K"); },
                           "the CQ call heard from the recording", Ms{30000}));
    s.key("Alt-F8");
    ASSERT_TRUE(s.wait_text(21, 20, "Enter his call..."));
    s.type("W1AW\r");
    ASSERT_TRUE(s.wait_text(20, 65, "W1AW"));
    s.key("F8");
    s.type("W1AW DE DK1AB UR 599 K ");
    // Typed, not typed ahead: F7 with it in one read would overtake it.
    ASSERT_TRUE(s.wait_text(22, 1, "W1AW DE DK1AB UR 599 K "));
    s.key("F7");
    // The TU echoes each character as it goes out on the air.
    ASSERT_TRUE(s.wait_for([&] { return receive_region_contains(s, "W1AW DE DK1AB UR 599 K"); },
                           "the echo of the answer", Ms{30000}));
    ASSERT_TRUE(s.wait_for([&] { return sent_and_unkeyed(s); }, "the end of the transmission"));

    s.key("F2");
    ASSERT_TRUE(s.wait_text(21, 20, "What is the BAND or FREQUENCY?.."));
    s.type("14\r");
    ASSERT_TRUE(s.wait_text(21, 20, "What is his RST?.."));
    s.type("599\r");
    ASSERT_TRUE(
        s.wait_for([&] { return s.read_file("LOGFNAME.TXT").find("W1AW") != std::string::npos; },
                   "the log record"));
    std::string log = s.read_file("LOGFNAME.TXT");
    EXPECT_EQ(log.size(), 78u) << hex_dump(log);
    EXPECT_NE(log.find("14"), std::string::npos);
    EXPECT_TRUE(log.ends_with("RTTY\r\n")) << hex_dump(log);
    s.key("Home");
    ASSERT_EQ(s.wait_exit(), 0);

    std::vector<float> out;
    double rate = 0;
    ASSERT_TRUE(wav_read(s.path("out.wav"), out, rate, error)) << error;
    EXPECT_EQ(rate, kRate);
    EXPECT_NE(receive("rtty45", out, rate).find("W1AW DE DK1AB UR 599 K"), std::string::npos);
    // Paced as a device: the answer starts after the call has been heard
    // (up to its K), and the output runs as long as the program did, past
    // the end of the recording.
    double call_seconds = (sizeof kCq - 3) * 7.5 / 45.45;
    EXPECT_GT(first_sound(out), first_sound(cq) + static_cast<size_t>(call_seconds * kRate));
    EXPECT_GT(out.size(), cq.size());
}

// The software TU starts in RTTY at 45 baud, and the status row says so from
// the start, as Alt-F5 would have left it.
TEST(SoftTu, TheStatusRowShowsTheModeItStartsIn) {
    Session s(soft_tu_on_files());
    std::string error;
    ASSERT_TRUE(wav_write(s.path("cq.wav"), std::vector<float>(8000, 0.0f), kRate, error)) << error;
    ASSERT_TRUE(start_past_splash(s));
    EXPECT_EQ(s.text_at(20, 25, 20), "RTTY      RX 45 BAUD");
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
}

// The transmitter keyed through Hamlib by the program's own keys: rigctld's
// dummy rig, reached as Hamlib's network rig, is keyed by F8 (02), let go
// after F7 (04) only once all that was typed has gone out, and let go at
// once by Alt-F9 (03) with the rest dropped.
TEST(SoftTu, TheKeysKeyTheRadioThroughHamlib) {
    Rigctld rig;
    if (rigctld_path().empty()) GTEST_SKIP() << "rigctld is not installed (scripts/install-deps)";
    ASSERT_TRUE(rig.start()) << rig.error;
    Session s(keyed_through("hamlib:2:" + rig.address));
    ASSERT_TRUE(start_past_splash(s));
    EXPECT_FALSE(rig.keyed());

    s.key("F8");
    ASSERT_TRUE(s.wait_for([&] { return rig.keyed(); }, "PTT on at F8"));
    s.type("TEST TEST ");
    ASSERT_TRUE(s.wait_text(22, 1, "TEST TEST "));  // typed, not typed ahead of F7
    s.key("F7");
    ASSERT_TRUE(s.wait_for(
        [&] {
            if (rig.keyed()) return false;
            EXPECT_TRUE(receive_region_contains(s, "TEST TEST")) << "let go before all was sent";
            return true;
        },
        "PTT off after F7", Ms{20000}));

    s.key("F8");
    ASSERT_TRUE(s.wait_for([&] { return rig.keyed(); }, "PTT on at F8 again"));
    const std::string text = "RYRYRY RYRYRY RYRYRY RYRYRY RYRYRY RYRYRY ";
    s.type(text);
    ASSERT_TRUE(
        s.wait_for([&] { return receive_region_contains(s, "RYR"); }, "the text going out"));
    s.key("Alt-F9");
    ASSERT_TRUE(s.wait_for([&] { return !rig.keyed(); }, "PTT off at Alt-F9"));
    std::this_thread::sleep_for(Ms{500});
    EXPECT_FALSE(receive_region_contains(s, text.substr(0, 20))) << "the queue was not dropped";
    EXPECT_FALSE(rig.keyed());
    EXPECT_EQ(rig.error, "");
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
}

// A command left unfinished by what the operator typed (Ctrl-A, the ARQ
// call, or the ESC character, then "I": the start of a selcal) holds no key
// back: Alt-F9 drops the transmitter at once and the status row says so.
TEST(SoftTu, BreakUnkeysAfterAnUnfinishedCommand) {
    Rigctld rig;
    if (rigctld_path().empty()) GTEST_SKIP() << "rigctld is not installed (scripts/install-deps)";
    ASSERT_TRUE(rig.start()) << rig.error;
    Session s(keyed_through("hamlib:2:" + rig.address));
    ASSERT_TRUE(start_past_splash(s));
    for (const char* unfinished : {"\x01 ", "\x1bI "}) {
        SCOPED_TRACE(testing::PrintToString(std::string(unfinished)));
        s.key("F8");
        ASSERT_TRUE(s.wait_text(20, 31, "    TX"));
        ASSERT_TRUE(s.wait_for([&] { return rig.keyed(); }, "PTT on at F8"));
        s.type("TEST ");
        s.type(unfinished, Ms{1500});
        s.key("Alt-F9");
        ASSERT_TRUE(s.wait_for([&] { return !rig.keyed(); }, "PTT off at Alt-F9"));
        EXPECT_TRUE(s.wait_text(20, 31, "    RX"));
    }
    EXPECT_EQ(rig.error, "");
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
}

// The words of AMTOR audio, read at every unit as the start of a word.
std::vector<uint8_t> amtor_words(const std::vector<float>& audio, double rate) {
    AmtorDemod* d = amtor_demod_create(rate, false);
    std::vector<AmtorUnit> units;
    amtor_demod_process(d, audio.data(), audio.size(), units);
    amtor_demod_destroy(d);
    std::vector<uint8_t> words;
    for (size_t i = 0; i + 7 <= units.size(); ++i) {
        uint8_t w = 0;
        for (int k = 0; k < 7; ++k)
            if (units[i + static_cast<size_t>(k)].soft > 0) w |= static_cast<uint8_t>(1u << k);
        words.push_back(w);
    }
    return words;
}

// Whether the words hold a, b, c one after the other, seven units apart.
bool has_block(const std::vector<uint8_t>& words, uint8_t a, uint8_t b, uint8_t c) {
    for (size_t i = 0; i + 14 < words.size(); ++i)
        if (words[i] == a && words[i + 7] == b && words[i + 14] == c) return true;
    return false;
}

// Alt-F2 calls W1AW, selcal WXYZ, with silence heard.
bool call_wxyz_hearing_silence(Session& s, std::string& error) {
    if (!wav_write(s.path("cq.wav"), {}, kRate, error) || !start_past_splash(s)) return false;
    s.key("Alt-F2");
    if (!s.wait_text(21, 20, "Enter his call.....")) return false;
    s.type("W1AW\r");
    if (!s.wait_text(21, 20, "Enter his selcal...")) return false;
    s.type("WXYZ\r");
    return true;
}

// Alt-F2 calls: the output carries the two call blocks of the selcal; with
// nobody answering, Alt-F9 gives the call up and the output falls silent,
// nothing of the call's text echoed.
TEST(SoftTu, AnArqCallGoesOutAsItsCallBlocksAndAltF9GivesItUp) {
    Session s(soft_tu_on_files());
    std::string error;
    ASSERT_TRUE(call_wxyz_hearing_silence(s, error)) << error;
    std::vector<float> out;
    double rate = 0;
    const uint8_t kW = 0x27, kX = 0x3A, kY = 0x2B, kZ = 0x63;
    ASSERT_TRUE(s.wait_for(
        [&] {
            if (!wav_read(s.path("out.wav"), out, rate, error)) return false;
            std::vector<uint8_t> words = amtor_words(out, rate);
            return has_block(words, kW, kAmtorRq, kX) && has_block(words, kY, kZ, kAmtorRq);
        },
        "the call blocks C1 RQ C2 and C3 C4 RQ in the output"));
    s.key("Alt-F9");
    ASSERT_TRUE(s.wait_text(20, 31, "    RX"));
    // The call, a burst every 450 ms, would never leave two seconds silent.
    EXPECT_TRUE(s.wait_for(
        [&] {
            return wav_read(s.path("out.wav"), out, rate, error) && out.size() > 2 * rate &&
                   std::all_of(out.end() - static_cast<long>(2 * rate), out.end(),
                               [](float v) { return v == 0.0f; });
        },
        "two silent seconds after Alt-F9"));
    EXPECT_FALSE(receive_region_contains(s, "W1AW DE")) << "an echo of the call's text";
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(SoftTu, AudioOptionsWithoutTheSoftwareTuAreAUsageError) {
    Options opt;
    opt.with_port = false;
    opt.args = {"--audio-in", "cq.wav"};
    opt.separate_stderr = true;
    Session s(opt);
    ASSERT_TRUE(s.start());
    EXPECT_EQ(s.wait_exit(), 2);
    EXPECT_NE(s.stderr_text().find("go with --soft-tu"), std::string::npos) << s.stderr_text();
}

// The software TU's own settings out of their range end the start with a
// usage line that names the option, before anything is opened.
TEST(SoftTu, ASettingOutOfRangeIsAUsageError) {
    const std::vector<std::vector<std::string>> cases = {
        {"--ptt-lead", "61"},  {"--ptt-lead", "-1"},  {"--ptt-lead", "20ms"},
        {"--ptt-lead", ""},    {"--tx-timeout", "0"}, {"--tx-timeout", "61"},
        {"--tx-timeout", "x"}, {"--tx-timeout", "-2"}};
    for (const auto& c : cases) {
        Options opt = soft_tu_on_files();
        opt.args.insert(opt.args.end(), c.begin(), c.end());
        opt.separate_stderr = true;
        Session s(opt);
        ASSERT_TRUE(s.start());
        EXPECT_EQ(s.wait_exit(), 2) << c[0] << " " << c[1];
        EXPECT_NE(s.stderr_text().find(c[0] + " takes"), std::string::npos)
            << c[0] << " " << c[1] << ": " << s.stderr_text();
    }
}

TEST(SoftTu, AMissingRecordingIsReported) {
    Options opt = soft_tu_on_files();
    opt.separate_stderr = true;
    Session s(opt);
    ASSERT_TRUE(s.start());
    EXPECT_EQ(s.wait_exit(), 1);
    EXPECT_NE(s.stderr_text().find("cannot start the software TU: cq.wav"), std::string::npos)
        << s.stderr_text();
}

// A program copied away from its module (and none installed) says where it
// looked, before the screen is taken; every other way of running it does
// without the module's libraries.
TEST(SoftTu, AProgramWithoutItsModuleSaysWhereItLooked) {
    Options opt = soft_tu_on_files();
    opt.separate_stderr = true;
    Session s(opt);
    const std::string copy = s.path("qsobench");
    std::filesystem::copy_file(QSOBENCH_BINARY, copy);
    Options moved = opt;
    moved.program = copy;
    Session t(moved);
    ASSERT_TRUE(t.start());
    EXPECT_EQ(t.wait_exit(), 1);
    if (std::filesystem::exists(QSB_SOFTTU_MODULE_DIR "/qsobench-softtu.so"))
        GTEST_SKIP() << "a module is installed in " QSB_SOFTTU_MODULE_DIR;
    EXPECT_EQ(t.stderr_text(),
              "qsobench: cannot start the software TU: its module qsobench-softtu.so is neither "
              "beside the program nor in " QSB_SOFTTU_MODULE_DIR "\n");
    EXPECT_FALSE(t.alt_screen());
}

// ---- AMTOR FEC ---------------------------------------------------------------

std::string without_spaces(const std::string& s) {
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '\r' && c != '\n') out.push_back(c);
    return out;
}

bool receive_region_has_unspaced(Session& s, const std::string& text) {
    std::string all;
    for (int row = 1; row <= 18; ++row) all += s.row_text(row);
    return without_spaces(all).find(without_spaces(text)) != std::string::npos;
}

// An AMTOR FEC contact on files: a recorded FEC call is heard and shown
// after Alt-F3, the answer typed after F8 goes out in FEC until F7, the
// output file reads back as the answer, and the contact is logged as AMTOR.
TEST(SoftTu, AnFecContactOnFiles) {
    Session s(soft_tu_on_files());
    std::vector<float> cq(static_cast<size_t>(3 * kRate), 0.0f);
    std::vector<float> call = transmit("amtor", kCq, kRate);
    cq.insert(cq.end(), call.begin(), call.end());
    std::string error;
    ASSERT_TRUE(wav_write(s.path("cq.wav"), cq, kRate, error)) << error;
    ASSERT_TRUE(start_past_splash(s));
    s.key("Alt-F3");
    ASSERT_TRUE(s.wait_text(20, 25, "AMTOR     RX"));
    ASSERT_TRUE(s.wait_for([&] { return receive_region_contains(s, "CQ CQ CQ DE W1AW W1AW K"); },
                           "the FEC call heard from the recording", Ms{30000}));
    s.key("F8");
    s.type("W1AW DE DK1AB UR 599 73 K ");
    ASSERT_TRUE(s.wait_text(22, 1, "W1AW DE DK1AB UR 599 73 K "));  // typed, not typed ahead of F7
    s.key("F7");
    ASSERT_TRUE(s.wait_for([&] { return receive_region_contains(s, "W1AW DE DK1AB UR 599 73 K"); },
                           "the echo of the answer", Ms{30000}));
    ASSERT_TRUE(
        s.wait_for([&] { return sent_and_unkeyed(s); }, "the end of the emission", Ms{30000}));
    s.key("F2");
    ASSERT_TRUE(s.wait_text(21, 20, "What is the BAND or FREQUENCY?.."));
    s.type("14\r");
    ASSERT_TRUE(s.wait_text(21, 20, "What is his RST?.."));
    s.type("599\r");
    ASSERT_TRUE(s.wait_for([&] { return s.read_file("LOGFNAME.TXT").ends_with("AMTOR\r\n"); },
                           "the log record"));
    s.key("Home");
    ASSERT_EQ(s.wait_exit(), 0);
    std::vector<float> out;
    double rate = 0;
    ASSERT_TRUE(wav_read(s.path("out.wav"), out, rate, error)) << error;
    EXPECT_NE(receive("amtor", out, rate).find("W1AW DE DK1AB UR 599 73 K"), std::string::npos);
}

class FldigiSitorB : public testing::Test {
   protected:
    void SetUp() override {
        if (!fldigi_.start({kRate, {}})) GTEST_SKIP() << "fldigi cannot start: " << fldigi_.error();
        ASSERT_TRUE(fldigi_.set_modem("SITORB")) << fldigi_.error();
        ASSERT_TRUE(fldigi_.set_carrier(2210)) << fldigi_.error();
        ASSERT_TRUE(fldigi_.set_reverse(true)) << fldigi_.error();  // B on 2125 Hz
    }
    Fldigi fldigi_;
};

// Letters, figures and punctuation, the apostrophe among them (the program
// sends it as 07 in AMTOR); not "=" and "+", whose places fldigi's figures
// row gives to ";" and '"'.
const char kTyped[] = "CQ DE DK1AB 73, RST 599 (QSL?) 1/2 - . : DON'T ";

TEST_F(FldigiSitorB, ReadsTheFecTypedOnTheProgram) {
    Session s(soft_tu_on_files());
    std::string error;
    ASSERT_TRUE(wav_write(s.path("cq.wav"), {}, kRate, error)) << error;
    ASSERT_TRUE(start_past_splash(s));
    s.key("Alt-F3");
    ASSERT_TRUE(s.wait_text(20, 25, "AMTOR     RX"));
    s.key("F8");
    s.type(kTyped);
    ASSERT_TRUE(s.wait_text(22, 1, kTyped));  // typed, not typed ahead of F7
    s.key("F7");
    ASSERT_TRUE(s.wait_for([&] { return receive_region_contains(s, "DON'T"); },
                           "the echo of the text", Ms{30000}));
    ASSERT_TRUE(
        s.wait_for([&] { return sent_and_unkeyed(s); }, "the end of the emission", Ms{30000}));
    s.key("Home");
    ASSERT_EQ(s.wait_exit(), 0);
    ASSERT_TRUE(fldigi_.clear_received()) << fldigi_.error();
    ASSERT_TRUE(fldigi_.feed_wav(s.path("out.wav"))) << fldigi_.error();
    // fldigi wraps its lines and may print noise after the end.
    EXPECT_NE(without_spaces(fldigi_.received()).find(without_spaces(kTyped)), std::string::npos)
        << fldigi_.received();
}

TEST_F(FldigiSitorB, ItsRecordingIsShownInTheReceiveRegion) {
    const std::string text = "CQ CQ DE W1XYZ 73, RST 599 (QSL?) 1234567890 - / . : K\n";
    std::vector<float> sent;
    ASSERT_TRUE(fldigi_.transmit(text, sent)) << fldigi_.error();
    Options opt = soft_tu_on_files();
    opt.args.push_back("--reverse");  // fldigi sends B on the higher tone
    Session s(opt);
    std::vector<float> audio(static_cast<size_t>(3 * kRate), 0.0f);
    audio.insert(audio.end(), sent.begin(), sent.end());
    std::string error;
    ASSERT_TRUE(wav_write(s.path("cq.wav"), audio, kRate, error)) << error;
    ASSERT_TRUE(start_past_splash(s));
    s.key("Alt-F3");
    ASSERT_TRUE(s.wait_text(20, 25, "AMTOR     RX"));
    ASSERT_TRUE(s.wait_for([&] { return receive_region_has_unspaced(s, text); },
                           "fldigi's text in the receive region", Ms{60000}));
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
}

// ---- Every way the program ends or stops, with each kind of key ----------------

enum class End {
    kSigterm,
    kSighup,
    kSigint,
    kSigquit,
    kSigtstp,
    kSigkill,
    kHome,
    kCtrlC,
    kLostTerminal,
    kLostRigctld,
    kCrashInTuThread
};

const char* end_name(End e) {
    static const char* const names[] = {"SIGTERM",      "SIGHUP",      "SIGINT",         "SIGQUIT",
                                        "SIGTSTP",      "SIGKILL",     "Home",           "CtrlC",
                                        "LostTerminal", "LostRigctld", "CrashInTuThread"};
    return names[static_cast<int>(e)];
}

// The thread of the software TU, by its name.
pid_t tu_thread(pid_t pid) {
    namespace fs = std::filesystem;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& t : fs::directory_iterator(tasks, ec)) {
        std::ifstream comm(t.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name == "qsobench-tu") return static_cast<pid_t>(std::stoi(t.path().filename()));
    }
    return -1;
}

char process_state(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string all;
    std::getline(stat, all);
    const size_t paren = all.rfind(')');
    return paren == std::string::npos || paren + 2 >= all.size() ? '?' : all[paren + 2];
}

// The output file stops growing: nothing more goes to the radio.
bool audio_stopped(Session& s) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto before = fs::file_size(s.path("out.wav"), ec);
    std::this_thread::sleep_for(Ms{600});
    return fs::file_size(s.path("out.wav"), ec) == before;
}

// The receive region shows nothing new for a second and a half: the TU
// echoes nothing more, so it sends nothing more.
bool screen_settled(Session& s) {
    std::string before;
    for (int row = 1; row <= 18; ++row) before += s.row_text(row);
    std::this_thread::sleep_for(Ms{1500});
    std::string after;
    for (int row = 1; row <= 18; ++row) after += s.row_text(row);
    return before == after;
}

class EndsWithPtt : public testing::TestWithParam<std::tuple<End, bool>> {};

// Keyed and sending, then the end or stop; the key measured afterwards:
// the dummy rig's PTT as rigctld reports it (Hamlib), or whether audio
// still goes to the radio (VOX). Each case prints its row of the table.
TEST_P(EndsWithPtt, TheTransmitterIsLetGo) {
    const auto [end, hamlib] = GetParam();
    if (end == End::kLostRigctld && !hamlib) GTEST_SKIP() << "no daemon with VOX";
    Rigctld rig;
    if (hamlib && rigctld_path().empty()) GTEST_SKIP() << "rigctld is not installed";
    if (hamlib) {
        ASSERT_TRUE(rig.start()) << rig.error;
    }
    Session s(keyed_through(hamlib ? "hamlib:2:" + rig.address : "vox"));
    ASSERT_TRUE(start_past_splash(s));
    s.key("F8");
    ASSERT_TRUE(s.wait_text(20, 31, "    TX"));
    if (hamlib) {
        ASSERT_TRUE(s.wait_for([&] { return rig.keyed(); }, "PTT on at F8"));
    }
    s.type("RYRYRY RYRYRY RYRYRY RYRYRY RYRYRY RYRYRY RYRYRY RYRYRY ");
    ASSERT_TRUE(s.wait_for([&] { return receive_region_contains(s, "RYR"); }, "sending"));

    const pid_t pid = s.pid();
    bool ends = true;
    std::string said;
    switch (end) {
        case End::kSigterm:
        case End::kSighup:
        case End::kSigint:
        case End::kSigquit:
        case End::kSigkill: {
            const int sigs[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT, 0, SIGKILL};
            kill(pid, sigs[static_cast<int>(end)]);
            break;
        }
        case End::kHome:
            s.key("Home");
            break;
        case End::kCtrlC:
            s.type("\x03");
            break;
        case End::kLostTerminal:
            s.hang_up_terminal();
            break;
        case End::kCrashInTuThread: {
            const pid_t tid = tu_thread(pid);
            ASSERT_GT(tid, 0);
            syscall(SYS_tgkill, pid, tid, SIGSEGV);
            break;
        }
        case End::kSigtstp:
            // The harness runs the program in a session of its own, a process
            // group without a shell: the kernel does not stop it there (the
            // tmux test shows a shell's stop and continue), but the program
            // lets the key go all the same before it would stop.
            ends = false;
            kill(pid, SIGTSTP);
            break;
        case End::kLostRigctld:
            ends = false;
            rig.kill_daemon();
            ASSERT_TRUE(rig.start()) << rig.error;
            ASSERT_TRUE(rig.set_keyed(true)) << rig.error;  // a radio stays keyed
            s.key("F7");
            ASSERT_TRUE(s.wait_screen_contains("PTT off not confirmed", Ms{10000}));
            break;
    }
    int status = 0;
    if (ends) status = s.wait_exit(Ms{15000});
    bool off = true;
    if (end == End::kSigtstp) {
        // Measured at the stop (Hamlib), and once it goes on: nothing more
        // is sent, the transmission was dropped.
        if (hamlib) off = s.wait_for([&] { return !rig.keyed(); }, "PTT off at the stop");
        if (process_state(pid) == 'T') kill(pid, SIGCONT);
        EXPECT_TRUE(s.wait_screen_contains("Transmitter unkeyed when the program was stopped"));
        off = off && screen_settled(s);
    } else if (hamlib && end == End::kSigkill) {
        std::this_thread::sleep_for(Ms{1000});  // what the daemon holds a moment later
        off = !rig.keyed();
    } else if (hamlib) {
        s.wait_for([&] { return !rig.keyed(); }, "PTT off", Ms{15000});
        off = !rig.keyed();
    } else {
        off = audio_stopped(s);
    }
    std::printf("| %-15s | %-6s | PTT %-3s | %s |\n", end_name(end), hamlib ? "Hamlib" : "VOX",
                off ? "off" : "ON", ends ? ("exit " + std::to_string(status)).c_str() : "running");
    const bool orderly = end != End::kSigkill && end != End::kCrashInTuThread;
    if (ends && orderly) {
        EXPECT_EQ(status, 0) << "not the orderly end";
    }
    if (end == End::kSigkill && hamlib) {
        // Nothing can let a rig go for a killed program: rigctld keeps it.
        EXPECT_FALSE(off) << "a killed program cannot unkey; the daemon held it";
    } else {
        EXPECT_TRUE(off);
    }
    if (end == End::kCrashInTuThread) {
        termios t{};
        ASSERT_TRUE(s.terminal_modes(t));
        EXPECT_NE(t.c_lflag & ICANON, 0u) << "the terminal was left raw";
        EXPECT_FALSE(s.alt_screen()) << "the terminal was left on the alternate screen";
    }
    if (!ends) {
        s.key("Home");
        EXPECT_EQ(s.wait_exit(Ms{15000}), 0);
        if (hamlib) {
            EXPECT_FALSE(rig.keyed());
        }
    }
}

std::string ends_case_name(const testing::TestParamInfo<std::tuple<End, bool>>& info) {
    return std::string(end_name(std::get<0>(info.param))) +
           (std::get<1>(info.param) ? "_Hamlib" : "_Vox");
}

INSTANTIATE_TEST_SUITE_P(
    Ends, EndsWithPtt,
    testing::Combine(testing::Values(End::kSigterm, End::kSighup, End::kSigint, End::kSigquit,
                                     End::kSigtstp, End::kSigkill, End::kHome, End::kCtrlC,
                                     End::kLostTerminal, End::kLostRigctld, End::kCrashInTuThread),
                     testing::Bool()),
    ends_case_name);

// Bursts found by the envelope of clean audio: the rectified signal above a
// fifth of its peak, runs joined across gaps of less than a millisecond
// (the tones pass near zero twice a period). Times in samples.
struct Burst {
    size_t start, end;
};

std::vector<Burst> bursts(const std::vector<float>& audio, double rate) {
    float peak = 0;
    for (float v : audio) peak = std::max(peak, std::fabs(v));
    std::vector<Burst> found;
    auto gap = static_cast<size_t>(rate / 1000);
    for (size_t i = 0; i < audio.size(); ++i) {
        if (peak == 0 || std::fabs(audio[i]) <= peak / 5) continue;
        if (!found.empty() && i - found.back().end < gap)
            found.back().end = i + 1;
        else
            found.push_back({i, i + 1});
    }
    return found;
}

double ms(double samples, double rate) {
    return samples * 1000 / rate;
}

// The master's side of a link made in process: a station calling the
// profile's selcal (DKAB), answered by a second station joined to it sample
// for sample, text queued; its audio alone, after `lead` seconds of silence.
std::vector<float> recorded_master(double lead, double seconds) {
    const uint8_t dkab[4] = {0x53, 0x1E, 0x47, 0x72};
    ArqStation st[2];
    for (ArqStation& s : st) arq_station_init(s, kRate, false, arq_timing(kRate));
    arq_set_own(st[1].link, dkab, "DKAB");
    arq_station_send(st[0], "RYRYRY THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789 ");
    arq_call(st[0].link, dkab, "DKAB", st[0].link.t.ptt_lead);
    std::vector<float> audio(static_cast<size_t>(lead * kRate), 0.0f);
    auto step = static_cast<size_t>(kRate / 50);
    std::vector<float> y[2] = {std::vector<float>(step), std::vector<float>(step)};
    for (double t = 0; t < seconds; t += 0.02) {
        ArqOut out;
        for (int i = 0; i < 2; ++i) arq_station_speak(st[i], y[i].data(), step, out);
        for (int i = 0; i < 2; ++i) arq_station_hear(st[i], y[1 - i].data(), step, out);
        audio.insert(audio.end(), y[0].begin(), y[0].end());
    }
    for (ArqStation& s : st) arq_station_free(s);
    return audio;
}

bool read_bursts(Session& s, const char* file, std::vector<Burst>& found, double& rate) {
    std::vector<float> audio;
    std::string error;
    if (!wav_read(s.path(file), audio, rate, error)) return false;
    found = bursts(audio, rate);
    return true;
}

// The program as the master, calling a selcal nobody answers: the output
// holds 210 ms blocks that start every 450 ms, each where the first block's
// start and whole cycles put it (so the cycle does not drift), for as long
// as the test lets it run. File mode runs at the audio's pace, so this is
// ten seconds of audio, not a minute.
TEST(SoftTu, AnArqMasterKeepsItsBlocksAndCycleInTheAudio) {
    Session s(soft_tu_on_files());
    std::string error;
    ASSERT_TRUE(call_wxyz_hearing_silence(s, error)) << error;
    std::vector<Burst> out;
    double rate = 0;
    const size_t kBlocks = 22;
    ASSERT_TRUE(
        s.wait_for([&] { return read_bursts(s, "out.wav", out, rate) && out.size() > kBlocks; },
                   "22 call blocks in the output", Ms{60000}));
    out.pop_back();  // perhaps still being written
    for (size_t k = 0; k < out.size(); ++k) {
        EXPECT_NEAR(ms(static_cast<double>(out[k].end - out[k].start), rate), 210, 2) << k;
        double from_first = ms(static_cast<double>(out[k].start - out[0].start), rate);
        EXPECT_NEAR(from_first, 450.0 * static_cast<double>(k), 1) << k;
    }
    s.key("Alt-F9");
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
}

// The program as the slave, answering a recorded master on files: the
// input's sample n and the output's are the same instant, so its answers
// lie a constant offset after each master block as the recording has it,
// and that offset is the answer gap the link keeps (50 ms).
TEST(SoftTu, AnArqSlaveAnswersARecordedMasterAtAConstantOffset) {
    Session s(soft_tu_on_files());
    std::vector<float> master = recorded_master(3, 12);
    std::string error;
    ASSERT_TRUE(wav_write(s.path("cq.wav"), master, kRate, error)) << error;
    std::vector<Burst> heard = bursts(master, kRate);
    ASSERT_TRUE(start_past_splash(s));
    s.key("Alt-F1");
    std::vector<Burst> out;
    double rate = 0;
    const size_t kAnswers = 12;
    ASSERT_TRUE(
        s.wait_for([&] { return read_bursts(s, "out.wav", out, rate) && out.size() > kAnswers; },
                   "12 answers in the output", Ms{60000}));
    out.pop_back();
    std::vector<double> offsets;
    for (const Burst& b : out) {
        EXPECT_NEAR(ms(static_cast<double>(b.end - b.start), rate), 70, 2);
        auto before = std::find_if(heard.rbegin(), heard.rend(),
                                   [&](const Burst& h) { return h.end <= b.start; });
        ASSERT_NE(before, heard.rend()) << "an answer before any block";
        offsets.push_back(ms(static_cast<double>(b.start - before->end), rate));
    }
    auto [lo, hi] = std::minmax_element(offsets.begin(), offsets.end());
    std::printf("answers %zu, offset after the block's end %.3f to %.3f ms\n", offsets.size(), *lo,
                *hi);
    EXPECT_LE(*hi - *lo, 1.0);
    EXPECT_NEAR(*lo, 50, 2);
    EXPECT_TRUE(receive_region_contains(s, "[ARQ LINKED DKAB]"));
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
}

}  // namespace
}  // namespace e2e
