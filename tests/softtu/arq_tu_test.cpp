// Two software TUs in AMTOR mode joined sample by sample (10 ms each way,
// white noise), driven by the bytes the program sends: Alt-F1 on one,
// Alt-F2 with its call text on the other, typed text, F8 and F7.
#include <gtest/gtest.h>

#include <random>

#include "softtu/softtu.h"

namespace {

constexpr double kRate = 8000;
constexpr size_t kBlock = 80;  // 10 ms, the delay each way

struct Station {
    SoftTu tu;
    std::string to_host;
    std::vector<float> out = std::vector<float>(kBlock, 0.0f);
    Station() { softtu_init(tu, kRate); }
    ~Station() { softtu_free(tu); }
    void take(const std::string& bytes) {
        softtu_take(tu, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), to_host);
    }
    bool shows(const std::string& text) const { return to_host.find(text) != std::string::npos; }
};

struct TwoTus {
    Station s[2];
    std::mt19937 rng{5};
    std::normal_distribution<float> noise{0, 0.01f};
    // One block: each hears what the other sent a block before, then speaks.
    void step() {
        std::vector<float> heard[2] = {s[1].out, s[0].out};
        for (int i = 0; i < 2; ++i) {
            for (float& v : heard[i]) v += noise(rng);
            softtu_hear(s[i].tu, heard[i].data(), kBlock, s[i].to_host);
            softtu_speak(s[i].tu, s[i].out.data(), kBlock, s[i].to_host);
        }
    }
    bool run_until(double seconds, const std::function<bool()>& done) {
        for (double t = 0; t < seconds; t += kBlock / kRate) {
            step();
            if (done()) return true;
        }
        return false;
    }
};

size_t count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(ArqTu, AltF2CallsAltF1AnswersTextGoesBothWaysAndF7Ends) {
    TwoTus x;
    Station& a = x.s[0];
    Station& b = x.s[1];
    a.take(
        "\x1b"
        "A\x1bIAAAA\r\n");
    b.take(
        "\x1b"
        "A\x1bIBBBB\r\n\x06");  // Alt-F1: standing by
    // Alt-F2: the call, then the call text the program sends.
    a.take(
        "\x01"
        "BBBB\r\n\r\nBBBB DE AAAA GOOD MORNING 73+?");
    ASSERT_TRUE(x.run_until(20, [&] { return b.shows("[ARQ LINKED BBBB]"); }));
    b.take("AAAA DE BBBB 599 OK ");  // queued while B is IRS
    ASSERT_TRUE(x.run_until(30, [&] { return a.shows("599 OK "); })) << a.to_host;
    EXPECT_TRUE(a.shows("\r\n[ARQ LINKED BBBB]\r\n"));
    EXPECT_TRUE(b.shows("BBBB DE AAAA GOOD MORNING 73+?"));
    EXPECT_TRUE(a.shows("BBBB DE AAAA GOOD MORNING 73+?"));  // A's echo, acknowledged
    EXPECT_TRUE(a.shows("[ARQ OVER]") && b.shows("[ARQ OVER]"));
    // A, IRS now, asks for the turn with F8, sends, and ends with F7.
    a.take("\x02");
    a.take("BREAKING LINK NOW 73\x04");
    ASSERT_TRUE(x.run_until(30, [&] { return a.shows("[ARQ ENDED]") && b.shows("[ARQ ENDED]"); }));
    EXPECT_TRUE(b.shows("BREAKING LINK NOW 73"));
    for (Station* st : {&a, &b}) {
        EXPECT_EQ(count(st->to_host, "[ARQ LINKED BBBB]"), 1u);
        EXPECT_EQ(count(st->to_host, "[ARQ ENDED]"), 1u);
        EXPECT_EQ(count(st->to_host, "599 OK"), 1u) << "each character once";
    }
    x.run_until(2, [] { return false; });
    EXPECT_FALSE(a.tu.keyed || b.tu.keyed);
}

TEST(ArqTu, AltF9GivesAnUnansweredCallUpAndTheKeyGoesOff) {
    TwoTus x;
    Station& a = x.s[0];
    a.take(
        "\x1b"
        "A\x01"
        "WXYZ\r\n\r\nWXYZ DE AAAA");
    bool keyed = false;
    ASSERT_TRUE(x.run_until(2, [&] { return keyed = keyed || a.tu.keyed, keyed && !a.tu.keyed; }));
    a.take("\x03");  // Alt-F9
    for (int block = 0; block < 200; ++block) {
        x.step();
        ASSERT_FALSE(a.tu.keyed) << block;
        for (float v : a.out) ASSERT_EQ(v, 0.0f) << block;
    }
    EXPECT_FALSE(a.shows("WXYZ DE AAAA")) << "nothing of the call text was acknowledged";
}

TEST(ArqTu, LeavingAmtorInACallLetsTheKeyGoAndSendsNoRtty) {
    TwoTus x;
    Station& a = x.s[0];
    a.take(
        "\x1b"
        "A\x01"
        "WXYZ\r\n");
    ASSERT_TRUE(x.run_until(2, [&] { return a.tu.keyed; }));
    a.take(
        "\x1b"
        "R");  // RTTY, in the middle of a call block
    for (int block = 0; block < 100; ++block) {
        x.step();
        ASSERT_FALSE(a.tu.keyed) << block;
        for (float v : a.out) ASSERT_EQ(v, 0.0f) << block;
    }
}

}  // namespace
