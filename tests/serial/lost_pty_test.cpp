// A lost port that is a pseudo-terminal: its number goes to the next pty made
// anywhere on the machine, so the driver never reopens it by that number. A
// /dev/pts/N name is not tried again at all; a name that leads to a pty (a link
// such as socat's link=NAME) is tried only once the link has been made anew.
// The UUCP lock goes with the port and comes back with it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "host/host.h"
#include "serial/serial.h"
#include "serial_test_support.h"

void PrintTo(LinkEvent e, std::ostream* os) {
    static const char* const kNames[] = {"kNone", "kLost", "kGone", "kBack"};
    *os << kNames[static_cast<int>(e)];
}

namespace {

using serial_test::fresh_driver;
using serial_test::lock_name_of;
using serial_test::open_pty;
using serial_test::Pty;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 5000;
// Longer than the once-a-second retry of a lost port.
constexpr int kRetryCoverMs = 1500;

// The newest link event within `ms`, serving the port meanwhile.
LinkEvent link_event_within(int ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const LinkEvent e = com_link_event();
        if (e != LinkEvent::kNone || Clock::now() >= deadline) return e;
        com_wait(50);
    }
}

// Every event of the link during `ms` (the driver tries a lost port meanwhile).
std::vector<LinkEvent> link_events_during(int ms) {
    std::vector<LinkEvent> seen;
    const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < deadline) {
        com_wait(50);
        const LinkEvent e = com_link_event();
        if (e != LinkEvent::kNone) seen.push_back(e);
    }
    return seen;
}

// True when some open descriptor of this process leads to `device`.
bool we_hold(const std::string& device) {
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(e.path(), ec).string() == device) return true;
    }
    return false;
}

class LostPty : public ::testing::Test {
   protected:
    void SetUp() override {
        dir = fresh_driver();
        ASSERT_FALSE(dir.empty());
        pty = open_pty();
        link = (fs::path(dir) / "tu").string();
    }
    void TearDown() override {
        com_remove();
        com_set_lock_dir(nullptr);
        for (Pty& p : others) close(p.master);
        if (pty.master >= 0) close(pty.master);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    void open_port(const std::string& name) {
        com_set_device(name.c_str());
        std::string error;
        ASSERT_TRUE(com_open(error)) << error;
    }
    // The other side closes; the driver reports `expected`.
    void hang_up(LinkEvent expected = LinkEvent::kLost) {
        lost_device = pty.slave;
        close(pty.master);
        pty.master = -1;
        ASSERT_EQ(link_event_within(kWaitMs), expected);
    }
    // Makes new ptys until one has the lost one's number (all kept open, as
    // other programs on the machine would hold them) and returns it; when a
    // program elsewhere took the number first, the last one made. Either way
    // the lost number leads to a pty that is not the port.
    const Pty& pty_with_lost_number() {
        others.reserve(64);
        for (int i = 0; i < 64; ++i) {
            others.push_back(open_pty());
            if (others.back().slave == lost_device) break;
        }
        return others.back();
    }
    std::string lock_file(const std::string& device) const {
        return dir + "/" + lock_name_of(device);
    }
    std::string dir;
    std::string link;
    std::string lost_device;
    Pty pty;
    std::vector<Pty> others;
};

// ---- The rule ------------------------------------------------------------------

struct RuleCase {
    const char* name;
    bool name_is_link;
    bool device_is_pty;
    LostPortRule rule;
};

void PrintTo(const RuleCase& c, std::ostream* os) {
    *os << c.name;
}

class LostPortRuleCase : public ::testing::TestWithParam<RuleCase> {};

TEST_P(LostPortRuleCase, FollowsWhatTheNameAndTheDeviceAre) {
    EXPECT_EQ(lost_port_rule(GetParam().name_is_link, GetParam().device_is_pty), GetParam().rule);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, LostPortRuleCase,
    ::testing::Values(
        RuleCase{"UsbAdapter", false, false, LostPortRule::kRetryTheName},  // /dev/ttyUSB0
        RuleCase{"ByIdLink", true, false, LostPortRule::kRetryTheName},     // /dev/serial/by-id
        RuleCase{"PtsNumber", false, true, LostPortRule::kNever},           // /dev/pts/3
        RuleCase{"LinkToPty", true, true, LostPortRule::kWhenTheLinkIsMadeAnew}),  // socat link=
    [](const auto& info) { return std::string(info.param.name); });

TEST(LostPortDevice, APseudoTerminalIsKnownAsOne) {
    Pty p = open_pty();
    const int fd = open(p.slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(tty_is_pty(fd));
    close(fd);
    close(p.master);
    const int null_fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    EXPECT_FALSE(tty_is_pty(null_fd));
    close(null_fd);
}

// ---- A /dev/pts/N port -------------------------------------------------------------

TEST_F(LostPty, PtsNumberIsNeverReopenedAndSaysSo) {
    open_port(pty.slave);
    ASSERT_NO_FATAL_FAILURE(hang_up(LinkEvent::kGone));
    EXPECT_EQ(com_link_message(LinkEvent::kGone),
              "Serial port " + lost_device + " lost - a pseudo-terminal does not come back");
    EXPECT_EQ(com_wait_fd(), -1) << "nothing to watch for";
    EXPECT_EQ(com_wait_timeout_ms(), -1) << "nothing to try again";
    EXPECT_FALSE(fs::exists(lock_file(lost_device))) << "the lock goes with the port";

    pty_with_lost_number();
    EXPECT_EQ(link_events_during(kRetryCoverMs), std::vector<LinkEvent>{});
    EXPECT_FALSE(we_hold(lost_device)) << "the pty that got the number was taken";
    EXPECT_FALSE(fs::exists(lock_file(lost_device)));
}

// ---- A link to a pty -------------------------------------------------------------------

TEST_F(LostPty, StaleLinkIsNotFollowedToAReusedNumber) {
    fs::create_symlink(pty.slave, link);
    open_port(link);
    ASSERT_NO_FATAL_FAILURE(hang_up());
    EXPECT_FALSE(fs::exists(lock_file(lost_device))) << "the lock goes with the port";

    pty_with_lost_number();
    EXPECT_EQ(link_events_during(kRetryCoverMs), std::vector<LinkEvent>{});
    EXPECT_FALSE(we_hold(lost_device)) << "the pty that got the number was taken";
}

// The ways a link is made anew: a new link moved over the old one (as the
// e2e harness and udev do), or the old one removed and a new one created (as
// socat does), where the file system may give the new link the old inode.
struct Renewal {
    const char* name;
    void (*make)(const std::string& link, const std::string& target);
};

void PrintTo(const Renewal& c, std::ostream* os) {
    *os << c.name;
}

class LinkMadeAnew : public LostPty, public ::testing::WithParamInterface<Renewal> {};

// Once the link is made anew the port is back, even at the old number, and
// its lock with it.
TEST_P(LinkMadeAnew, BringsThePortBackWithItsLock) {
    fs::create_symlink(pty.slave, link);
    open_port(link);
    ASSERT_NO_FATAL_FAILURE(hang_up());
    const Pty& fresh = pty_with_lost_number();
    GetParam().make(link, fresh.slave);
    ASSERT_EQ(link_event_within(kWaitMs), LinkEvent::kBack);
    EXPECT_TRUE(we_hold(fresh.slave));
    EXPECT_TRUE(fs::exists(lock_file(fresh.slave))) << "the lock comes back with the port";
    com_send('K');
    char got = 0;
    for (int i = 0; i < 100 && read(fresh.master, &got, 1) != 1; ++i) usleep(10000);
    EXPECT_EQ(got, 'K');
}

INSTANTIATE_TEST_SUITE_P(
    Ways, LinkMadeAnew,
    ::testing::Values(Renewal{"MovedOverTheOld",
                              [](const std::string& link, const std::string& target) {
                                  fs::create_symlink(target, link + ".new");
                                  fs::rename(link + ".new", link);
                              }},
                      Renewal{"RemovedAndCreated",
                              [](const std::string& link, const std::string& target) {
                                  fs::remove(link);
                                  fs::create_symlink(target, link);
                              }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
