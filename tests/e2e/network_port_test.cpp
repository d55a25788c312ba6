// The TU across the network: the program on rfc2217:// and tcp:// ports served
// by the real ser2net, whose connector is the TU's pseudo-terminal. The line
// that ser2net applies at the program's request, every byte value, a CQ call
// and a transmit file byte-exact, ser2net stopped and started again, repeated drops,
// pacing by the clock, the start-up errors (a raw accepter reached as
// rfc2217:// among them), and hostile servers.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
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

// The program on `url` at its idle main loop, where no TU answers (its
// selcal at start goes nowhere).
bool start_without_tu(Session& s, Where where = Where::current()) {
    s.write_profile();
    return s.start(where) &&
           s.wait_text(10, 30, "QSOBENCH  Version 1.985", kDefaultTimeout, where) &&
           (s.key("Enter"), s.wait_text(20, 48, "AUTO C/R", kDefaultTimeout, where));
}

Options on_port(const std::string& url) {
    Options o;
    o.with_port = false;
    o.args = {"--port", url};
    return o;
}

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

// Each drop costs a second (the program tries once a second while away): a
// descriptor kept by any step of a drop (the loss, a try, the return) shows in
// the exact count after a few drops as well as after many.
TEST(NetworkPort, RepeatedDropsLeakNoDescriptorAndTheWordAfterTheLastReturnArrives) {
    REQUIRE_SER2NET();
    NetBench b;
    ASSERT_TRUE(b.start());
    Session& s = *b.s;
    const int descriptors = open_descriptors(s.pid());
    ASSERT_GT(descriptors, 0);
    const std::string lost = "Connection to " + b.host_port() + " lost";
    const std::string back = "Connection to " + b.host_port() + " is back";
    for (int drop = 0; drop < 12; ++drop) {
        SCOPED_TRACE("drop " + std::to_string(drop + 1));
        b.server.stop();
        ASSERT_TRUE(prompt_says(s, lost, Ms{20000}));
        ASSERT_TRUE(b.server.start());
        ASSERT_TRUE(prompt_says(s, back, Ms{20000}));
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

// A socket listening on a free loopback port, with the receive buffer its
// connections take when asked for one (0: the system's).
int loopback_listener(int backlog, int receive_buffer, int& port, sockaddr_in& a) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (receive_buffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    a = sockaddr_in{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd, backlog);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    return fd;
}

// A listening socket whose queue of connections is full, so that a further
// connection is never answered; keeps its queued clients.
struct FullListener {
    FullListener() {
        sockaddr_in a{};
        fd = loopback_listener(0, 0, port, a);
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
    // Whatever the server is, its device gets at most the first offer (WILL
    // and DO BINARY, WILL COM-PORT-OPTION), none of it a TU control byte.
    const std::string tu = s.tu_bytes();
    EXPECT_LE(tu.size(), 9u) << hex_dump(tu);
    EXPECT_EQ(tu.find_first_of("\x01\x02\x03\x04\x06\x18\x1b\x7f"), std::string::npos)
        << hex_dump(tu);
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

// ---- Hostile servers ----

enum class Hostility { kStorm, kCompression, kEndlessSubnegotiation };

// A loopback server that greets each client as ser2net does and, once begun,
// sends it one kind of hostile input without end, never reading a byte (its
// receive buffer is small, so the client's answers back up at once).
class HostileServer {
   public:
    explicit HostileServer(Hostility kind) : kind_(kind) {
        sockaddr_in a{};
        listen_fd_ = loopback_listener(4, 4096, port_, a);
        if (pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
        thread_ = std::thread([this] { run(); });
    }
    ~HostileServer() {
        (void)!write(stop_[1], "x", 1);
        thread_.join();
        for (int fd : {listen_fd_, stop_[0], stop_[1]}) close(fd);
    }
    int port() const { return port_; }
    void begin() { hostile_ = true; }

   private:
    struct Client {
        int fd;
        bool started;  // the hostile input's opening is sent
    };

    // The opening of the hostile input, then its body again and again.
    std::string opening() const {
        switch (kind_) {
            case Hostility::kCompression:  // COMPRESS2 on, then a zlib header
                return "\xff\xfa\x56\xff\xf0\x78\x01"s;
            case Hostility::kEndlessSubnegotiation:
                return "\xff\xfa\x2c"s;
            default:
                return "";
        }
    }
    std::string body() const {
        std::string b;
        switch (kind_) {
            case Hostility::kStorm:  // DO, DONT, WILL, WONT of BINARY and ECHO
                for (int i = 0; i < 256; ++i)
                    b += "\xff\xfd\x00\xff\xfe\x00\xff\xfb\x00\xff\xfc\x00"
                         "\xff\xfd\x01\xff\xfe\x01\xff\xfb\x01\xff\xfc\x01"s;
                return b;
            case Hostility::kCompression:  // a stored deflate block of 3840 'Z'
                return "\x00\x00\x0f\xff\xf0"s + std::string(0x0f00, 'Z');
            case Hostility::kEndlessSubnegotiation:
                return std::string(4096, 'Z');
        }
        return b;
    }
    void run() {
        const std::string greeting =
            "\xff\xfb\x03\xff\xfd\x03\xff\xfb\x01\xff\xfe\x01\xff\xfd\x00\xff\xfb\x00\xff\xfd\x2c"s;
        std::vector<Client> clients;
        for (;;) {
            std::vector<pollfd> p = {{stop_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
            for (const Client& c : clients)
                p.push_back({c.fd, static_cast<short>(hostile_ ? POLLOUT : 0), 0});
            poll(p.data(), p.size(), 20);
            if (p[0].revents) break;
            for (size_t i = 0; i + 2 < p.size(); ++i) {
                Client& c = clients[i];
                if (!(p[i + 2].revents & (POLLOUT | POLLERR | POLLHUP))) continue;
                const std::string next = c.started ? body() : opening() + body();
                const ssize_t n = send(c.fd, next.data(), next.size(), MSG_NOSIGNAL);
                if (n < 0 && errno != EAGAIN) {
                    close(c.fd);
                    c.fd = -1;
                }
                // The socket takes far more than an opening at a time.
                if (n > 0) c.started = true;
            }
            if (p[1].revents) {
                const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd >= 0) clients.push_back({fd, false});
                if (fd >= 0 && send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL) <= 0) {
                    close(fd);
                    clients.back().fd = -1;
                }
            }
            std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
        }
        for (const Client& c : clients) close(c.fd);
    }

    Hostility kind_;
    int listen_fd_ = -1;
    int port_ = 0;
    int stop_[2] = {-1, -1};
    std::atomic<bool> hostile_{false};
    std::thread thread_;
};

long vm_rss_kb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// F1 pressed and its window seen, then closed; the milliseconds it took.
double help_shown_ms(Session& s, Where where = Where::current()) {
    const auto pressed = Clock::now();
    s.key("F1");
    const bool shown = s.wait_text(2, 2, "           F1|HELP", Ms{3000}, where);
    const double ms = 1000 * seconds_between(pressed, Clock::now());
    s.key("F1");
    s.wait_text(2, 2, std::string(20, ' '), kDefaultTimeout, where);
    return shown ? ms : -1;
}

struct HostileCase {
    const char* name;
    Hostility kind;
    const char* dropped;  // the end of the prompt row's line
};

void PrintTo(const HostileCase& c, std::ostream* os) {
    *os << c.name;
}

class HostileServers : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileServers, AreDroppedWithOneLineWhileKeysAreAnsweredAndMemoryStaysFlat) {
    const HostileCase& c = GetParam();
    HostileServer server(c.kind);
    Session s(on_port("rfc2217://127.0.0.1:" + std::to_string(server.port())));
    ASSERT_TRUE(start_without_tu(s));
    const double quiet_ms = help_shown_ms(s);  // the reference, before the server turns
    const long rss_kb = vm_rss_kb(s.pid());
    server.begin();
    ASSERT_TRUE(prompt_says(s, "dropped - the server "s + c.dropped, Ms{20000})) << s.dump();
    // The server goes on, on every new connection, for three more seconds.
    long most_kb = rss_kb;
    double slowest_ms = 0;
    for (int i = 0; i < 3; ++i) {
        const double ms = help_shown_ms(s);
        EXPECT_GE(ms, 0) << "F1 not answered within 3 s";
        slowest_ms = std::max(slowest_ms, ms);
        usleep(700 * 1000);
        most_kb = std::max(most_kb, vm_rss_kb(s.pid()));
    }
    std::printf("%s: F1 shown in %.0f ms at most (%.0f ms before), RSS %ld -> %ld kB at most\n",
                c.name, slowest_ms, quiet_ms, rss_kb, most_kb);
    EXPECT_LE(most_kb - rss_kb, 8 * 1024) << "resident memory grew";
    EXPECT_EQ(s.screen_text().find("ZZZZ"), std::string::npos) << s.dump();
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileServers,
    ::testing::Values(HostileCase{"NegotiationStorm", Hostility::kStorm, "does not read"},
                      HostileCase{"CompressionNeverNegotiated", Hostility::kCompression,
                                  "breaks the telnet protocol"},
                      HostileCase{"SubnegotiationWithoutEnd", Hostility::kEndlessSubnegotiation,
                                  "breaks the telnet protocol"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Two copies on one ser2net port ----

std::string held_line(const NetBench& b) {
    return "Another client holds " + b.host_port() + " - retrying every 10 seconds";
}

// With kickolduser each new connection kicks the last: the copies take the
// port from each other until one sees it taken again and again, says so and
// waits; the other's words then reach the TU.
TEST(NetworkPort, TwoCopiesOnAKickingServerStopFightingAndOneSaysAnotherClientHoldsThePort) {
    REQUIRE_SER2NET();
    Ser2netConfig config;
    config.kick_old_user = true;
    NetBench a(config);
    ASSERT_TRUE(a.start());
    Session b(on_port(a.url));
    ASSERT_TRUE(start_without_tu(b));
    const std::string held = held_line(a);
    auto says_held = [&](Session& s) { return s.row_text(21).find(held) != std::string::npos; };
    ASSERT_TRUE(b.wait_for([&] { return says_held(*a.s) || says_held(b); },
                           "a copy to say \"" + held + "\"", Ms{20000}))
        << a.s->dump() << b.dump();
    Session& holder = says_held(b) ? *a.s : b;
    a.s->tu_clear();
    holder.type("held ");
    EXPECT_TRUE(a.s->wait_tu_contains("held ", Ms{10000}));
}

// A loopback server that turns every client away as ser2net does when another
// client holds its port: its telnet greeting, then "Port already in use", then
// the end, never reading. ser2net writes the refusal apart from the greeting,
// with Nagle's delay, so when the client's bytes are still unread at the close
// its kernel resets the connection and the refusal held back is lost; here
// that loss is made certain: a client that spoke before the greeting arrived
// gets the greeting and a reset.
class RefusingServer {
   public:
    RefusingServer() {
        sockaddr_in a{};
        listen_fd_ = loopback_listener(4, 0, port_, a);
        if (pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
        thread_ = std::thread([this] { run(); });
    }
    ~RefusingServer() {
        (void)!write(stop_[1], "x", 1);
        thread_.join();
        for (int fd : {listen_fd_, stop_[0], stop_[1]}) close(fd);
    }
    std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
    int refused() const { return refused_; }
    int words_lost() const { return words_lost_; }
    int tries() const { return refused_ + words_lost_; }

   private:
    void run() {
        const std::string greeting =
            "\xff\xfb\x03\xff\xfd\x03\xff\xfb\x01\xff\xfe\x01\xff\xfd\x00\xff\xfb\x00\xff\xfd\x2c"s;
        const std::string refusal = "Port already in use\r\n";
        for (;;) {
            pollfd p[] = {{stop_[0], POLLIN, 0}, {listen_fd_, POLLIN, 0}};
            poll(p, 2, -1);
            if (p[0].revents) break;
            const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            usleep(200 * 1000);  // a client that speaks first has spoken by now
            pollfd c{fd, POLLIN, 0};
            const bool spoke_first = poll(&c, 1, 0) == 1;
            (void)!send(fd, greeting.data(), greeting.size(), MSG_NOSIGNAL);
            if (spoke_first) {
                const linger reset{1, 0};
                setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                ++words_lost_;
            } else {
                (void)!send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL);
                ++refused_;
            }
            close(fd);
        }
    }

    int listen_fd_ = -1;
    int port_ = 0;
    int stop_[2] = {-1, -1};
    std::atomic<int> refused_{0};
    std::atomic<int> words_lost_{0};
    std::thread thread_;
};

// A copy turned away at start-up says who holds the port, whether or not
// the server's refusal survived: the offer waits for the server's greeting, so
// nothing of the program's is left unread to make the server's kernel drop the
// refusal.
TEST(NetworkPort, ACopyTurnedAwayAtStartUpSaysAnotherClientHoldsThePort) {
    RefusingServer server;
    Session s(on_port(server.url()));
    ASSERT_TRUE(start_without_tu(s)) << s.dump();
    const std::string where = server.url().substr(server.url().find("//") + 2);
    ASSERT_TRUE(
        prompt_says(s, "Another client holds " + where + " - retrying every 10 seconds", Ms{15000}))
        << s.dump();
    // On the main screen at once: before the retry 10 s on tries the server again.
    EXPECT_EQ(server.tries(), 1) << "said only at a retry";
    EXPECT_EQ(server.words_lost(), 0) << "the program spoke before the server's greeting";
    EXPECT_GE(server.refused(), 1);
    EXPECT_EQ(s.screen_text().find("in use"), std::string::npos) << s.dump();
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
}

// README's configuration: a second copy is turned away, says who holds the
// port (ser2net's words are not shown as received text), and takes the port
// once the first copy ends, as the README says to take it over.
TEST(NetworkPort, ASecondCopyIsRefusedSaysSoAndTakesThePortWhenTheFirstEnds) {
    REQUIRE_SER2NET();
    NetBench a;
    ASSERT_TRUE(a.start());
    Session b(on_port(a.url));
    ASSERT_TRUE(start_without_tu(b));
    ASSERT_TRUE(prompt_says(b, held_line(a), Ms{15000})) << b.dump();
    EXPECT_EQ(b.screen_text().find("in use"), std::string::npos) << b.dump();
    a.s->type("first ");
    ASSERT_TRUE(a.s->wait_tu_contains("first "));
    EXPECT_EQ(a.s->row_text(21).find("lost"), std::string::npos) << a.s->dump();
    a.s->key("Home");
    ASSERT_EQ(a.s->wait_exit(), 0);
    ASSERT_TRUE(prompt_says(b, "Connection to " + a.host_port() + " is back", Ms{15000}));
    a.s->tu_clear();
    b.type("second ");
    EXPECT_TRUE(a.s->wait_tu_contains("second "));
}

}  // namespace
}  // namespace e2e
