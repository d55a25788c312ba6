// The keys that stop things act at once on every kind of port, whatever was
// typed ahead and whatever the line is doing: Alt-F9 (break), F7 (receive),
// Home and Ctrl-C (exit), and any key during a transmit file, also while a
// key's own text (CQ) goes out. What they overtook is not sent, and the prompt
// row and the session log say how much.
// The delay is measured from the key's bytes to what shows it acted (the TU's
// byte, the prompt row, the end of the program) and printed.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "harness.h"
#include "ser2net.h"
#include "signal_support.h"

namespace e2e {
namespace {

enum class Port { kTty, kRfc2217, kTcp, kSim, kSoftTu };

// The program on one kind of port, at its idle main loop.
struct Bench {
    explicit Bench(Port kind) : kind(kind) {
        Options o;
        o.args = {"--session-log", "session.log"};
        if (kind == Port::kRfc2217 || kind == Port::kTcp) {
            Ser2netConfig config;
            if (kind == Port::kTcp) config.accepter = "tcp";
            server = std::make_unique<Ser2net>(config);
            o.with_port = false;
            o.args.insert(o.args.end(), {"--port", server->url()});
        } else if (kind == Port::kSim) {
            o.with_port = false;
            o.args.push_back("--sim");
        } else if (kind == Port::kSoftTu) {
            o.with_port = false;
            o.args.insert(o.args.end(),
                          {"--soft-tu", "--audio-in", "in.wav", "--audio-out", "out.wav"});
            o.env = {{"LSAN_OPTIONS", "suppressions=" SOFTTU_LSAN_SUPPRESSIONS}};
        }
        s = std::make_unique<Session>(o);
    }
    bool network() const { return server != nullptr; }
    // The TU's side is the test's pty (directly or behind ser2net).
    bool tu_seen() const { return kind == Port::kTty || network(); }
    bool start() {
        if (network()) return server->start(s->dir(), s->port_path()) && s->start_with_profile();
        if (kind == Port::kTty) return s->start_with_profile();
        if (kind == Port::kSoftTu) {
            std::string error;
            if (!wav_write(s->path("in.wav"), std::vector<float>(8000, 0.0f), 8000, error))
                return false;
        }
        // The TU is the program's own: only the screen tells.
        s->write_profile();
        if (!s->start() || !s->wait_text(10, 30, "QSOBENCH  Version 1.985")) return false;
        s->key("Enter");
        return s->wait_text(20, 48, "AUTO C/R");
    }

    Port kind;
    std::unique_ptr<Ser2net> server;
    std::unique_ptr<Session> s;
};

const char* port_name(Port p) {
    switch (p) {
        case Port::kTty:
            return "Tty";
        case Port::kRfc2217:
            return "Rfc2217";
        case Port::kTcp:
            return "Tcp";
        case Port::kSim:
            return "Sim";
        case Port::kSoftTu:
            return "SoftTu";
    }
    return "";
}

// 300 characters in words of five.
std::string paste() {
    std::string text;
    for (int i = 0; text.size() < 300; ++i)
        text += std::string(4, static_cast<char>('A' + i % 26)) + " ";
    return text;
}

enum class Stop { kBreak, kReceive, kHome, kCtrlC, kFileKey, kFileCtrlC };

struct StopCase {
    Port port;
    Stop stop;
    bool during_cq = false;  // the key comes while Alt-F10's text goes, not pasted text
};

std::string case_name(const StopCase& c) {
    static const char* const kStops[] = {"Break", "Receive", "Home",
                                         "CtrlC", "FileKey", "FileCtrlC"};
    return std::string(port_name(c.port)) + (c.during_cq ? "CqText" : "") +
           kStops[static_cast<int>(c.stop)];
}

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << case_name(c);
}

bool prompt_says_not_sent(Session& s) {
    return s.row_text(21).find(" characters not sent") != std::string::npos;
}

// The count the prompt row gives.
int count_said(Session& s) {
    int n = -1;
    std::sscanf(s.row_text(21).c_str(), "%d", &n);
    return n;
}

class StopKeyActs : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopKeyActs, WithinMomentsAndSaysWhatWasNotSent) {
    const StopCase& c = GetParam();
    if (c.port == Port::kRfc2217 || c.port == Port::kTcp) {
        if (!ser2net_installed()) GTEST_SKIP() << "ser2net is not installed";
    }
    Bench b(c.port);
    ASSERT_TRUE(b.start());
    Session& s = *b.s;
    const std::string text = paste();
    std::string key;
    const bool file = c.stop == Stop::kFileKey || c.stop == Stop::kFileCtrlC;
    if (file) {
        s.write_file("TRANSMIT.TXT", std::string(145, 'W') + " ~L");
        s.key("F6");
        ASSERT_TRUE(s.wait_screen_contains("TRANSMIT.TXT"));
        s.key("Enter");
        key = c.stop == Stop::kFileKey ? "x" : key_bytes("Ctrl-C");
    } else {
        const char* const keys[] = {"Alt-F9", "F7", "Home", "Ctrl-C"};
        key = key_bytes(keys[static_cast<int>(c.stop)]);
    }
    // A network port sends at the line's pace: the key comes once the line
    // is busy. On the others the text goes at once, so it is typed ahead
    // with the key in one write. Ctrl-C comes once the file goes (before, it
    // ends the program at the file's name).
    if (c.during_cq) {
        s.key("Alt-F10");
        ASSERT_TRUE(s.wait_for([&] { return s.tu_bytes().size() >= 3; }, "the CQ text to go"));
        s.send_raw(key);
    } else if (b.network() || c.stop == Stop::kFileCtrlC) {
        if (!file) s.send_raw(text);
        ASSERT_TRUE(s.wait_for([&] { return s.tu_bytes().size() >= 3; }, "the line to be busy"));
        s.send_raw(key);
    } else {
        s.send_raw(file ? key : text + key);
    }
    const auto t0 = Clock::now();
    const Ms bound{2000};
    const uint8_t control = c.stop == Stop::kBreak ? 0x03 : c.stop == Stop::kReceive ? 0x04 : 0x18;
    const bool ends = c.stop == Stop::kHome || c.stop == Stop::kCtrlC || c.stop == Stop::kFileCtrlC;
    if (ends) {
        EXPECT_EQ(s.wait_exit(Ms{10000}), 0);
    } else if (b.tu_seen()) {
        ASSERT_TRUE(s.wait_tu_contains(std::string(1, static_cast<char>(control)), Ms{30000}));
    } else {
        ASSERT_TRUE(
            s.wait_for([&] { return prompt_says_not_sent(s); }, "the prompt row", Ms{30000}));
    }
    const auto delay = std::chrono::duration_cast<Ms>(Clock::now() - t0);
    std::printf("[ measured ] %s: acted %lld ms after the key\n", case_name(c).c_str(),
                static_cast<long long>(delay.count()));
    EXPECT_LT(delay, bound);

    // Everything typed was either sent or counted as not sent.
    const bool pasted = !file && !c.during_cq;
    if (ends) {
        const std::string log = s.read_file("session.log");
        // The file's word being sent or begun goes with the program.
        if (pasted || c.stop == Stop::kFileCtrlC) {
            EXPECT_NE(log.find(" typed characters not sent\n"), std::string::npos) << log;
        }
        if (c.during_cq) {
            EXPECT_NE(log.find(" command characters not sent\n"), std::string::npos) << log;
        }
        return;
    }
    if (pasted || b.network()) {
        ASSERT_TRUE(s.wait_for([&] { return prompt_says_not_sent(s); }, "the prompt row"));
    }
    if (c.during_cq) {
        EXPECT_NE(s.row_text(21).find(" command characters not sent"), std::string::npos)
            << s.dump();
    }
    if (b.tu_seen() && pasted) {
        const std::string tu = s.tu_bytes();
        const size_t at = tu.find(static_cast<char>(control));
        EXPECT_EQ(text.substr(0, at), tu.substr(0, at));
        EXPECT_EQ(static_cast<int>(at) + count_said(s), static_cast<int>(text.size())) << s.dump();
    }
    if (b.tu_seen()) {
        EXPECT_TRUE(s.tu_quiet_for(Ms{300}));
        EXPECT_EQ(s.tu_bytes().back(), static_cast<char>(control)) << "sent after the stop";
    }
    s.key("Home");
    EXPECT_EQ(s.wait_exit(), 0);
}

std::vector<StopCase> all_cases() {
    std::vector<StopCase> cases;
    for (Port p : {Port::kTty, Port::kRfc2217, Port::kTcp, Port::kSim, Port::kSoftTu})
        for (Stop k : {Stop::kBreak, Stop::kReceive, Stop::kHome, Stop::kCtrlC})
            cases.push_back({p, k});
    // A transmit file is stopped where the TU's bytes show it.
    for (Port p : {Port::kTty, Port::kRfc2217, Port::kTcp})
        for (Stop k : {Stop::kFileKey, Stop::kFileCtrlC}) cases.push_back({p, k});
    // A key's own text at the slow pace of a network line.
    for (Port p : {Port::kRfc2217, Port::kTcp})
        for (Stop k : {Stop::kBreak, Stop::kReceive, Stop::kHome, Stop::kCtrlC})
            cases.push_back({p, k, true});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Ports, StopKeyActs, ::testing::ValuesIn(all_cases()),
                         [](const auto& info) { return case_name(info.param); });

}  // namespace
}  // namespace e2e
