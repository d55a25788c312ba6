// The telnet layer of an RFC 2217 port: what goes to the server on a fresh
// session and for each line, every byte value both ways, and the server's
// options and notifications kept out of the received data.
#include <gtest/gtest.h>

#include <string>

#include "serial/serial.h"

namespace {

constexpr char kIac = '\xff';
constexpr char kSb = '\xfa';
constexpr char kSe = '\xf0';

// collect() is handed only the byte, so the result lives outside the fixture. SetUp must clear it,
// or bytes from an earlier test would count.
std::string received;  // what the layer handed to the data sink
void collect(uint8_t b) {
    received.push_back(static_cast<char>(b));
}

// Takes ints so that values above 127 can be listed without a narrowing error, and keeps zero
// bytes, at which a string made from a literal would end.
std::string bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s.push_back(static_cast<char>(v));
    return s;
}

// IAC SB COM-PORT-OPTION <payload> IAC SE
std::string com_port_sb(const std::string& payload) {
    // The payload goes in as it is, without doubling 255, so it must not contain that value.
    return std::string{kIac, kSb, '\x2c'} + payload + std::string{kIac, kSe};
}

// What ser2net 4.3 sends first to a new client on a telnet(rfc2217) accepter.
const std::string kSer2netGreeting = bytes(
    {255, 251, 3, 255, 253, 3, 255, 251, 1, 255, 254, 1, 255, 253, 0, 255, 251, 0, 255, 253, 44});

class Rfc2217Test : public ::testing::Test {
   protected:
    void SetUp() override {
        received.clear();
        rfc2217_start(t, collect);
    }
    void TearDown() override { rfc2217_end(t); }
    void recv(const std::string& s) {
        rfc2217_recv(t, reinterpret_cast<const uint8_t*>(s.data()), s.size());
    }
    Rfc2217 t;
};

TEST_F(Rfc2217Test, FreshSessionAsksForBinaryBothWaysAndOffersComPort) {
    // In telnet codes: IAC WILL BINARY, IAC DO BINARY, IAC WILL COM-PORT-OPTION.
    EXPECT_EQ(t.out, bytes({255, 251, 0, 255, 253, 0, 255, 251, 44}));
    EXPECT_EQ(t.answer, ComPortAnswer::kNone);
}

// The line as the program holds it, next to the values the RFC 2217 commands must carry. Parity
// runs 1 none, 2 odd, 3 even, 4 mark, 5 space; stop 3 means one and a half bits.
struct LineCase {
    ComLine line;
    std::string rate;  // SET-BAUDRATE payload, network order
    char data, parity, stop;
};

class Rfc2217Line : public Rfc2217Test, public ::testing::WithParamInterface<LineCase> {};

TEST_P(Rfc2217Line, SetsRateBitsParityStopNoFlowControlDtrAndRtsOff) {
    const LineCase& c = GetParam();
    recv(kSer2netGreeting);
    t.out.clear();
    rfc2217_set_line(t, c.line);
    const std::string expected = com_port_sb("\x01" + c.rate) + com_port_sb({'\x02', c.data}) +
                                 com_port_sb({'\x03', c.parity}) + com_port_sb({'\x04', c.stop}) +
                                 com_port_sb("\x05\x01") + com_port_sb("\x05\x0e") +
                                 com_port_sb("\x05\x09") + com_port_sb("\x05\x0c");
    EXPECT_EQ(t.out, expected);
}

// The second number of each line follows the PC UART's line control bits. 0x1E: the low two bits,
// 10, give 7 data bits, bit 2 gives two stop bits, and bits 3 and 4 give even parity. With 5 data
// bits, bit 2 means 1.5 stop bits, as in 0x04. The rate 9600 is 0x2580, sent as 0, 0, 0x25, 0x80.
INSTANTIATE_TEST_SUITE_P(
    Lines, Rfc2217Line,
    ::testing::Values(LineCase{{1047, 0x03, 110}, bytes({0, 0, 0, 110}), 8, 1, 1},     // 8N1
                      LineCase{{12, 0x1E, 9600}, bytes({0, 0, 0x25, 0x80}), 7, 3, 2},  // 7E2
                      LineCase{{768, 0x08, 150}, bytes({0, 0, 0, 150}), 5, 2, 1},      // 5O1
                      LineCase{{768, 0x04, 150}, bytes({0, 0, 0, 150}), 5, 1, 3},      // 5N1.5
                      LineCase{{384, 0x29, 300}, bytes({0, 0, 1, 0x2c}), 6, 4, 1},     // 6M1
                      LineCase{{192, 0x3F, 600}, bytes({0, 0, 2, 0x58}), 8, 5, 2}));   // 8S2

TEST_F(Rfc2217Test, EveryByteValueGoesOutWithIacDoubled) {
    recv(kSer2netGreeting);
    t.out.clear();
    std::string expected;
    for (int b = 0; b < 256; ++b) {
        rfc2217_send(t, static_cast<uint8_t>(b));
        expected.push_back(static_cast<char>(b));
        if (b == 255) expected.push_back(kIac);
    }
    EXPECT_EQ(t.out, expected);
}

TEST_F(Rfc2217Test, EveryByteValueComesInUnchangedWhateverTheReadsCutIt) {
    std::string all, wire;
    for (int b = 0; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
        wire.push_back(static_cast<char>(b));
        if (b == 255) wire.push_back(kIac);
    }
    wire = kSer2netGreeting + wire + com_port_sb("\x6b\x00") + wire;
    // One read of everything, then reads of 1, 3 and 7 bytes. Reads of one byte split every
    // command and every doubled 255, so the parser must keep its state from one call to the next.
    for (size_t cut : {wire.size(), size_t{1}, size_t{3}, size_t{7}}) {
        SCOPED_TRACE("reads of " + std::to_string(cut));
        received.clear();
        // Each cut starts a new session, since the greeting at the head of the wire belongs to a
        // fresh one.
        rfc2217_start(t, collect);
        for (size_t at = 0; at < wire.size(); at += cut) recv(wire.substr(at, cut));
        EXPECT_EQ(received, all + all);
    }
}

TEST_F(Rfc2217Test, RepliesAndNotificationsNeverReachTheData) {
    // The server's answers to a 110 8N1 line (ser2net gives none to DTR and
    // RTS), a modem-state and a line-state notice, flow-control suspend and
    // resume, a NOP, each between data.
    recv(kSer2netGreeting + "A" + com_port_sb(bytes({101, 0, 0, 0, 110})) + "B" +
         com_port_sb("\x66\x08") + com_port_sb("\x67\x01") + com_port_sb("\x68\x01") + "C" +
         com_port_sb("\x69\x01") + com_port_sb("\x6b\xb0") + com_port_sb("\x6a\x60") +
         com_port_sb("\x6c") + com_port_sb("\x6d") + bytes({255, 241}) + "D");
    EXPECT_EQ(received, "ABCD");
    // The agreement comes from the greeting's last three bytes, 255 253 44, which is DO
    // COM-PORT-OPTION.
    EXPECT_EQ(t.answer, ComPortAnswer::kAgreed);
    EXPECT_FALSE(t.broken);
}

TEST_F(Rfc2217Test, OptionsTheProgramDoesNotUseAreRefused) {
    recv(kSer2netGreeting);
    t.out.clear();
    recv(bytes({255, 251, 1, 255, 253, 24, 255, 251, 34}));  // WILL ECHO, DO TTYPE, WILL LINEMODE
    EXPECT_EQ(t.out, bytes({255, 254, 1, 255, 252, 24, 255, 254, 34}));
    EXPECT_EQ(received, "");
}

const std::string kOffer = bytes({255, 251, 0, 255, 253, 0, 255, 251, 44});

// A raw accepter hands every byte to the TU: until the server has answered
// the offer as a telnet server, nothing more goes out, whatever it sends.
TEST_F(Rfc2217Test, NothingButTheOfferGoesOutUntilTheServerNegotiatesIt) {
    std::string tu_text;
    for (int b = 0; b < 255; ++b) tu_text.push_back(static_cast<char>(b));
    const std::string commands = bytes({255, 251, 1, 255, 253, 24, 255, 254, 3, 255, 253, 200});
    recv(tu_text + commands + tu_text);
    EXPECT_EQ(t.out, kOffer);
    EXPECT_EQ(received, tu_text + tu_text);
    EXPECT_FALSE(t.broken);
    // The server's answer: the held answers follow, in order.
    recv(bytes({255, 253, 44}));
    EXPECT_EQ(t.out, kOffer + bytes({255, 254, 1, 255, 252, 24, 255, 252, 200}));
    EXPECT_EQ(t.answer, ComPortAnswer::kAgreed);
}

// The server cycling DO, DONT, WILL, WONT of one option: each command gets at
// most its one RFC 1143 answer, none where it changes nothing, and the cycle
// after the first always the same; no command starts a loop.
struct StormCase {
    const char* name;
    int option;
    std::string first;   // the answers to the first cycle after ser2net's greeting
    std::string steady;  // the answers to each later cycle
};

class Rfc2217Storm : public Rfc2217Test, public ::testing::WithParamInterface<StormCase> {};

TEST_P(Rfc2217Storm, EachCommandGetsAtMostItsOneAnswer) {
    const StormCase& c = GetParam();
    recv(kSer2netGreeting);
    t.out.clear();
    const std::string cycle =
        bytes({255, 253, c.option, 255, 254, c.option, 255, 251, c.option, 255, 252, c.option});
    recv(cycle);
    EXPECT_EQ(t.out, c.first);
    t.out.clear();
    std::string steady;
    for (int i = 0; i < 1000; ++i) {
        recv(cycle);
        steady += c.steady;
    }
    EXPECT_EQ(t.out, steady);
    EXPECT_EQ(received, "");
    EXPECT_FALSE(t.broken);
}

INSTANTIATE_TEST_SUITE_P(
    Options, Rfc2217Storm,
    ::testing::Values(StormCase{"Binary", 0, bytes({255, 252, 0, 255, 254, 0}),
                                bytes({255, 251, 0, 255, 252, 0, 255, 253, 0, 255, 254, 0})},
                      StormCase{"ComPort", 44, bytes({255, 252, 44, 255, 254, 44}),
                                bytes({255, 251, 44, 255, 252, 44, 255, 254, 44})},
                      StormCase{"Echo", 1, bytes({255, 252, 1, 255, 254, 1}),
                                bytes({255, 252, 1, 255, 254, 1})},
                      StormCase{"Unknown", 200, bytes({255, 252, 200, 255, 254, 200}),
                                bytes({255, 252, 200, 255, 254, 200})}),
    [](const auto& info) { return std::string(info.param.name); });

// Input after which the server is not read on: nothing of it or after it
// reaches the data, and no byte of a compressed stream is inflated.
struct HostileCase {
    const char* name;
    std::string wire;  // after ser2net's greeting and "A"
};

class Rfc2217Hostile : public Rfc2217Test, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(Rfc2217Hostile, BreaksTheSessionAndNothingOfItIsData) {
    recv(kSer2netGreeting + "A");
    for (int i = 0; i < 3; ++i) recv(GetParam().wire + "ZZZZ");
    EXPECT_TRUE(t.broken);
    EXPECT_EQ(received, "A");
}

// IAC SB COMPRESS2 IAC SE, then a zlib stream of 4096 'Z'.
std::string compression_start() {
    return bytes({255,  250,  86,   255,  240,  0x78, 0xda, 0xed, 0xc1, 0x01, 0x0d,
                  0x00, 0x00, 0x00, 0xc2, 0xa0, 0x9e, 0xef, 0x1f, 0xc4, 0x1e, 0x0e,
                  0x28, 0x00, 0x00, 0x00, 0xe0, 0xdd, 0x00, 0x83, 0x4b, 0xa0, 0x4c});
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, Rfc2217Hostile,
    ::testing::Values(HostileCase{"CompressionNeverNegotiated", compression_start()},
                      HostileCase{"SubnegotiationWithoutEndPast16KB",
                                  bytes({255, 250, 44}) + std::string(16385, 'Z')},
                      HostileCase{"CommandInsideASubnegotiation",
                                  bytes({255, 250, 44, 1, 255, 'Z'})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Rfc2217Test, AServerWithoutComPortOptionIsSeenToRefuseIt) {
    // The closing 255 254 44 is DONT COM-PORT-OPTION. The text after it still arrives as data.
    recv(bytes({255, 251, 3, 255, 253, 0, 255, 251, 0, 255, 254, 44}) + "text");
    EXPECT_EQ(t.answer, ComPortAnswer::kRefused);
    EXPECT_EQ(received, "text");
}

TEST_F(Rfc2217Test, ANewSessionForgetsTheLastServersAnswer) {
    recv(kSer2netGreeting);
    ASSERT_EQ(t.answer, ComPortAnswer::kAgreed);
    // Restarting the same object must reset the answer and also leave just the opening requests in
    // t.out, without the replies to the first greeting.
    rfc2217_start(t, collect);
    EXPECT_EQ(t.answer, ComPortAnswer::kNone);
    EXPECT_EQ(t.out, bytes({255, 251, 0, 255, 253, 0, 255, 251, 44}));
}

// ---- The URLs of network ports ----

struct UrlCase {
    const char* url;
    NetKind kind;  // kNone: refused
    // The defaults let a refused case give only its URL and kNone.
    const char* host = "";
    const char* port = "";
    const char* text = "";
};

class NetAddressParse : public ::testing::TestWithParam<UrlCase> {};

TEST_P(NetAddressParse, SplitsOrRefusesWithTheFormToUse) {
    const UrlCase& c = GetParam();
    NetAddress a;
    std::string error;
    const bool ok = net_address_parse(c.url, a, error);
    // The expected kind also says whether parsing should succeed, and a refused URL must leave the
    // kind at kNone.
    EXPECT_EQ(ok, c.kind != NetKind::kNone);
    EXPECT_EQ(a.kind, c.kind);
    if (ok) {
        EXPECT_EQ(a.host, c.host);
        EXPECT_EQ(a.port, c.port);
        EXPECT_EQ(net_address_text(a), c.text);
    } else {
        // A refusal has to quote the URL as given and show the form to use.
        EXPECT_NE(error.find(c.url), std::string::npos) << error;
        EXPECT_NE(error.find("HOST:PORT"), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Urls, NetAddressParse,
    ::testing::Values(
        UrlCase{"rfc2217://localhost:3001", NetKind::kRfc2217, "localhost", "3001",
                "localhost:3001"},
        UrlCase{"tcp://192.0.2.7:65535", NetKind::kTcp, "192.0.2.7", "65535", "192.0.2.7:65535"},
        UrlCase{"rfc2217://[::1]:7000", NetKind::kRfc2217, "::1", "7000", "[::1]:7000"},
        UrlCase{"tcp://shack.example.org:1", NetKind::kTcp, "shack.example.org", "1",
                "shack.example.org:1"},
        UrlCase{"RFC2217://localhost:3001", NetKind::kRfc2217, "localhost", "3001",
                "localhost:3001"},
        UrlCase{"TCP://127.0.0.1:7", NetKind::kTcp, "127.0.0.1", "7", "127.0.0.1:7"},
        UrlCase{"Rfc2217://[::1]:7000", NetKind::kRfc2217, "::1", "7000", "[::1]:7000"},
        UrlCase{"rfc2217://localhost", NetKind::kNone}, UrlCase{"rfc2217://:3001", NetKind::kNone},
        UrlCase{"rfc2217://host:", NetKind::kNone}, UrlCase{"tcp://host:0", NetKind::kNone},
        UrlCase{"tcp://host:65536", NetKind::kNone}, UrlCase{"tcp://host:30x1", NetKind::kNone},
        UrlCase{"tcp://::1:3001", NetKind::kNone}, UrlCase{"tcp://[::1]3001", NetKind::kNone},
        UrlCase{"rfc2217://host/x:3001", NetKind::kNone}));

TEST(NetKindOf, DevicePathsAreNotNetworkPorts) {
    EXPECT_EQ(net_kind("/dev/ttyUSB0"), NetKind::kNone);
    EXPECT_EQ(net_kind("rfc2217:/host:1"), NetKind::kNone);
    EXPECT_EQ(net_kind("rfc2217"), NetKind::kNone);
    EXPECT_EQ(net_kind("/dev/RFC2217://h:1"), NetKind::kNone);
    EXPECT_EQ(net_kind("rfc2217://h:1"), NetKind::kRfc2217);
    EXPECT_EQ(net_kind("tcp://h:1"), NetKind::kTcp);
}

}  // namespace
