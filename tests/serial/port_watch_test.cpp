// The watch on a lost port's name: which changes in its folder count as the
// port coming back, a folder that goes and comes back with the adapter, and
// the driver reopening a port whose folder was gone meanwhile.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "host/host.h"
#include "serial/serial.h"
#include "serial_test_support.h"

namespace {

using serial_test::open_pty;
using serial_test::Pty;
using serial_test::scratch_folder;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 5000;

std::string make_scratch() {
    char tmpl[] = "/tmp/qsb-watch-XXXXXX";
    return mkdtemp(tmpl) ? tmpl : "";
}

class PortWatchTest : public ::testing::Test {
   protected:
    void SetUp() override {
        dir = make_scratch();
        ASSERT_FALSE(dir.empty());
        port = dir + "/by-id/tu";
        fs::create_directory(dir + "/by-id");
    }
    void TearDown() override {
        com_remove();
        com_set_lock_dir(nullptr);
        port_watch_stop(watch);
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string dir;
    std::string port;
    PortWatch watch;
};

struct Change {
    const char* name;
    bool there_before;                      // the name exists when the watch starts
    void (*make)(const std::string& port);  // what happens in the folder
    bool back;                              // counts as the port coming back
};

void PrintTo(const Change& c, std::ostream* os) {
    *os << c.name;
}

const Change kChanges[] = {
    {"NameCreated", false, [](const std::string& p) { fs::create_symlink("/dev/null", p); }, true},
    {"NameMovedIn", false,
     [](const std::string& p) {
         fs::create_symlink("/dev/null", p + ".new");
         fs::rename(p + ".new", p);
     },
     true},
    {"AnotherNameCreated", false,
     [](const std::string& p) { fs::create_symlink("/dev/null", p + "2"); }, false},
    {"NameRemoved", true, [](const std::string& p) { fs::remove(p); }, false},
};

class PortWatchChange : public PortWatchTest, public ::testing::WithParamInterface<Change> {};

TEST_P(PortWatchChange, OnlyTheNameComingBackCounts) {
    if (GetParam().there_before) fs::create_symlink("/dev/null", port);
    port_watch_start(watch, port.c_str());
    ASSERT_GE(watch.fd, 0);
    EXPECT_FALSE(port_watch_take(watch)) << "nothing has happened yet";
    GetParam().make(port);
    EXPECT_EQ(port_watch_take(watch), GetParam().back);
    EXPECT_FALSE(port_watch_take(watch)) << "the events are taken once";
}

INSTANTIATE_TEST_SUITE_P(Changes, PortWatchChange, ::testing::ValuesIn(kChanges),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortWatchTest, PermissionsGivenToTheNameCount) {
    const std::string node = dir + "/by-id/tu";
    close(open(node.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    port_watch_start(watch, port.c_str());
    ASSERT_EQ(chmod(node.c_str(), 0660), 0);
    EXPECT_TRUE(port_watch_take(watch));
}

TEST_F(PortWatchTest, FolderThatComesBackIsWatchedAgain) {
    fs::remove(dir + "/by-id");
    port_watch_start(watch, port.c_str());  // the folder went with the adapter
    EXPECT_LT(watch.wd, 0);
    fs::create_directory(dir + "/by-id");
    port_watch_rearm(watch);
    EXPECT_GE(watch.wd, 0);
    fs::create_symlink("/dev/null", port);
    EXPECT_TRUE(port_watch_take(watch));
}

TEST_F(PortWatchTest, StopClosesTheDescriptorAndMayBeRepeated) {
    port_watch_start(watch, port.c_str());
    const int fd = watch.fd;
    port_watch_stop(watch);
    port_watch_stop(watch);
    EXPECT_EQ(watch.fd, -1);
    EXPECT_EQ(fcntl(fd, F_GETFD), -1) << "the inotify descriptor is still open";
    EXPECT_FALSE(port_watch_take(watch));
}

// ---- The driver ------------------------------------------------------------------

LinkEvent wait_link_event() {
    const auto deadline = Clock::now() + std::chrono::milliseconds(kWaitMs);
    for (;;) {
        LinkEvent e = com_link_event();
        if (e != LinkEvent::kNone || Clock::now() >= deadline) return e;
        com_wait(50);
    }
}

// A USB adapter's /dev/serial/by-id folder goes when it is unplugged and comes
// back with it; the driver finds the port again all the same.
TEST_F(PortWatchTest, PortWhoseFolderWentIsReopenedWhenItComesBack) {
    com_set_lock_dir("");
    ASSERT_EQ(com_set_line(110, 'N', '8', '1'), 0);
    Pty pty = open_pty();
    fs::create_symlink(pty.slave, port);
    com_set_device(port.c_str());
    std::string error;
    ASSERT_TRUE(com_open(error)) << error;

    fs::remove_all(dir + "/by-id");
    close(pty.master);
    ASSERT_EQ(wait_link_event(), LinkEvent::kLost);

    pty = open_pty();
    fs::create_directory(dir + "/by-id");
    fs::create_symlink(pty.slave, port);
    EXPECT_EQ(wait_link_event(), LinkEvent::kBack);
    com_remove();
    close(pty.master);
}

}  // namespace
