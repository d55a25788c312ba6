// The tty backend of the COM1 driver on pseudo-terminals: line settings,
// bytes both ways, the full ring, exclusive use, clear errors, recovery from a
// hang-up, and a clean removal.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "host/host.h"
#include "serial/serial.h"
#include "serial_test_support.h"

namespace {

using serial_test::fresh_driver;
using serial_test::lock_name_of;
using serial_test::open_pty;
using serial_test::Pty;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 5000;  // bound of every wait; nothing here should take long

int ms_left(Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Up to n bytes from the master, waiting at most kWaitMs.
std::string read_master(int fd, size_t n) {
    std::string got;
    auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (got.size() < n && ms_left(deadline) > 0) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, ms_left(deadline)) <= 0) break;
        char buf[512];
        ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
        if (r > 0) got.append(buf, r);
    }
    return got;
}

void write_master(int fd, const std::string& bytes) {
    size_t done = 0;
    auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (done < bytes.size() && ms_left(deadline) > 0) {
        ssize_t w = write(fd, bytes.data() + done, bytes.size() - done);
        if (w > 0) {
            done += w;
            continue;
        }
        pollfd p = {fd, POLLOUT, 0};
        poll(&p, 1, 10);
    }
    ASSERT_EQ(done, bytes.size());
}

// Up to n received bytes through com_rx_get, serving the port meanwhile.
std::string take_received(size_t n) {
    std::string got;
    auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (got.size() < n) {
        while (got.size() < n && com_rx_count() > 0) got.push_back(static_cast<char>(com_rx_get()));
        if (got.size() == n || ms_left(deadline) == 0) break;
        com_wait(std::min(ms_left(deadline), 50));
    }
    return got;
}

LinkEvent wait_link_event() {
    auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
        LinkEvent e = com_link_event();
        if (e != LinkEvent::kNone || ms_left(deadline) == 0) return e;
        com_wait(std::min(ms_left(deadline), 50));
    }
}

std::string pattern(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>(i * 7 + i / 256));
    return s;
}

int count_entries(const char* dir) {
    int n = 0;
    for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
    return n;
}

std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class SerialPort : public ::testing::Test {
   protected:
    void SetUp() override {
        dir = fresh_driver();
        ASSERT_FALSE(dir.empty());
        pty = open_pty();
        // The port is reached through a name of the test's own, as through
        // /dev/serial/by-id: a pty's number is given to the next pty made once
        // it is gone, and a driver retrying that number would take another
        // test's pty.
        link = fs::path(dir) / "tu";
        fs::create_symlink(pty.slave, link);
        com_set_device(link.c_str());
    }
    // The adapter is unplugged: its name goes, then the line.
    void unplug() {
        fs::remove(link);
        close(pty.master);
        pty.master = -1;
    }
    void TearDown() override {
        com_remove();
        if (pty.master >= 0) close(pty.master);
        fs::remove_all(dir);
    }
    void open_port() {
        std::string error;
        ASSERT_TRUE(com_open(error)) << error;
    }
    fs::path link;
    fs::path lock_file() const { return fs::path(dir) / lock_name_of(pty.slave); }

    std::string dir;
    Pty pty;
};

// ---- Line settings ------------------------------------------------------------

struct LineCase {
    int rate;
    char stop;
    speed_t speed;
    bool two_stop;
};

class SerialLine : public SerialPort, public ::testing::WithParamInterface<LineCase> {};

// A pty keeps speed and stop bits but always 8 bits without parity, so the
// lines tried here are 8N1 and 8N2; the parity table is tested below.
TEST_P(SerialLine, SlaveReadsBackTheLineRawWithoutFlowControl) {
    const LineCase& c = GetParam();
    ASSERT_EQ(com_set_line(c.rate, 'N', '8', c.stop), 0);
    open_port();
    termios t{};
    ASSERT_EQ(tcgetattr(pty.master, &t), 0);  // a pty master reports its slave's settings
    EXPECT_EQ(cfgetospeed(&t), c.speed);
    EXPECT_EQ(cfgetispeed(&t), c.speed);
    EXPECT_EQ(t.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(t.c_cflag & (PARENB | PARODD | CMSPAR), 0u);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, c.two_stop);
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF | IXANY | INPCK | ICRNL | ISTRIP), 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

INSTANTIATE_TEST_SUITE_P(Lines, SerialLine,
                         ::testing::Values(LineCase{110, '1', B110, false},
                                           LineCase{9600, '2', B9600, true},
                                           LineCase{1200, '1', B1200, false}));

TEST_F(SerialPort, LineThePortDoesNotTakeIsRefusedAfterReadingItBack) {
    ASSERT_EQ(com_set_line(300, 'O', '7', '1'), 0);  // a pty forces 8 bits, no parity
    std::string error;
    EXPECT_FALSE(com_open(error));
    EXPECT_EQ(error, link.string() +
                         ": cannot set the line to 300 baud 7O1 (the port does not support it)");
    EXPECT_FALSE(fs::exists(lock_file()));
}

struct CflagCase {
    char parity, data, stop;
    tcflag_t cflag;
};

class SerialCflag : public ::testing::TestWithParam<CflagCase> {};

TEST_P(SerialCflag, LineControlBitsBecomeTermiosFlags) {
    const CflagCase& c = GetParam();
    ASSERT_EQ(com_set_line(110, c.parity, c.data, c.stop), 0);
    unsigned cflag = 0;
    ASSERT_TRUE(tty_line_cflag(com_line.lcr, cflag));
    EXPECT_EQ(cflag, c.cflag);
}

INSTANTIATE_TEST_SUITE_P(Parity, SerialCflag,
                         ::testing::Values(CflagCase{'N', '8', '1', CS8},
                                           CflagCase{'N', '5', '2', CS5 | CSTOPB},
                                           CflagCase{'O', '7', '1', CS7 | PARENB | PARODD},
                                           CflagCase{'E', '7', '2', CS7 | PARENB | CSTOPB},
                                           CflagCase{'M', '6', '1', CS6 | PARENB | PARODD | CMSPAR},
                                           CflagCase{'S', '8', '1', CS8 | PARENB | CMSPAR}));

// ---- Bytes both ways ----------------------------------------------------------

TEST_F(SerialPort, SentBytesArriveInOrderFlowControlBytesIncluded) {
    open_port();
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    for (char c : all) com_send(static_cast<uint8_t>(c));
    EXPECT_EQ(read_master(pty.master, all.size()), all);
}

TEST_F(SerialPort, ReceivedBytesComeOutOfTheRingInOrderAndTheWaitSeesThem) {
    open_port();
    const std::string bytes = pattern(3000) + "\x11\x13\x91\x93";
    write_master(pty.master, bytes);
    pollfd p = {com_wait_fd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, kWaitMs), 1);
    EXPECT_EQ(take_received(bytes.size()), bytes);
    p.revents = 0;
    EXPECT_EQ(poll(&p, 1, 0), 0) << "the port still looks readable with everything taken";
}

TEST_F(SerialPort, BytesAreTakenInBetweenWaitsToo) {
    open_port();
    write_master(pty.master, "RYRY DE TEST");
    pollfd p = {com_wait_fd(), POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, kWaitMs), 1);  // arrived, but no wait serves the port
    auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (com_rx_count() < 12 && ms_left(deadline) > 0) {
        host_poll();  // as each turn of a busy main loop does
        poll(nullptr, 0, 1);
    }
    ASSERT_EQ(com_rx_count(), 12);
    EXPECT_EQ(take_received(12), "RYRY DE TEST");
}

TEST_F(SerialPort, BurstBeyondTheRingWaitsInTheSystemAndNothingIsLost) {
    open_port();
    const std::string burst = pattern(10000);
    write_master(pty.master, burst);
    auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    while (com_rx_count() < kRxRingSize && ms_left(deadline) > 0) com_wait(20);
    ASSERT_EQ(com_rx_count(), kRxRingSize);
    EXPECT_EQ(com_wait_fd(), -1) << "a wait must not watch the port while the ring is full";
    com_wait(20);
    com_wait(20);
    EXPECT_EQ(com_rx_count(), kRxRingSize);
    EXPECT_EQ(rx_head, rx_tail);
    EXPECT_EQ(take_received(burst.size()), burst) << "the bytes the ring had no room for";
}

// ---- Exclusive use --------------------------------------------------------------

TEST_F(SerialPort, SecondOpenOfTheSameDeviceIsRefusedAsBusy) {
    open_port();
    TtyHandle other;
    std::string error;
    EXPECT_FALSE(tty_open(pty.slave.c_str(), com_line, other, error));
    EXPECT_EQ(other.fd, -1);
    EXPECT_EQ(error.rfind(pty.slave + ": busy, in use by another program", 0), 0u) << error;
}

TEST_F(SerialPort, LockFileNamesOurPidWhileOpenAndGoesAtRemove) {
    open_port();
    char expected[16];
    std::snprintf(expected, sizeof expected, "%10d\n", static_cast<int>(getpid()));
    EXPECT_EQ(file_text(lock_file()), expected);
    com_remove();
    EXPECT_FALSE(fs::exists(lock_file()));
}

TEST_F(SerialPort, LiveLockOfAnotherProcessRefusesAndNamesItsPid) {
    pid_t parent = getppid();  // alive as long as we are
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(parent));
    std::ofstream(lock_file()) << text;
    std::string error;
    EXPECT_FALSE(com_open(error));
    EXPECT_NE(error.find("busy"), std::string::npos) << error;
    EXPECT_NE(error.find("(lock held by PID " + std::to_string(parent) + ")"), std::string::npos)
        << error;
    EXPECT_EQ(file_text(lock_file()), text) << "someone else's lock must stay";
}

// Other forms in which programs write their PID into a lock file besides
// HDB's "%10d\n" (above): ASCII as short as "  1\n", which is 4 bytes long
// like the old binary form, and the 4-byte binary int. Each names a live
// process here, so the port stays refused and the file stays as it was.
struct LiveLock {
    const char* name;
    std::string (*text)(pid_t holder);
    bool init_holds;  // the holder is PID 1 (short ASCII forms need a small PID)
};

void PrintTo(const LiveLock& c, std::ostream* os) {
    *os << c.name;
}

std::string ascii_pid(const char* format, pid_t pid) {
    char text[24];
    std::snprintf(text, sizeof text, format, static_cast<int>(pid));
    return text;
}

const LiveLock kLiveLocks[] = {
    {"AsciiFourBytes", [](pid_t p) { return ascii_pid("%3d\n", p); }, true},
    {"AsciiFourBytesLeft", [](pid_t p) { return ascii_pid("%-3d\n", p); }, true},
    {"AsciiNoNewline", [](pid_t p) { return ascii_pid("%d", p); }, false},
    {"Binary", [](pid_t p) { return std::string(reinterpret_cast<const char*>(&p), sizeof p); },
     false},
};

class SerialLiveLock : public SerialPort, public ::testing::WithParamInterface<LiveLock> {};

TEST_P(SerialLiveLock, OfAnotherProcessRefusesAndStays) {
    const pid_t holder = GetParam().init_holds ? 1 : getppid();  // alive as long as we are
    const std::string text = GetParam().text(holder);
    std::ofstream(lock_file(), std::ios::binary) << text;
    std::string error;
    EXPECT_FALSE(com_open(error)) << "a live lock was judged stale";
    EXPECT_NE(error.find("(lock held by PID " + std::to_string(holder) + ")"), std::string::npos)
        << error;
    EXPECT_EQ(file_text(lock_file()), text) << "someone else's lock must stay";
}

INSTANTIATE_TEST_SUITE_P(Forms, SerialLiveLock, ::testing::ValuesIn(kLiveLocks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SerialPort, StaleLockOfAnEndedProcessIsTakenOver) {
    pid_t child = fork();
    if (child == 0) _exit(0);
    ASSERT_GT(child, 0);
    waitpid(child, nullptr, 0);  // reaped: kill(child, 0) now gives ESRCH
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(child));
    std::ofstream(lock_file()) << text;
    open_port();
    char ours[16];
    std::snprintf(ours, sizeof ours, "%10d\n", static_cast<int>(getpid()));
    EXPECT_EQ(file_text(lock_file()), ours);
}

// ---- Clear errors ---------------------------------------------------------------

struct ErrorCase {
    const char* path;
    const char* cause;
};

class SerialError : public SerialPort, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(SerialError, NamesTheDeviceTheCauseAndTheRemedy) {
    com_set_device(GetParam().path);
    std::string error;
    EXPECT_FALSE(com_open(error));
    EXPECT_EQ(error, std::string(GetParam().path) + ": " + GetParam().cause);
    EXPECT_EQ(com_wait_fd(), -1);
}

INSTANTIATE_TEST_SUITE_P(
    Causes, SerialError,
    ::testing::Values(
        ErrorCase{"/nonexistent/ttyQ9",
                  "no such device; check --port (for USB adapters, see /dev/serial/by-id)"},
        ErrorCase{"/dev/null", "not a serial port; check --port"}));

TEST_F(SerialPort, InstallThatCannotOpenSaysWhyAndExitsWithStatus1) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    com_set_device("/nonexistent/ttyQ9");
    EXPECT_EXIT(com_install(), ::testing::ExitedWithCode(1),
                "^qsobench: cannot open serial port /nonexistent/ttyQ9: no such device; check "
                "--port \\(for USB adapters, see /dev/serial/by-id\\)\n$");
}

// ---- Hang-up and recovery -------------------------------------------------------

TEST_F(SerialPort, HangUpIsReportedAndTheSamePathIsReopenedWhenItIsBack) {
    open_port();

    unplug();
    ASSERT_EQ(wait_link_event(), LinkEvent::kLost);
    EXPECT_EQ(com_link_message(LinkEvent::kLost),
              "Serial port " + link.string() + " lost - retrying every second");
    com_send('x');  // dropped at once while the link is down

    pty = open_pty();  // plugged in again, under the same name
    const fs::path fresh = fs::path(dir) / "tu.new";
    fs::create_symlink(pty.slave, fresh);
    fs::rename(fresh, link);
    ASSERT_EQ(wait_link_event(), LinkEvent::kBack);
    EXPECT_EQ(com_link_message(LinkEvent::kBack), "Serial port " + link.string() + " is back");

    termios t{};
    ASSERT_EQ(tcgetattr(pty.master, &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B110);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);
    for (char c : std::string("DE TEST")) com_send(static_cast<uint8_t>(c));
    EXPECT_EQ(read_master(pty.master, 7), "DE TEST");
    write_master(pty.master, "RYRY");
    EXPECT_EQ(take_received(4), "RYRY");
}

TEST_F(SerialPort, LinkEventIsTakenOnce) {
    open_port();
    unplug();
    ASSERT_EQ(wait_link_event(), LinkEvent::kLost);
    EXPECT_EQ(com_link_event(), LinkEvent::kNone);
    EXPECT_EQ(com_link_message(LinkEvent::kNone), "");
}

// ---- Removal ----------------------------------------------------------------------

TEST_F(SerialPort, RemoveLeavesNoFdBehindAndMayBeRepeated) {
    const int fds_before = count_entries("/proc/self/fd");
    const int threads_before = count_entries("/proc/self/task");
    open_port();
    EXPECT_EQ(count_entries("/proc/self/task"), threads_before) << "the port is served in waits";
    com_remove();
    com_remove();
    EXPECT_EQ(count_entries("/proc/self/fd"), fds_before);
    EXPECT_EQ(com_wait_fd(), -1);
    com_send('x');  // after removal: dropped, no crash
    open_port();    // and the port can be opened again
}

TEST_F(SerialPort, RemoveWhileRetryingAfterAHangUpEndsPromptly) {
    const int fds_before = count_entries("/proc/self/fd");
    open_port();
    unplug();
    ASSERT_EQ(wait_link_event(), LinkEvent::kLost);
    com_remove();  // between two tries of the lost port
    EXPECT_EQ(com_wait_fd(), -1);
    EXPECT_EQ(com_wait_timeout_ms(), -1) << "nothing left to try";
    EXPECT_EQ(count_entries("/proc/self/fd"), fds_before - 1);  // minus the closed master
}

}  // namespace
