// The COM1 driver on a network port: a TCP connection to a serial server such
// as ser2net, raw (tcp://) or telnet with RFC 2217 line control (rfc2217://).
//
// The socket takes part in the program's one wait like a tty: its input is
// served by com_service as far as the ring has room (a read of n bytes never
// gives more than n data bytes), and output the socket could not take at once
// waits for room there. The network gives no output-queue count, so com_send
// paces by the clock instead: one character per character time of the set
// line, at most two ahead, as the UART's queue holds them on a tty.
//
// A lost connection is an unplugged port: the loss is reported, what the
// program sends meanwhile is dropped, and the server is tried again at once,
// then once a second. Each new connection sets the line again, since the
// server puts its device back to its own settings whenever a client leaves.
// There is no lock of any kind: the server holds its device.
//
// The server has one client at a time. Another client that takes the port
// (ser2net's kickolduser) ends the connection again and again: after three
// losses within 10 s the program says so and tries every 10 s, until it has
// held the port for 10 s or finds no server. A server that turns the program
// away (ser2net's "Port already in use", then the end of the connection) is
// the same news at once, and its words are not shown as received text.
//
// On rfc2217:// a new connection is a greeting first: the offer goes out once
// the server has spoken (ser2net greets at once; a silent server gets it after
// kFirstWordMs), and nothing else (neither the line nor anything typed) until
// the server has agreed to COM-PORT-OPTION, within 5 s, so that a raw accepter
// reached by mistake hands the TU no more than the offer's nine bytes.
// Speaking first would lose ser2net's refusal now and then: it writes its
// greeting and its refusal apart, the refusal held back by Nagle until the
// greeting is acknowledged, and closes without reading; bytes of ours unread
// at that close make its kernel reset the connection and drop what it held
// back. Our kernel acknowledges the greeting as it arrives, before we answer
// it, so the refusal is sent before anything of ours reaches the server.
//
// A hostile or broken server cannot starve the keys or grow the program: one
// turn of the wait reads at most kTurnBytes, what waits for the server is held
// to kQueueLimit (a server that sends without reading is dropped), and a
// server that breaks the telnet protocol is dropped; each drop is said on the
// prompt row and the server tried again as after a loss.
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "host/host.h"
#include "serial/serial.h"

namespace {

constexpr int kRetryMs = 1000;         // between tries of a lost server
constexpr int kHeldRetryMs = 10000;    // between tries while another client holds it
constexpr int kTakenWindowMs = 10000;  // three losses within this long: taken away
constexpr int kAnswerMs = 5000;        // connecting, and the first answer at start-up
constexpr int kFirstWordMs = 1000;     // the offer waits this long for the server to speak
constexpr int kCharsAhead = 2;         // characters com_send may leave on the line
constexpr int kReadChunk = 256;
constexpr int kTurnBytes = 4096;        // read from the server in one turn of the wait
constexpr int kQueueLimit = 16384;      // bytes for the server that it has not taken
constexpr int kKeepIdleS = 10;          // a silent link is probed after this long,
constexpr int kKeepIntervalS = 5;       // then this often,
constexpr int kKeepCount = 3;           // and given up after this many unanswered probes;
constexpr int kUnackedLimitMs = 20000;  // unacknowledged data gives up the link after this long

enum class State { kClosed, kConnecting, kGreeting, kUp, kAway };

struct SocketAddress {
    sockaddr_storage addr{};
    socklen_t len = 0;
    int family = 0;
};

struct NetPort {
    NetAddress address;
    std::vector<SocketAddress> addrs;  // resolved once, at start-up
    size_t addr_at = 0;                // the address being tried
    State state = State::kClosed;
    int fd = -1;
    Rfc2217 telnet;                   // rfc2217:// only
    std::string out;                  // bytes the socket has not taken yet
    int64_t deadline_ms = 0;          // kConnecting, kGreeting: give up the try
    int64_t offer_at_ms = 0;          // kGreeting: the offer waits until then, 0: not
    int64_t retry_at_ms = 0;          // kAway: the next try
    int64_t tried_at_ms = -kRetryMs;  // the last try's start
    int64_t line_free_us = 0;         // when the characters sent so far are through
    LinkEvent event = LinkEvent::kNone;
    int64_t up_at_ms = 0;     // when the current connection was made
    int64_t lost_at_ms[3]{};  // the latest losses, a ring
    int losses = 0;           // since the server last held steady or was not found
    bool held_off = false;    // another client holds the server
    size_t refusal_seen = 0;  // the connection's first data bytes that match kRefusal
};

// What ser2net says to a client it turns away, then it ends the connection.
constexpr std::string_view kRefusal = "Port already in use\r\n";
constexpr size_t kNotARefusal = kRefusal.size() + 1;

NetPort net;

int64_t monotonic_us() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

// One character on the set line: start bit, data bits, parity, stop bits
// (1.5 with 5 data bits and the stop-bit flag, as on the UART).
int64_t char_time_us(const ComLine& line) {
    const int rate = line.rate > 0 ? line.rate : 110;
    const int data = 5 + (line.lcr & 0x03);
    const int parity = (line.lcr & 0x08) ? 1 : 0;
    const int stop_halves = (line.lcr & 0x04) ? (data == 5 ? 3 : 4) : 2;
    const int bit_halves = 2 * (1 + data + parity) + stop_halves;
    return static_cast<int64_t>(bit_halves) * 500000 / rate;
}

bool telnet_kind() {
    return net.address.kind == NetKind::kRfc2217;
}

void tune_socket(int fd) {
    const int on = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);  // each character at once
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleS, sizeof kKeepIdleS);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalS, sizeof kKeepIntervalS);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
    setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &kUnackedLimitMs, sizeof kUnackedLimitMs);
}

void close_socket() {
    if (net.fd >= 0) close(net.fd);
    net.fd = -1;
    rfc2217_end(net.telnet);
    net.out.clear();
    net.offer_at_ms = 0;
}

// Takes what the telnet layer queued for the server.
void take_telnet_output() {
    net.out += net.telnet.out;
    net.telnet.out.clear();
}

// The offer waits for the server's first bytes, or for offer_at_ms.
bool offer_waits() {
    return net.offer_at_ms != 0;
}

// When the greeting next needs the clock: the offer due, or the try given up.
int64_t greeting_due(int64_t deadline_ms) {
    return offer_waits() ? std::min(net.offer_at_ms, deadline_ms) : deadline_ms;
}

// Writes what the socket takes now; false when the connection is gone.
bool flush_out() {
    if (offer_waits()) return true;
    while (!net.out.empty()) {
        const ssize_t n = send(net.fd, net.out.data(), net.out.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            net.out.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
    return true;
}

// Starts a non-blocking connection to the current address; 0, or the error.
int connect_start() {
    const SocketAddress& a = net.addrs[net.addr_at];
    net.fd = socket(a.family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (net.fd < 0) return errno;
    tune_socket(net.fd);
    if (connect(net.fd, reinterpret_cast<const sockaddr*>(&a.addr), a.len) == 0 ||
        errno == EINPROGRESS)
        return 0;
    const int err = errno;
    close_socket();
    return err;
}

int connect_result() {
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(net.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    return err;
}

// Hands the bytes held back as a possible refusal to the ring.
void release_data() {
    if (net.refusal_seen == kNotARefusal) return;
    for (size_t i = 0; i < net.refusal_seen; ++i) com_isr(static_cast<uint8_t>(kRefusal[i]));
    net.refusal_seen = kNotARefusal;
}

// A data byte from the server. The first bytes of a connection wait while
// they may be ser2net's refusal; otherwise they go to the ring.
void take_data(uint8_t byte) {
    size_t& seen = net.refusal_seen;
    if (seen < kRefusal.size() && byte == static_cast<uint8_t>(kRefusal[seen])) {
        ++seen;
        return;
    }
    release_data();
    com_isr(byte);
}

// The bytes take_data holds back.
int data_held() {
    return net.refusal_seen == kNotARefusal ? 0 : static_cast<int>(net.refusal_seen);
}

// A connection made: a raw one is up at once; a telnet one greets the server
// with the offer alone, once it has spoken or kFirstWordMs has passed
// (offer_when_due), and is up once the server has agreed (greeting_over).
void link_established(int64_t now) {
    net.line_free_us = 0;
    net.up_at_ms = now;
    net.refusal_seen = 0;
    if (!telnet_kind()) {
        net.state = State::kUp;
        return;
    }
    net.state = State::kGreeting;
    net.deadline_ms = now + kAnswerMs;
    rfc2217_start(net.telnet, take_data);
    take_telnet_output();
    net.offer_at_ms = now + kFirstWordMs;
}

// The offer goes out when its wait is over. A send that fails is seen as the
// end of the connection at the next wait, once what the server sent is read.
void offer_when_due(int64_t now) {
    if (!offer_waits() || now < net.offer_at_ms) return;
    net.offer_at_ms = 0;
    flush_out();
}

// The server's word on COM-PORT-OPTION during the greeting: agreed, the line
// is set and the link is up; true when it is.
bool greeting_over() {
    if (net.state != State::kGreeting || net.telnet.answer != ComPortAnswer::kAgreed) return false;
    rfc2217_set_line(net.telnet, com_line);
    take_telnet_output();
    net.state = State::kUp;
    return true;
}

size_t queued() {
    return net.out.size() + net.telnet.held.size();
}

void go_away(int64_t now, int retry_ms = kRetryMs) {
    close_socket();
    net.state = State::kAway;
    net.retry_at_ms = std::max(now, net.tried_at_ms + retry_ms);
}

// A try that found no server: the losses before it were the server going
// away, not another client.
void try_failed(int64_t now) {
    net.losses = 0;
    net.held_off = false;
    go_away(now);
}

// The server ended the connection (or it failed). Another client that takes
// the port ends it again and again; one that has held the port a while is
// lost for another reason.
void lose_link() {
    const int64_t now = host_monotonic_ms();
    const bool refused = net.refusal_seen == kRefusal.size();
    if (!refused) release_data();
    if (now - net.up_at_ms >= kTakenWindowMs) {
        net.losses = 0;
        net.held_off = false;
    }
    net.lost_at_ms[net.losses++ % 3] = now;
    const bool again_and_again =
        net.losses >= 3 && now - net.lost_at_ms[net.losses % 3] <= kTakenWindowMs;
    net.held_off = net.held_off || refused || again_and_again;
    // At once otherwise: a try that finds no server tells a server that went
    // away (restarted, say) from another client.
    go_away(now, net.held_off ? kHeldRetryMs : 0);
    net.event = net.held_off ? LinkEvent::kHeld : LinkEvent::kLost;
}

// The program gives the server up: it broke the protocol or does not read.
void drop_link(LinkEvent why) {
    go_away(host_monotonic_ms());
    net.event = why;
}

// Tries the addresses in turn, from the first, each time the server is due.
void try_again(int64_t now) {
    net.tried_at_ms = now;
    net.deadline_ms = now + kAnswerMs;
    for (net.addr_at = 0; net.addr_at < net.addrs.size(); ++net.addr_at) {
        if (connect_start() != 0) continue;
        net.state = State::kConnecting;
        return;
    }
    try_failed(now);
}

// The connection in progress has its answer (POLLOUT or an error) or is due.
void connect_finish(short revents, int64_t now) {
    const bool answered = (revents & (POLLOUT | POLLERR | POLLHUP)) != 0;
    if (answered && connect_result() == 0) {
        link_established(now);
        if (net.state == State::kUp) net.event = LinkEvent::kBack;
        return;
    }
    if (!answered && now < net.deadline_ms) return;
    close_socket();
    while (++net.addr_at < net.addrs.size())
        if (connect_start() == 0) return;  // still kConnecting, on the next address
    try_failed(now);
}

// Room in the ring for what the socket holds, the bytes held back counted.
int ring_room() {
    return kRxRingSize - com_rx_count() - data_held();
}

// What one turn of reading found.
enum class Input {
    kDrained,  // all the socket held, or what the ring had room for
    kMore,     // the turn's share taken, more waiting
    kEnded,    // the server closed the connection, or it failed
    kBroken,   // the server broke the telnet protocol
    kFlooded,  // more waits for the server than it takes
};

// Takes what the socket holds, as far as the ring has room and for at most
// kTurnBytes: telnet commands take no room in the ring, so without that bound
// a server sending nothing but commands would keep the program here.
Input take_input() {
    for (int taken = 0; taken < kTurnBytes;) {
        const int room = std::min({ring_room(), kReadChunk, kTurnBytes - taken});
        if (room <= 0) return Input::kDrained;
        uint8_t buf[kReadChunk];
        const ssize_t n = recv(net.fd, buf, static_cast<size_t>(room), MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? Input::kDrained : Input::kEnded;
        if (n == 0) return Input::kEnded;
        net.offer_at_ms = 0;  // the server has spoken
        taken += static_cast<int>(n);
        if (telnet_kind()) {
            rfc2217_recv(net.telnet, buf, static_cast<size_t>(n));
            take_telnet_output();  // answers to the server's options
            if (net.telnet.broken) return Input::kBroken;
            if (queued() > kQueueLimit) return Input::kFlooded;
        } else {
            for (ssize_t i = 0; i < n; ++i) take_data(buf[i]);
        }
        if (n < room) return Input::kDrained;
    }
    return Input::kMore;
}

// Serves a connection that is up or greeting; false when it was given up.
bool serve_link(short revents) {
    Input input = Input::kDrained;
    if (revents & (POLLIN | POLLHUP | POLLERR)) input = take_input();
    if (input == Input::kBroken || input == Input::kFlooded) {
        drop_link(input == Input::kBroken ? LinkEvent::kBroken : LinkEvent::kFlooded);
        return false;
    }
    bool alive = input != Input::kEnded && (revents & POLLERR) == 0;
    // Gone once all it sent is read (the ring full leaves some to read).
    if (alive && (revents & POLLHUP) && input == Input::kDrained && ring_room() > 0) alive = false;
    if (alive && greeting_over()) net.event = LinkEvent::kBack;
    if (alive) alive = flush_out();
    if (!alive) lose_link();
    return alive;
}

// ---- Start-up --------------------------------------------------------------

bool resolve(std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(net.address.host.c_str(), net.address.port.c_str(), &hints, &found);
    if (rc == EAI_NONAME || rc == EAI_NODATA) {
        error =
            "unknown host " + net.address.host + ": check the name in --port, or give its address";
        return false;
    }
    if (rc != 0) {
        error = "cannot look up " + net.address.host + " (" + gai_strerror(rc) +
                "): check the network and the name in --port";
        return false;
    }
    for (addrinfo* a = found; a; a = a->ai_next) {
        SocketAddress s;
        std::memcpy(&s.addr, a->ai_addr, a->ai_addrlen);
        s.len = a->ai_addrlen;
        s.family = a->ai_family;
        net.addrs.push_back(s);
    }
    freeaddrinfo(found);
    return !net.addrs.empty();
}

// Waits for the socket until the deadline; false when it passed or the
// program is asked to end.
bool wait_socket(short events, int64_t deadline_ms, short& revents) {
    for (;;) {
        const int64_t left = deadline_ms - host_monotonic_ms();
        if (left <= 0 || host_quit_signal() != 0) return false;
        pollfd p{net.fd, events, 0};
        const int n = poll(&p, 1, static_cast<int>(left));
        if (n > 0) {
            revents = p.revents;
            return true;
        }
        if (n < 0 && errno != EINTR) return false;
    }
}

std::string no_answer_text() {
    return "no answer from " + net_address_text(net.address) +
           " within 5 s: check the host, the port and the network (firewall, VPN, ssh tunnel)";
}

std::string connect_error_text(int err) {
    if (err == ECONNREFUSED)
        return "connection refused: is ser2net running on " + net.address.host + " and serving " +
               net.address.port + "?";
    if (err == ETIMEDOUT) return no_answer_text();
    return "cannot reach " + net_address_text(net.address) + " (" + std::strerror(err) +
           "): check the host and the network";
}

// Connects to the first address that answers within the 5 s.
bool connect_at_start(int64_t deadline_ms, std::string& error) {
    int last_error = ETIMEDOUT;
    for (net.addr_at = 0; net.addr_at < net.addrs.size(); ++net.addr_at) {
        last_error = connect_start();
        if (last_error != 0) continue;
        short revents = 0;
        if (!wait_socket(POLLOUT, deadline_ms, revents)) {
            close_socket();
            error = no_answer_text();
            return false;
        }
        last_error = connect_result();
        if (last_error == 0) return true;
        close_socket();
    }
    error = connect_error_text(last_error);
    return false;
}

// An rfc2217:// server must take COM-PORT-OPTION, or the line cannot be set:
// at start-up its first answer is awaited, with what it sends meanwhile
// served as received data. A server that turns the program away because
// another client holds it is no error: the program starts and waits for it.
bool com_port_agreed(int64_t deadline_ms, std::string& error) {
    const std::string where = net_address_text(net.address);
    while (net.state == State::kGreeting && net.telnet.answer == ComPortAnswer::kNone) {
        short revents = 0;
        if (!wait_socket(net_wait_events(), greeting_due(deadline_ms), revents)) {
            const int64_t now = host_monotonic_ms();
            if (offer_waits() && now < deadline_ms && host_quit_signal() == 0) {
                offer_when_due(now);
                continue;
            }
            error = where +
                    " gave no telnet answer within 5 s: is it ser2net's telnet(rfc2217) "
                    "accepter? (a raw tcp accepter is reached as --port tcp://" +
                    where + ")";
            return false;
        }
        if (!serve_link(revents)) {
            if (net.event == LinkEvent::kHeld) return true;
            const bool dropped =
                net.event == LinkEvent::kBroken || net.event == LinkEvent::kFlooded;
            error = dropped ? com_link_message(net.event)
                            : where +
                                  " closed the connection: is its serial device there and "
                                  "free? (see the server's log)";
            return false;
        }
    }
    if (net.telnet.answer == ComPortAnswer::kRefused) {
        error = where +
                " refuses the COM-PORT-OPTION (RFC 2217), so the line cannot be set "
                "from here: give --port tcp://" +
                where + ", which works without line control";
        return false;
    }
    return true;
}

}  // namespace

bool net_open(const char* url, std::string& error) {
    net_close();
    net = NetPort{};
    if (!net_address_parse(url, net.address, error) || !resolve(error)) return false;
    const int64_t deadline = host_monotonic_ms() + kAnswerMs;
    net.tried_at_ms = host_monotonic_ms();
    if (!connect_at_start(deadline, error)) return false;
    link_established(host_monotonic_ms());
    if (telnet_kind() && !com_port_agreed(deadline, error)) {
        close_socket();
        net.state = State::kClosed;
        return false;
    }
    if (net.event == LinkEvent::kBack) net.event = LinkEvent::kNone;  // up from the start
    return true;
}

bool net_in_use() {
    return net.state != State::kClosed;
}

void net_close() {
    close_socket();
    net.state = State::kClosed;
}

void net_send(uint8_t byte) {
    if (net.state != State::kUp) return;  // lost: dropped, as the line would
    if (telnet_kind()) {
        rfc2217_send(net.telnet, byte);
        take_telnet_output();
    } else {
        net.out.push_back(static_cast<char>(byte));
    }
    if (!flush_out()) {
        lose_link();
        return;
    }
    com_sent(byte);
    const int64_t t = char_time_us(com_line);
    net.line_free_us = std::max(net.line_free_us, monotonic_us()) + t;
    // The one wait serves the port (and the screen) while the line catches up.
    for (;;) {
        const int64_t ahead = net.line_free_us - monotonic_us() - kCharsAhead * t;
        if (ahead <= 0 || net.state != State::kUp || host_quit_signal() != 0) return;
        com_wait(static_cast<int>((ahead + 999) / 1000));
    }
}

int net_wait_fd() {
    switch (net.state) {
        case State::kConnecting:
            return net.fd;
        case State::kGreeting:
        case State::kUp:
            return ring_room() > 0 || !net.out.empty() ? net.fd : -1;
        default:
            return -1;
    }
}

short net_wait_events() {
    if (net.state == State::kConnecting) return POLLOUT;
    short events = ring_room() > 0 ? POLLIN : 0;
    if (!net.out.empty() && !offer_waits()) events |= POLLOUT;
    return events;
}

int net_wait_timeout_ms() {
    int64_t due;
    switch (net.state) {
        case State::kConnecting:
            due = net.deadline_ms;
            break;
        case State::kGreeting:
            due = greeting_due(net.deadline_ms);
            break;
        case State::kAway:
            due = net.retry_at_ms;
            break;
        default:
            return -1;
    }
    return static_cast<int>(std::max<int64_t>(0, due - host_monotonic_ms()));
}

void net_service(short revents) {
    const int64_t now = host_monotonic_ms();
    switch (net.state) {
        case State::kUp:
            if (revents != 0) serve_link(revents);
            break;
        case State::kGreeting:
            if (revents != 0 && !serve_link(revents)) break;
            if (net.state != State::kGreeting) break;
            offer_when_due(now);
            if (now >= net.deadline_ms) try_failed(now);
            break;
        case State::kConnecting:
            connect_finish(revents, now);
            break;
        case State::kAway:
            if (now >= net.retry_at_ms) try_again(now);
            break;
        case State::kClosed:
            break;
    }
}

LinkEvent net_link_event() {
    const LinkEvent e = net.event;
    net.event = LinkEvent::kNone;
    return e;
}
