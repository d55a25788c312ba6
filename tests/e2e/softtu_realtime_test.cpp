// Two real programs in real time: two `qsobench --soft-tu` processes, each
// on ALSA's `pulse` device to a PulseAudio daemon the test starts, each
// playing into a null sink of its own and hearing the other's monitor. One
// stands by (Alt-F1), the other calls it (Alt-F2); text typed on both sides
// goes across with F9 changeovers, and F7 ends the link. Every character
// arrives once and in order on the other screen, and both show the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "support/pulse.h"

namespace e2e {
namespace {

constexpr Ms kLinkTimeout{60000};  // real audio on a loaded machine: generous

bool pulse_plugin_installed() {
    for (const char* dir :
         {"/usr/lib/x86_64-linux-gnu/alsa-lib", "/usr/lib/aarch64-linux-gnu/alsa-lib",
          "/usr/lib/alsa-lib", "/usr/lib64/alsa-lib"}) {
        if (access((std::string(dir) + "/libasound_module_pcm_pulse.so").c_str(), F_OK) == 0)
            return true;
    }
    return false;
}

std::string unspaced(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != ' ') out.push_back(c);
    return out;
}

// The receive region's rows joined without their spaces, so that a text
// reads the same wherever the rows wrapped it.
std::string on_screen(Session& s) {
    std::string all;
    for (int row = 1; row <= 18; ++row) all += s.row_text(row);
    return unspaced(all);
}

// Everything the program received from its TU (the text heard, the echo of
// what was sent, the link's lines), from its session log, joined in the
// same way: the receive region scrolls, the log keeps all. A line is logged
// once it ends (the link's lines end theirs), the last one at the end.
std::string received(Session& s) {
    std::istringstream log(s.read_file("session.log"));
    std::string all;
    for (std::string line; std::getline(log, line);) {
        size_t rx = line.find("Z RX ");
        if (rx != std::string::npos) all += line.substr(rx + 5);
    }
    return unspaced(all);
}

size_t count(const std::string& all, const std::string& text) {
    const std::string part = unspaced(text);
    size_t n = 0;
    for (size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + 1)) ++n;
    return n;
}

// The program on the daemon's sink `play`, hearing the monitor of `hear`.
Options on_pulse(const PulseDaemon& pulse, const std::string& play, const std::string& hear) {
    Options opt;
    opt.with_port = false;
    opt.args = {"--soft-tu", "--audio", "pulse", "--session-log", "session.log"};
    opt.env = {{"PULSE_SERVER", pulse.server()},
               {"PULSE_SINK", play},
               {"PULSE_SOURCE", hear + ".monitor"},
               {"LSAN_OPTIONS", "suppressions=" SOFTTU_LSAN_SUPPRESSIONS}};
    return opt;
}

bool start_station(Session& s, const Profile& p) {
    s.write_profile(p);
    if (!s.start()) return false;
    if (!s.wait_text(10, 30, "QSOBENCH  Version 1.985", kLinkTimeout)) return false;
    s.key("Enter");
    return s.wait_text(20, 48, "AUTO C/R", kLinkTimeout);
}

// `text` sent from one is shown on the other screen, and its echo on the
// sender's once the other has it.
bool arrived(Session& from, Session& to, const std::string& text) {
    return from.wait_for([&] { return count(on_screen(to), text) >= 1; },
                         "\"" + text + "\" on the other screen", kLinkTimeout) &&
           from.wait_for([&] { return count(on_screen(from), text) >= 1; },
                         "\"" + text + "\" echoed", kLinkTimeout);
}

TEST(SoftTuRealTime, TwoProgramsHoldAnArqLinkThroughPulseAudio) {
    if (!pulse_plugin_installed())
        GTEST_SKIP() << "ALSA's pulse device is not installed (libasound2-plugins)";
    PulseDaemon pulse;
    ASSERT_TRUE(
        pulse.start("load-module module-null-sink sink_name=a rate=48000 channels=1\n"
                    "load-module module-null-sink sink_name=b rate=48000 channels=1\n"))
        << pulse.error();

    Profile pa, pb;
    pa.my_call = "DK1AB";
    pa.my_selcal = "DKAB";
    pb.my_call = "W1XYZ";
    pb.my_selcal = "WXYZ";
    Session a(on_pulse(pulse, "a", "b")), b(on_pulse(pulse, "b", "a"));
    ASSERT_TRUE(start_station(a, pa));
    ASSERT_TRUE(start_station(b, pb));

    b.key("Alt-F1");
    ASSERT_TRUE(b.wait_text(20, 25, "AMTOR"));
    a.key("Alt-F2");
    ASSERT_TRUE(a.wait_text(21, 20, "Enter his call....."));
    a.type("W1XYZ\r");
    ASSERT_TRUE(a.wait_text(21, 20, "Enter his selcal..."));
    a.type("WXYZ\r");
    ASSERT_TRUE(a.wait_screen_contains("[ARQ LINKED WXYZ]", kLinkTimeout)) << b.dump();
    ASSERT_TRUE(b.wait_screen_contains("[ARQ LINKED WXYZ]", kLinkTimeout)) << a.dump();

    // Texts that stand once each in the whole contact, figures among them.
    const std::vector<std::string> from_a = {"ALFA BRAVO 599 CHARLIE ", "ECHO FOXTROT 73 "};
    const std::vector<std::string> from_b = {"DELTA 1/2 GOLF HOTEL "};
    a.type(from_a[0]);
    ASSERT_TRUE(arrived(a, b, from_a[0])) << a.dump() << b.dump();
    a.key("F9");
    ASSERT_TRUE(a.wait_for([&] { return count(received(a), "[ARQ OVER]") == 1; }, "the changeover",
                           kLinkTimeout));
    ASSERT_TRUE(b.wait_for([&] { return count(received(b), "[ARQ OVER]") == 1; }, "the changeover",
                           kLinkTimeout));
    b.type(from_b[0]);
    ASSERT_TRUE(arrived(b, a, from_b[0])) << a.dump() << b.dump();
    b.key("F9");
    ASSERT_TRUE(a.wait_for([&] { return count(received(a), "[ARQ OVER]") == 2; },
                           "the second changeover", kLinkTimeout));
    a.type(from_a[1]);
    ASSERT_TRUE(arrived(a, b, from_a[1])) << a.dump() << b.dump();
    a.key("F7");
    ASSERT_TRUE(a.wait_screen_contains("[ARQ ENDED]", kLinkTimeout)) << a.dump();
    ASSERT_TRUE(b.wait_screen_contains("[ARQ ENDED]", kLinkTimeout)) << b.dump();
    a.key("Home");
    b.key("Home");
    EXPECT_EQ(a.wait_exit(), 0);
    EXPECT_EQ(b.wait_exit(), 0);

    // Each text once, and in order, in what each program received: the other
    // station's text heard, its own as the echo of what arrived there.
    std::string at_b = received(b), at_a = received(a);
    for (const std::string* at : {&at_a, &at_b}) {
        for (const auto* texts : {&from_a, &from_b})
            for (const std::string& t : *texts) EXPECT_EQ(count(*at, t), 1u) << t << "\n" << *at;
        EXPECT_LT(at->find(unspaced(from_a[0])), at->find(unspaced(from_b[0]))) << *at;
        EXPECT_LT(at->find(unspaced(from_b[0])), at->find(unspaced(from_a[1]))) << *at;
        EXPECT_EQ(count(*at, "[ARQ OVER]"), 2u) << *at;
        EXPECT_EQ(count(*at, "[ARQ ENDED]"), 1u) << *at;
    }
}

}  // namespace
}  // namespace e2e
