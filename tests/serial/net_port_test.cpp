// The network backend of the COM1 driver against the real ser2net, its
// connector a pseudo-terminal that the test holds as the TU: every byte value
// both ways through com_send and com_rx_get, and no lock of any kind.
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/host.h"
#include "ser2net.h"
#include "serial/serial.h"
#include "serial_test_support.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool before(Clock::time_point deadline) {
    return Clock::now() < deadline;
}

std::string read_tu(int fd, size_t n, std::chrono::milliseconds timeout) {
    std::string got;
    const auto deadline = Clock::now() + timeout;
    while (got.size() < n && before(deadline)) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buf[512];
        const ssize_t r = read(fd, buf, std::min(sizeof buf, n - got.size()));
        if (r > 0) got.append(buf, static_cast<size_t>(r));
    }
    return got;
}

std::string take_received(size_t n) {
    std::string got;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (got.size() < n && before(deadline)) {
        while (got.size() < n && com_rx_count() > 0) got.push_back(static_cast<char>(com_rx_get()));
        if (got.size() < n) com_wait(50);
    }
    return got;
}

// Lines of /proc/locks held by this process.
int locks_held() {
    std::ifstream in("/proc/locks");
    std::string line;
    const std::string me = " " + std::to_string(getpid()) + " ";
    int n = 0;
    while (std::getline(in, line))
        if (line.find(me) != std::string::npos) ++n;
    return n;
}

class NetPort : public ::testing::TestWithParam<const char*> {};

TEST_P(NetPort, EveryByteValueBothWaysAndNoLockOfAnyKind) {
    if (!e2e::ser2net_installed()) GTEST_SKIP() << "ser2net is not installed";
    const std::string locks = serial_test::fresh_driver();
    ASSERT_FALSE(locks.empty());
    const std::string server_dir = serial_test::scratch_folder();
    serial_test::Pty tu = serial_test::open_pty();
    e2e::Ser2netConfig config;
    config.accepter = GetParam();
    // A raw accepter keeps its connector's line; the telnet one is set to it.
    config.settings = config.accepter == "tcp" ? "9600n81,local" : "110n82,rtscts,xonxoff,local";
    e2e::Ser2net server(config);
    ASSERT_TRUE(server.start(server_dir, tu.slave));
    // 9600 baud paces 256 characters in about a quarter of a second.
    ASSERT_EQ(com_set_line(9600, 'N', '8', '1'), 0);
    com_set_device(server.url().c_str());
    std::string error;
    ASSERT_TRUE(com_open(error)) << error;

    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    for (char c : all) com_send(static_cast<uint8_t>(c));
    EXPECT_EQ(read_tu(tu.master, 256, std::chrono::seconds(5)), all) << "to the TU";
    EXPECT_EQ(read_tu(tu.master, 1, std::chrono::milliseconds(200)), "") << "more to the TU";
    ASSERT_EQ(write(tu.master, all.data(), all.size()), 256);
    EXPECT_EQ(take_received(256), all) << "from the TU";

    EXPECT_TRUE(fs::is_empty(locks)) << "a lock file for a network port";
    EXPECT_EQ(locks_held(), 0) << "a flock for a network port";
    com_remove();
    close(tu.master);
}

INSTANTIATE_TEST_SUITE_P(Accepters, NetPort, ::testing::Values("telnet(rfc2217)", "tcp"),
                         [](const auto& info) {
                             return std::string(info.param) == "tcp" ? "Tcp" : "Rfc2217";
                         });

}  // namespace
