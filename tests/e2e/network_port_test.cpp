// The TU across the network: the program on rfc2217:// and tcp:// ports served
// by the real ser2net, whose connector is the TU's pseudo-terminal. The line
// that ser2net applies at the program's request, every byte value, a CQ call
// and a transmit file byte-exact, ser2net stopped and started again, 100 drops,
// pacing by the clock, and the start-up errors.
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "ser2net.h"

namespace e2e {
namespace {

using namespace std::string_literals;

const std::string kCq =
    "\r\nCQCQ CQCQ CQCQ DE DK1AB CQCQ CQCQ CQCQ DE DK1AB \r\nKARL in HAMBURG SELCAL = DKAB";

// The program on a network port of a ser2net of its own (through a relay when
// asked), the TU on the pty behind ser2net's connector.
struct NetBench {
    explicit NetBench(Ser2netConfig config = {}, bool relayed = false, Options o = {})
        : server(config) {
        if (relayed) relay = std::make_unique<Relay>(server.port());
        o.with_port = false;
        url = server.url();
        if (relay)
            url.replace(url.rfind(':') + 1, std::string::npos, std::to_string(relay->port()));
        o.args.insert(o.args.begin(), {"--port", url});
        s = std::make_unique<Session>(o);
    }
    bool start_server() { return server.start(s->dir(), s->port_path()); }
    // ser2net up, then the program at its idle main loop.
    bool start() { return start_server() && s->start_with_profile(); }
    std::string host_port() const { return url.substr(url.find("//") + 2); }

    Ser2net server;
    std::unique_ptr<Relay> relay;
    std::string url;
    std::unique_ptr<Session> s;
};

#define REQUIRE_SER2NET()                                                      \
    do {                                                                       \
        if (!ser2net_installed())                                              \
            GTEST_SKIP() << "ser2net is not installed (scripts/install-deps)"; \
    } while (0)

bool prompt_says(Session& s, const std::string& text, Ms timeout = kDefaultTimeout,
                 Where where = Where::current()) {
    return s.wait_for([&] { return s.row_text(21).find(text) != std::string::npos; },
                      "the prompt row to say \"" + text + "\"", timeout, where);
}

bool line_is_110_one_stop_no_flow(const termios& t) {
    return cfgetospeed(&t) == B110 && cfgetispeed(&t) == B110 &&
           (t.c_cflag & (CSTOPB | CRTSCTS)) == 0 && (t.c_iflag & (IXON | IXOFF)) == 0;
}

// ser2net applies the program's requests one by one (the speed first, the
// flow control last), so the whole line is waited for before each part is
// checked.
void expect_line_110_one_stop_no_flow(Session& s) {
    termios t{};
    s.wait_for([&] { return s.tu_line(t) && line_is_110_one_stop_no_flow(t); },
               "the line to be 110 baud, one stop bit, no flow control");
    ASSERT_TRUE(s.tu_line(t));
    EXPECT_EQ(cfgetospeed(&t), B110);
    EXPECT_EQ(cfgetispeed(&t), B110);
    EXPECT_EQ(t.c_cflag & (CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
}

int open_descriptors(pid_t pid) {
    DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (!d) return -1;
    int n = 0;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') ++n;
    closedir(d);
    return n;
}

// Context switches of a process so far: each is a wake-up or a preemption.
long context_switches(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    long total = 0;
    while (std::getline(in, line))
        if (line.find("ctxt_switches:") != std::string::npos)
            total += std::stol(line.substr(line.find(':') + 1));
    return total;
}

std::string all_byte_values() {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    return all;
}

// IAC SB COM-PORT-OPTION <payload> IAC SE, as the program sends it.
std::string com_port_sb(const std::string& payload) {
    return "\xff\xfa\x2c" + payload + "\xff\xf0";
}

TEST(NetworkPort, Rfc2217SetsTheServersDeviceTo110Baud8N1WithoutFlowControl) {
    REQUIRE_SER2NET();
    NetBench b({}, true);  // ser2net opens the pty at 9600n82,rtscts,xonxoff
    ASSERT_TRUE(b.start());
    expect_line_110_one_stop_no_flow(*b.s);
    // A pty always shows 8 data bits and no parity: those requests are read
    // on the wire, with the rest of the telnet layer.
    const std::string wire = b.relay->from_client();
    const std::string want[] = {"\xff\xfb\x00"s,         "\xff\xfd\x00"s,
                                "\xff\xfb\x2c",          com_port_sb("\x01\x00\x00\x00\x6e"s),
                                com_port_sb("\x02\x08"), com_port_sb("\x03\x01"),
                                com_port_sb("\x04\x01"), com_port_sb("\x05\x01"),
                                com_port_sb("\x05\x0e"), com_port_sb("\x05\x09"),
                                com_port_sb("\x05\x0c")};
    for (const std::string& w : want)
        EXPECT_NE(wire.find(w), std::string::npos) << "not on the wire:\n"
                                                   << hex_dump(w) << "sent:\n"
                                                   << hex_dump(wire);
    // The server's options and notifications never show as received text.
    EXPECT_EQ(b.s->row_text(1), std::string(80, ' '));
    EXPECT_EQ(b.s->tu_bytes(), "");
}

// F5 to RCVDAUTO.TXT, emptied.
bool capture_on(Session& s) {
    s.key("F5");
    if (!s.wait_text(21, 20, "Enter filename: ")) return false;
    s.type("\r");
    if (!s.wait_text(21, 20, "Delete old file? <Y or N>: ")) return false;
    s.type("Y");
    return s.wait_for([&] { return s.text_at(21, 20, 6) != "Delete"; },
                      "the capture dialog to end");
}

// On tcp:// the line is the server's: its connector is set up as the README's
// ser2net.yaml sets it, 110n81 (the 9600n82,rtscts,xonxoff of the other tests
// would eat XON and XOFF bytes).
Ser2netConfig accepter_config(const std::string& accepter) {
    Ser2netConfig c;
    c.accepter = accepter;
    if (accepter == "tcp") c.settings = "110n81,local";
    return c;
}

class BothKinds : public ::testing::TestWithParam<const char*> {};

TEST_P(BothKinds, EveryReceivedByteValueReachesTheCaptureFileUnchangedAndInOrder) {
    REQUIRE_SER2NET();
    NetBench b(accepter_config(GetParam()));
    ASSERT_TRUE(b.start());
    ASSERT_TRUE(capture_on(*b.s));
    const std::string all = all_byte_values();
    b.s->tu_send(all + all);
    ASSERT_TRUE(b.s->wait_for([&] { return b.s->read_file("RCVDAUTO.TXT") == all + all; },
                              "the capture file to hold every byte value twice"))
        << hex_dump(b.s->read_file("RCVDAUTO.TXT"));
}

TEST_P(BothKinds, CqCallAndTransmitFileReachTheTuByteExact) {
    REQUIRE_SER2NET();
    NetBench b(accepter_config(GetParam()));
    ASSERT_TRUE(b.start());
    Session& s = *b.s;
    s.key("Alt-F10");
    ASSERT_TRUE(s.wait_tu_bytes(kCq, Ms{20000}));
    s.tu_clear();
    const std::string file = "RYRY THE QUICK BROWN FOX\r\n0123456789 ?!/-+=.,\r\n";
    s.write_file("TRANSMIT.TXT", file);
    s.key("F6");
    ASSERT_TRUE(s.wait_text(21, 20, "Enter filename: "));
    s.type("\r");
    ASSERT_TRUE(s.wait_tu_bytes(file, Ms{20000}));
}

INSTANTIATE_TEST_SUITE_P(Accepters, BothKinds, ::testing::Values("telnet(rfc2217)", "tcp"),
                         [](const auto& info) {
                             return std::string(info.param) == "tcp" ? "Tcp" : "Rfc2217";
                         });

TEST(NetworkPort, Ser2netStoppedAndStartedAgainIsReportedAndTheLineSetAgain) {
    REQUIRE_SER2NET();
    NetBench b;
    ASSERT_TRUE(b.start());
    Session& s = *b.s;
    b.server.stop();
    ASSERT_TRUE(prompt_says(s, "Connection to " + b.host_port() + " lost"));
    s.type("gone ");  // dropped, as on an unplugged line
    ASSERT_TRUE(b.server.start());
    ASSERT_TRUE(prompt_says(s, "Connection to " + b.host_port() + " is back"));
    // ser2net opened its device afresh at 9600n82 with flow control.
    expect_line_110_one_stop_no_flow(s);
    s.type("cq ");
    ASSERT_TRUE(s.wait_tu_bytes("cq "));
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
}

TEST(NetworkPort, HundredDropsLeakNoDescriptorAndTheWordAfterTheLastReturnArrives) {
    REQUIRE_SER2NET();
    NetBench b;
    ASSERT_TRUE(b.start());
    Session& s = *b.s;
    const int descriptors = open_descriptors(s.pid());
    ASSERT_GT(descriptors, 0);
    const std::string lost = "Connection to " + b.host_port() + " lost";
    const std::string back = "Connection to " + b.host_port() + " is back";
    for (int drop = 0; drop < 100; ++drop) {
        SCOPED_TRACE("drop " + std::to_string(drop + 1));
        b.server.stop();
        ASSERT_TRUE(prompt_says(s, lost));
        ASSERT_TRUE(b.server.start());
        ASSERT_TRUE(prompt_says(s, back, Ms{10000}));
    }
    EXPECT_EQ(open_descriptors(s.pid()), descriptors);
    s.tu_clear();
    s.type("last ");
    ASSERT_TRUE(s.wait_tu_bytes("last "));
}

TEST(NetworkPort, AwayFromTheServerTheProgramSleepsBetweenTriesOnceASecond) {
    REQUIRE_SER2NET();
    NetBench b;
    ASSERT_TRUE(b.start());
    b.server.stop();
    ASSERT_TRUE(prompt_says(*b.s, "lost"));
    // Idle CPU while away: the tries cost next to nothing.
    auto cpu_ticks = [&] {
        std::ifstream in("/proc/" + std::to_string(b.s->pid()) + "/stat");
        std::string field;
        long ticks = 0;
        for (int i = 1; in >> field && i <= 15; ++i)
            if (i == 14 || i == 15) ticks += std::stol(field);
        return ticks;
    };
    const long before = cpu_ticks();
    const long woken_before = context_switches(b.s->pid());
    sleep(3);
    EXPECT_LE(cpu_ticks() - before, 5) << "more than 50 ms of CPU in 3 s while away";
    const long woken = context_switches(b.s->pid()) - woken_before;
    std::printf("away from the server for 3 s: %ld wake-ups\n", woken);
    EXPECT_LE(woken, 3 * 3) << "a try a second, each a wake-up or two";
}

TEST(NetworkPort, AnIdleSessionWakesNoMoreOnTheNetworkThanOnATty) {
    REQUIRE_SER2NET();
    Session tty;  // the reference, in the same ten seconds
    NetBench rfc2217;
    NetBench tcp(accepter_config("tcp"));
    ASSERT_TRUE(tty.start_with_profile());
    ASSERT_TRUE(rfc2217.start());
    ASSERT_TRUE(tcp.start());
    Session* sessions[] = {&tty, rfc2217.s.get(), tcp.s.get()};
    const char* names[] = {"tty", "rfc2217://", "tcp://"};
    long before[3], after[3];
    usleep(500 * 1000);  // the splash and the first pictures are behind
    for (int i = 0; i < 3; ++i) before[i] = context_switches(sessions[i]->pid());
    sleep(10);
    for (int i = 0; i < 3; ++i) after[i] = context_switches(sessions[i]->pid());
    for (int i = 0; i < 3; ++i)
        std::printf("idle for 10 s on %-10s: %ld wake-ups\n", names[i], after[i] - before[i]);
    const long reference = after[0] - before[0];
    EXPECT_LE(after[1] - before[1], reference + 1);
    EXPECT_LE(after[2] - before[2], reference + 1);
}

// Arrival times at the TU of each byte, watched until `count` bytes came.
std::vector<Clock::time_point> arrivals(Session& s, size_t count, Ms timeout) {
    std::vector<Clock::time_point> at;
    const auto deadline = Clock::now() + timeout;
    while (at.size() < count && Clock::now() < deadline) {
        const size_t n = s.tu_bytes().size();
        while (at.size() < n) at.push_back(Clock::now());
        usleep(1000);
    }
    return at;
}

double seconds_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

TEST(NetworkPort, TransmitFileArrivesAtElevenCharactersASecond) {
    REQUIRE_SER2NET();
    NetBench b;
    ASSERT_TRUE(b.start());
    Session& s = *b.s;
    std::string file;
    while (file.size() < 200) file += "RYRYRYRYR ";
    s.write_file("TRANSMIT.TXT", file);
    s.key("F6");
    ASSERT_TRUE(s.wait_text(21, 20, "Enter filename: "));
    s.type("\r");
    const auto at = arrivals(s, file.size(), Ms{40000});
    ASSERT_EQ(at.size(), file.size()) << s.dump();
    const double rate = (file.size() - 1) / seconds_between(at.front(), at.back());
    std::printf("transmit file over rfc2217: %.2f characters a second\n", rate);
    EXPECT_NEAR(rate, 11.0, 1.0);
    size_t most = 0;
    for (size_t i = 0, j = 0; i < at.size(); ++i) {
        while (seconds_between(at[j], at[i]) > 1.0) ++j;
        most = std::max(most, i - j + 1);
    }
    std::printf("at most %zu characters within one second\n", most);
    EXPECT_LE(most, 13u) << "characters within one second";
    EXPECT_EQ(s.tu_bytes(), file);
}

// One transmit file stopped by a key (Up, which does nothing else) pressed
// `offset` after the 20th byte arrived: the bytes after the key, and the time
// from the key to the last byte of the file.
struct Stop {
    size_t bytes_after_key = 0;
    double last_byte_ms = 0;
};

bool stop_file_with_key(Session& s, const std::string& file, Ms offset, Stop& stop,
                        Where where = Where::current()) {
    s.tu_clear();
    s.key("F6");
    if (!s.wait_text(21, 20, "Enter filename: ", kDefaultTimeout, where)) return false;
    s.type("\r");
    std::vector<Clock::time_point> at;
    size_t before_key = 0;
    Clock::time_point key_due{}, key_at{};
    const auto deadline = Clock::now() + Ms{30000};
    std::string got;
    while (got.find('\x18') == std::string::npos && Clock::now() < deadline) {
        got = s.tu_bytes();
        while (at.size() < got.size()) at.push_back(Clock::now());
        if (key_due == Clock::time_point{} && got.size() >= 20) key_due = Clock::now() + offset;
        if (before_key == 0 && key_due != Clock::time_point{} && Clock::now() >= key_due) {
            before_key = got.size();
            key_at = Clock::now();
            s.key("Up");
        }
        usleep(200);
    }
    const size_t cancel = got.find('\x18');
    EXPECT_NE(cancel, std::string::npos) << s.dump();
    if (cancel == std::string::npos) return false;
    EXPECT_EQ(cancel, got.size() - 1) << hex_dump(got);
    EXPECT_EQ(got.substr(0, cancel), file.substr(0, cancel)) << hex_dump(got);
    stop.bytes_after_key = cancel - before_key;
    stop.last_byte_ms = std::max(0.0, 1000 * seconds_between(key_at, at[cancel - 1]));
    // A key between a word's letter and its space leaves the letter typed but
    // unsent, as any stopped file leaves its last word; rub it out so the next
    // file starts clean.
    s.key("Backspace");
    return true;
}

TEST(NetworkPort, AKeyStopsTheTransmitFileBeforeItsNextByte) {
    REQUIRE_SER2NET();
    NetBench b;
    ASSERT_TRUE(b.start());
    std::string file;
    while (file.size() < 200) file += "E ";  // one-character words
    b.s->write_file("TRANSMIT.TXT", file);
    double worst_ms = 0;
    // Keys at moments spread over a word's two character times.
    for (int offset : {0, 30, 60, 90, 120, 150, 175}) {
        SCOPED_TRACE("key " + std::to_string(offset) + " ms after the 20th byte");
        Stop stop;
        ASSERT_TRUE(stop_file_with_key(*b.s, file, Ms{offset}, stop));
        // The rest of the word being sent ("E " is one word) and two more.
        EXPECT_LE(stop.bytes_after_key, 1u + 2u);
        EXPECT_LE(stop.last_byte_ms, 182.0);
        std::printf(
            "key %3d ms after the 20th byte: %zu file bytes after it, the last %.0f ms "
            "after it\n",
            offset, stop.bytes_after_key, stop.last_byte_ms);
        worst_ms = std::max(worst_ms, stop.last_byte_ms);
    }
    std::printf("key to the last file byte over rfc2217: at most %.0f ms\n", worst_ms);
}

// ---- Start-up errors ----

struct StartupCase {
    const char* name;
    std::string url;       // {PORT} stands for the port the case prepares
    std::string accepter;  // a ser2net accepter, "" for none, "full" for a full backlog
    std::string message;   // the whole line on standard error ({PORT} as above)
};

void PrintTo(const StartupCase& c, std::ostream* os) {
    *os << c.name;
}

std::string with_port(std::string text, int port) {
    const size_t at = text.find("{PORT}");
    if (at != std::string::npos) text.replace(at, 6, std::to_string(port));
    return text.find("{PORT}") != std::string::npos ? with_port(text, port) : text;
}

// A listening socket whose queue of connections is full, so that a further
// connection is never answered; keeps its queued clients.
struct FullListener {
    FullListener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        listen(fd, 0);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
        for (int i = 0; i < 3; ++i) {
            int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            clients.push_back(c);
        }
    }
    ~FullListener() {
        for (int c : clients) close(c);
        close(fd);
    }
    int fd = -1;
    int port = 0;
    std::vector<int> clients;
};

class StartupError : public ::testing::TestWithParam<StartupCase> {};

TEST_P(StartupError, OneLineOnStandardErrorAndExitStatusOneBeforeTheScreen) {
    const StartupCase& c = GetParam();
    if (!c.accepter.empty() && c.accepter != "full") {
        REQUIRE_SER2NET();
    }
    std::unique_ptr<Ser2net> server;
    std::unique_ptr<FullListener> full;
    int port = free_loopback_port();
    if (c.accepter == "full") {
        full = std::make_unique<FullListener>();
        port = full->port;
    } else if (!c.accepter.empty()) {
        Ser2netConfig config;
        config.accepter = c.accepter;
        server = std::make_unique<Ser2net>(config);
        port = server->port();
    }
    Options o;
    o.with_port = false;
    o.separate_stderr = true;
    o.args = {"--port", with_port(c.url, port)};
    Session s(o);
    if (server) {
        ASSERT_TRUE(server->start(s.dir(), s.port_path()));
    }
    ASSERT_TRUE(s.start());
    EXPECT_EQ(s.wait_exit(Ms{15000}), 1);
    EXPECT_EQ(s.stderr_text(), "qsobench: " + with_port(c.message, port) + "\n");
    EXPECT_EQ(s.raw_output().find(kEnterAltScreen), std::string::npos) << "the screen was taken";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartupError,
    ::testing::Values(
        StartupCase{"NothingListening", "rfc2217://127.0.0.1:{PORT}", "",
                    "connection refused: is ser2net running on 127.0.0.1 and serving {PORT}?"},
        StartupCase{"NothingListeningRaw", "tcp://127.0.0.1:{PORT}", "",
                    "connection refused: is ser2net running on 127.0.0.1 and serving {PORT}?"},
        StartupCase{"UnknownHost", "rfc2217://no-such-station.invalid:{PORT}", "",
                    "unknown host no-such-station.invalid: check the name in --port, or give "
                    "its address"},
        StartupCase{"NoAnswerWithinFiveSeconds", "rfc2217://127.0.0.1:{PORT}", "full",
                    "no answer from 127.0.0.1:{PORT} within 5 s: check the host, the port and "
                    "the network (firewall, VPN, ssh tunnel)"},
        StartupCase{"RawAccepterGivesNoTelnetAnswer", "rfc2217://127.0.0.1:{PORT}", "tcp",
                    "127.0.0.1:{PORT} gave no telnet answer within 5 s: is it ser2net's "
                    "telnet(rfc2217) accepter? (a raw tcp accepter is reached as --port "
                    "tcp://127.0.0.1:{PORT})"},
        StartupCase{"ServerRefusesComPortOption", "rfc2217://127.0.0.1:{PORT}", "telnet",
                    "127.0.0.1:{PORT} refuses the COM-PORT-OPTION (RFC 2217), so the line cannot "
                    "be set from here: give --port tcp://127.0.0.1:{PORT}, which works without "
                    "line control"},
        StartupCase{"MalformedUrl", "rfc2217://127.0.0.1", "",
                    "rfc2217://127.0.0.1: write the port as rfc2217://HOST:PORT, with PORT a "
                    "number from 1 to 65535 (IPv6 in brackets: rfc2217://[::1]:3001)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace e2e
