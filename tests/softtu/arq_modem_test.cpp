// Two ARQ stations on the AMTOR modem, joined sample by sample through the
// channel in simulated time.
#include <gtest/gtest.h>

#include "arq_link_support.h"

namespace {

constexpr double kRate = 8000;

struct Pair {
    ArqPair p;
    Pair(const ChannelSettings& a, const ChannelSettings& b) { arq_pair_init(p, kRate, a, b); }
    ~Pair() { arq_pair_free(p); }
};

[[maybe_unused]] std::string text_of(size_t n, unsigned seed) {
    const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,-/()'=:";
    std::mt19937 rng(seed);
    std::string t;
    for (size_t i = 0; i < n; ++i) t += chars[rng() % chars.size()];
    return t;
}

TEST(ArqModem, CallAnswerAndTextThroughTheModem) {
    struct Case {
        double delay_ms;
        double offset_hz;
        double ppm;
    };
    for (Case c : {Case{0, 0, 0}, Case{10, 0, 0}, Case{20, 20, 100}, Case{15, -20, -100}}) {
        SCOPED_TRACE(testing::Message() << c.delay_ms << " ms " << c.offset_hz << " Hz " << c.ppm);
        ChannelSettings a{c.delay_ms, 10, c.offset_hz, c.ppm, 1};
        ChannelSettings b{c.delay_ms, 10, c.offset_hz, 0, 2};
        Pair x(a, b);
        std::string text = "CQ DE AAAA 73 1234 ";
        arq_station_send(x.p.st[0], text);
        arq_pair_call(x.p, 0);
        ASSERT_TRUE(
            arq_pair_run_until(x.p, 30, [&] { return x.p.confirmed[0].size() >= text.size(); }))
            << "received: " << x.p.received[1];
        EXPECT_EQ(x.p.received[1], text);
        EXPECT_EQ(x.p.confirmed[0], text);
        EXPECT_EQ(arq_pair_count(x.p, 0, ArqEvent::kLinked), 1);
        EXPECT_EQ(arq_pair_count(x.p, 1, ArqEvent::kLinked), 1);
    }
}

}  // namespace

namespace {

TEST(ArqModem, AThousandCharactersEachWayWithChangeoversBothWaysAtHighSnr) {
    ChannelSettings a{10, 10, 0, 50, 3};
    ChannelSettings b{10, 10, 0, 0, 4};
    Pair x(a, b);
    std::string ta, tb;
    for (int turn = 0; turn < 4; ++turn) {
        ta += text_of(250, 10 + turn) + "+?";
        tb += text_of(250, 20 + turn) + "+?";
    }
    arq_station_send(x.p.st[0], ta);
    arq_station_send(x.p.st[1], tb);
    arq_pair_call(x.p, 0);
    ASSERT_TRUE(arq_pair_run_until(
        x.p, 600,
        [&] { return x.p.received[0].size() >= tb.size() && x.p.received[1].size() >= ta.size(); }))
        << x.p.received[1].size() << " " << x.p.received[0].size();
    EXPECT_EQ(x.p.received[1], ta);
    EXPECT_EQ(x.p.received[0], tb);
    EXPECT_EQ(arq_pair_count(x.p, 0, ArqEvent::kLost), 0);
    printf("%.1f s simulated\n", x.p.seconds);
}

}  // namespace
