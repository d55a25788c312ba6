// The transmitter key through Hamlib, as a station with rig control has it:
// rigctld serving Hamlib's dummy rig (model 1, its PTT type RIG, as Hamlib
// 4.5 keys the dummy only then) is reached as Hamlib's network rig (model
// 2). The software TU runs on its pseudo-terminal as the program would have
// it; the dummy rig sees PTT on at 02, off after 04 only once the queue is
// out, and off at once on 03 and 18 with the rest of the queue dropped.
// Every change is checked, a failed one said and tried again on a new
// connection; the end waits about a second an exchange at most.
// Skipped where rigctld is not installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "rigctld_support.h"
#include "softtu/host/softtu_host.h"

namespace {

using namespace std::chrono_literals;

bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class HamlibPtt : public testing::Test {
   protected:
    void SetUp() override {
        if (rigctld_path().empty())
            GTEST_SKIP() << "rigctld is not installed (scripts/install-deps)";
        ASSERT_TRUE(rig_.start()) << rig_.error;
        SoftTuOptions o;
        o.audio_out = testing::TempDir() + "softtu_ptt_" + std::to_string(getpid()) + ".wav";
        o.ptt = "hamlib:2:" + rig_.address;
        std::string slave, error;
        ASSERT_TRUE(softtu_start(o, slave, error)) << error;
        line_ = open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(line_, 0);
        termios t{};
        tcgetattr(line_, &t);
        cfmakeraw(&t);
        tcsetattr(line_, TCSANOW, &t);
    }
    void TearDown() override {
        EXPECT_EQ(rig_.error, "");
        softtu_stop();
        if (line_ >= 0) close(line_);
    }
    bool keyed() { return rig_.keyed(); }
    void send(const std::string& bytes) {
        ASSERT_EQ(write(line_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // The echo so far: what the TU has started sending.
    const std::string& echo() {
        char buf[256];
        for (ssize_t n; (n = read(line_, buf, sizeof buf)) > 0;)
            echo_.append(buf, static_cast<size_t>(n));
        return echo_;
    }
    Rigctld rig_;
    int line_ = -1;
    std::string echo_;
};

TEST_F(HamlibPtt, OnAtTransmitOffOnlyOnceTheQueueIsOut) {
    EXPECT_FALSE(keyed());
    send("\x02");
    ASSERT_TRUE(wait_for([&] { return keyed(); })) << "no PTT at 02";
    send("HELLO WORLD\x04");
    // Whenever the rig is seen unkeyed, every character has gone out before.
    ASSERT_TRUE(wait_for([&] {
        bool on = keyed();
        if (!on) {
            EXPECT_EQ(echo(), "HELLO WORLD") << "unkeyed with the queue not out";
        }
        return !on;
    }));
    EXPECT_EQ(echo(), "HELLO WORLD");
}

class HamlibPttDrop : public HamlibPtt, public testing::WithParamInterface<const char*> {};

TEST_P(HamlibPttDrop, OffAtOnceWithTheQueueDropped) {
    const std::string text = "THIS TEXT TAKES MANY SECONDS TO SEND AT 45 BAUD";
    send("\x02" + text);
    ASSERT_TRUE(wait_for([&] { return keyed() && !echo().empty(); }));
    send(GetParam());
    ASSERT_TRUE(wait_for([&] { return !keyed(); })) << "still keyed after the drop";
    size_t sent = echo().size();
    EXPECT_LT(sent, text.size() / 2) << echo();
    // Nothing more goes out: the queue is gone.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(echo().size(), sent);
    EXPECT_FALSE(keyed());
}

INSTANTIATE_TEST_SUITE_P(SoftTu, HamlibPttDrop, testing::Values("\x03", "\x18"));

// What the TU has said for the prompt row so far, one line each.
std::string notices_so_far(std::string& all) {
    for (std::string line; softtu_notice_take(line);) all += line + "\n";
    return all;
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// rigctld killed while the radio is keyed and started again on its port,
// the radio still keyed: the unkey fails on the lost connection, is said at
// once, and is tried on a new connection until the rig confirms PTT off.
TEST_F(HamlibPtt, UnkeyIsRetriedUntilARestartedRigConfirmsIt) {
    send("\x02");
    ASSERT_TRUE(wait_for([&] { return keyed(); })) << "no PTT at 02";
    rig_.kill_daemon();
    ASSERT_TRUE(rig_.start()) << rig_.error;
    ASSERT_TRUE(rig_.set_keyed(true)) << rig_.error;
    send("\x04");
    std::string said;
    ASSERT_TRUE(wait_for([&] { return contains(notices_so_far(said), "PTT off not confirmed"); }))
        << said;
    ASSERT_TRUE(wait_for([&] { return contains(notices_so_far(said), "PTT off confirmed"); }, 20s))
        << said;
    EXPECT_FALSE(keyed());
}

// With no daemon to reach, a key-up cannot be confirmed: the transmission
// stops at once (its text is dropped), and PTT off is tried until a daemon
// is back and confirms it.
TEST_F(HamlibPtt, AKeyUpTheRigCannotConfirmStopsTheTransmission) {
    rig_.kill_daemon();
    send("\x02THIS TEXT TAKES MANY SECONDS TO SEND AT 45 BAUD");
    std::string said;
    ASSERT_TRUE(wait_for([&] { return contains(notices_so_far(said), "Transmission stopped"); }))
        << said;
    EXPECT_TRUE(contains(said, "PTT on not confirmed")) << said;
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(echo(), "") << "the text went out unkeyed";
    ASSERT_TRUE(rig_.start()) << rig_.error;
    ASSERT_TRUE(rig_.set_keyed(true)) << rig_.error;
    ASSERT_TRUE(wait_for([&] { return contains(notices_so_far(said), "PTT off confirmed"); }, 20s))
        << said;
    EXPECT_FALSE(keyed());
}

// The key has a thread of its own: an exchange with a rig that has hung
// (about a second before it gives up) holds the audio not at all, the output
// goes on at its pace meanwhile.
TEST_F(HamlibPtt, AHungRigHoldsNotTheAudio) {
    const std::string out = testing::TempDir() + "softtu_ptt_" + std::to_string(getpid()) + ".wav";
    rig_.hang();
    send("\x02");
    std::this_thread::sleep_for(100ms);  // the exchange under way
    const auto before = std::filesystem::file_size(out);
    constexpr uintmax_t kThirdOfASecond = 48000 * 2 / 3;  // 16-bit samples at 48000
    EXPECT_TRUE(wait_for(
        [&] { return std::filesystem::file_size(out) >= before + kThirdOfASecond; }, 800ms))
        << "the output stood still while the rig was asked";
    rig_.resume();
    rig_.error.clear();  // the watcher's query may have timed out meanwhile
}

// A daemon that hangs holds the end for about a second, not for Hamlib's
// default time-outs (20 s), and the end says that PTT off is unconfirmed.
TEST_F(HamlibPtt, AHungDaemonDelaysTheEndByAFewSecondsAtMost) {
    send("\x02");
    ASSERT_TRUE(wait_for([&] { return keyed(); })) << "no PTT at 02";
    rig_.hang();
    testing::internal::CaptureStderr();
    const auto start = std::chrono::steady_clock::now();
    softtu_stop();
    const auto took = std::chrono::steady_clock::now() - start;
    const std::string err = testing::internal::GetCapturedStderr();
    rig_.resume();
    std::printf("the end with a hung rigctld took %.2f s\n",
                std::chrono::duration<double>(took).count());
    EXPECT_LT(took, 3s);
    EXPECT_TRUE(contains(err, "did not confirm PTT off")) << err;
    rig_.error.clear();  // the watcher's query may have timed out meanwhile
}

// ---- RTS and DTR ---------------------------------------------------------------
// A pseudo-terminal has no modem lines (its RTS and DTR cannot be set or
// read), so these need a real serial port: QSOBENCH_TEST_PTT_LINE names one
// (a USB adapter, say); skipped without it.

class LinePtt : public testing::TestWithParam<const char*> {};

int lines_of(int fd) {
    int lines = 0;
    return ioctl(fd, TIOCMGET, &lines) == 0 ? lines : -1;
}

// Opened with HUPCL (the kernel drops the lines when the last descriptor
// closes, also after SIGKILL) and both lines off; the chosen line follows
// PTT, checked by reading it back; the end leaves it off.
TEST_P(LinePtt, TheLineFollowsPttAndIsHungUpOnClose) {
    const char* device = std::getenv("QSOBENCH_TEST_PTT_LINE");
    if (device == nullptr || *device == 0)
        GTEST_SKIP() << "QSOBENCH_TEST_PTT_LINE names no serial port with modem lines";
    const bool rts = std::string(GetParam()) == "rts";
    const int bit = rts ? TIOCM_RTS : TIOCM_DTR;
    Ptt p;
    std::string error, said;
    ASSERT_TRUE(ptt_open(p, std::string(GetParam()) + ":" + device, error)) << error;
    termios t{};
    ASSERT_EQ(tcgetattr(p.fd, &t), 0);
    EXPECT_NE(t.c_cflag & HUPCL, 0u);
    EXPECT_EQ(lines_of(p.fd) & (TIOCM_RTS | TIOCM_DTR), 0);
    EXPECT_EQ(ptt_set(p, true, said), PttResult::kConfirmed) << said;
    EXPECT_NE(lines_of(p.fd) & bit, 0);
    EXPECT_EQ(ptt_set(p, false, said), PttResult::kConfirmed) << said;
    EXPECT_EQ(lines_of(p.fd) & bit, 0);
    EXPECT_EQ(ptt_set(p, true, said), PttResult::kConfirmed) << said;
    const int fd = dup(p.fd);
    EXPECT_TRUE(ptt_close(p, error)) << error;
    EXPECT_EQ(lines_of(fd) & bit, 0) << "left keyed at the end";
    close(fd);
}

INSTANTIATE_TEST_SUITE_P(SoftTu, LinePtt, testing::Values("rts", "dtr"));

// A device without modem lines is refused at start, with the reason.
TEST(LinePttStart, APseudoTerminalIsRefused) {
    int master = -1, slave = -1;
    char name[128];
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    Ptt p;
    std::string error;
    EXPECT_FALSE(ptt_open(p, std::string("rts:") + name, error));
    EXPECT_NE(error.find("cannot set RTS and DTR"), std::string::npos) << error;
    EXPECT_EQ(p.fd, -1);
    close(master);
    close(slave);
}

}  // namespace
