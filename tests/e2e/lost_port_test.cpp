// A TU on a pseudo-terminal that goes away: the pty's number goes to the next
// pty made on the machine, which the program must never take for its port. A
// /dev/pts/N port is not reopened (the prompt row says so); a link to a pty
// that was left as it was is not followed to the reused number, and one made
// anew brings the port back. The lock file goes with the port and comes back
// with it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <pty.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "harness.h"

namespace e2e {
namespace {

constexpr Ms kRetryCover{1500};  // longer than the once-a-second retry of a lost port

// The pty masters a test made, closed at its end.
struct Ptys {
    std::vector<int> masters;
    ~Ptys() {
        for (int fd : masters) close(fd);
    }
    std::string last_name;
    // Makes ptys until one gets `device`'s number, keeping all of them open
    // as other programs on the machine would, and returns its master; when a
    // program elsewhere took the number first, the last one made (its name in
    // last_name). Either way the lost number leads to a pty that is not the
    // port. -1 when no pty can be made.
    int with_name(const std::string& device) {
        for (int i = 0; i < 64; ++i) {
            int master = -1, slave = -1;
            char name[64] = {};
            if (openpty(&master, &slave, name, nullptr, nullptr) != 0) break;
            close(slave);
            fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
            masters.push_back(master);
            last_name = name;
            if (device == name) break;
        }
        return masters.empty() ? -1 : masters.back();
    }
};

// True when some descriptor of the process leads to `device`.
bool holds(pid_t pid, const std::string& device) {
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        if (std::filesystem::read_symlink(e.path(), ec).string() == device) return true;
    }
    return false;
}

std::string drain(int master) {
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
    return got;
}

std::string lock_file(const Session& s, const std::string& device) {
    return s.lock_dir() + "/LCK.." + device.substr(5, 3) + "_" + device.substr(9);
}

struct LostCase {
    const char* name;
    bool by_number;           // --port /dev/pts/N rather than a link to it
    const char* prompt_says;  // on the prompt row once the port is lost
};

void PrintTo(const LostCase& c, std::ostream* os) {
    *os << c.name;
}

class LostPtyPort : public ::testing::TestWithParam<LostCase> {};

TEST_P(LostPtyPort, IsNotReopenedByItsNumber) {
    Options opt;
    opt.port_by_number = GetParam().by_number;
    Session s(opt);
    const std::string device = s.tu_device();
    ASSERT_TRUE(s.start_with_profile());
    ASSERT_EQ(access(lock_file(s, device).c_str(), F_OK), 0) << "no lock file while open";

    s.tu_close();
    ASSERT_TRUE(
        s.wait_for([&] { return s.row_text(21).find(GetParam().prompt_says) != std::string::npos; },
                   std::string("the prompt row to say \"") + GetParam().prompt_says + "\""));
    EXPECT_NE(access(lock_file(s, device).c_str(), F_OK), 0) << "the lock outlived the port";

    Ptys others;
    const int reused = others.with_name(device);
    ASSERT_GE(reused, 0) << "no pty can be made";
    s.type("after ");
    std::this_thread::sleep_for(kRetryCover);  // a negative check: a retry had its chance
    EXPECT_FALSE(holds(s.pid(), device)) << "the program took the pty that got the number";
    EXPECT_EQ(drain(reused), "") << "the program wrote into another pty";
    EXPECT_EQ(s.row_text(21).find("is back"), std::string::npos) << s.dump();
    EXPECT_NE(access(lock_file(s, device).c_str(), F_OK), 0) << "a lock for another's pty";
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Names, LostPtyPort,
    ::testing::Values(LostCase{"PtsNumber", true, "lost - a pseudo-terminal does not come back"},
                      LostCase{"StaleLink", false, "lost - retrying every second"}),
    [](const auto& info) { return std::string(info.param.name); });

// socat makes its link=NAME anew for each pty it opens: a link made anew is
// followed, even to the old number, and the lock comes back with the port.
TEST(LostPtyLink, MadeAnewBringsThePortBack) {
    Session s;
    const std::string device = s.tu_device();
    ASSERT_TRUE(s.start_with_profile());
    s.tu_close();
    ASSERT_TRUE(s.wait_for([&] { return s.row_text(21).find("lost") != std::string::npos; },
                           "the prompt row to report the lost port"));
    Ptys others;
    const int fresh = others.with_name(device);
    ASSERT_GE(fresh, 0) << "no pty can be made";
    s.point_port_at(others.last_name);
    ASSERT_TRUE(s.wait_text(21, 1, "Serial port " + s.port_path() + " is back"));
    EXPECT_EQ(access(lock_file(s, others.last_name).c_str(), F_OK), 0)
        << "the lock did not come back";
    s.type("again ");
    std::string got;
    ASSERT_TRUE(s.wait_for(
        [&] {
            got += drain(fresh);
            return got == "again ";
        },
        "the word at the pty the link now leads to"));
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
}

// Words typed while the port is away are dropped and said, never kept to go
// out unexpectedly when it is back.
TEST(LostPort, WordsTypedMeanwhileAreDroppedAndSaid) {
    Options opt;
    opt.args = {"--session-log", "session.log"};
    Session s(opt);
    ASSERT_TRUE(s.start_with_profile());
    s.tu_hangup();
    ASSERT_TRUE(s.wait_for([&] { return s.row_text(21).find("lost") != std::string::npos; },
                           "the prompt row to report the lost port"));
    s.type("HELLO ");
    ASSERT_TRUE(s.wait_text(21, 1, "6 typed characters not sent - the port was away"));
    s.type("AGAIN ");
    ASSERT_TRUE(s.wait_text(21, 1, "12 typed characters not sent - the port was away"));
    s.tu_replace();
    ASSERT_TRUE(s.wait_text(21, 1, "Serial port " + s.port_path() + " is back"));
    s.type("AFTER ");
    ASSERT_TRUE(s.wait_tu_contains("AFTER "));
    EXPECT_TRUE(s.tu_quiet_for(Ms{300}));
    EXPECT_EQ(s.tu_bytes().find("HELLO"), std::string::npos) << hex_dump(s.tu_bytes());
    EXPECT_EQ(s.tu_bytes().find("AGAIN"), std::string::npos) << hex_dump(s.tu_bytes());
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
    const std::string log = s.read_file("session.log");
    EXPECT_NE(log.find("NOTE 6 typed characters not sent - the port was away\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("TX AFTER "), std::string::npos) << log;
}

// The keys' own texts and commands meet the same: dropped, counted with what
// was typed, and said.
TEST(LostPort, KeysTextsMeanwhileAreDroppedAndSaid) {
    Options opt;
    opt.args = {"--session-log", "session.log"};
    Session s(opt);
    ASSERT_TRUE(s.start_with_profile());
    s.tu_hangup();
    ASSERT_TRUE(s.wait_for([&] { return s.row_text(21).find("lost") != std::string::npos; },
                           "the prompt row to report the lost port"));
    s.key("F10");  // " DE DK1AB ": his call is empty
    ASSERT_TRUE(s.wait_text(21, 1, "10 command characters not sent - the port was away"));
    s.type("HELLO ");
    ASSERT_TRUE(
        s.wait_text(21, 1, "6 typed and 10 command characters not sent - the port was away"));
    s.key("F9");  // "+?"
    ASSERT_TRUE(
        s.wait_text(21, 1, "6 typed and 12 command characters not sent - the port was away"));
    s.tu_replace();
    ASSERT_TRUE(s.wait_text(21, 1, "Serial port " + s.port_path() + " is back"));
    s.key("F10");
    ASSERT_TRUE(s.wait_tu_contains(" DE DK1AB "));
    EXPECT_TRUE(s.tu_quiet_for(Ms{300}));
    EXPECT_EQ(s.tu_bytes().find("+?"), std::string::npos) << hex_dump(s.tu_bytes());
    EXPECT_EQ(s.row_text(21).find("not sent"), std::string::npos) << s.dump();
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
    const std::string log = s.read_file("session.log");
    for (const char* note : {"NOTE 10 command characters not sent - the port was away\n",
                             "NOTE 6 typed characters not sent - the port was away\n",
                             "NOTE 2 command characters not sent - the port was away\n"}) {
        EXPECT_NE(log.find(note), std::string::npos) << note << log;
    }
}

}  // namespace
}  // namespace e2e
