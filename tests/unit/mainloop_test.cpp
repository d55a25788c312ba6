// One turn of the main loop: ordinary keys to the typing path, extended keys
// to the command dispatch, at most one received byte shown.
#include <cstring>
#include <set>

#include "host/host.h"
#include "platform/platform.h"
#include "records/records.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "test_support.h"
#include "tu/tu.h"

namespace {
class MainLoop : public SystemTest {
   protected:
    void SetUp() override {
        SystemTest::SetUp();
        tu_commands_fill();
    }
};

TEST(CommandKeys, TableHoldsTheTwentyThreeKeysOnce) {
    EXPECT_EQ(command_key_count, 23);
    std::set<int> codes;
    for (int i = 0; i < command_key_count; ++i) {
        codes.insert(command_keys[i].key_code);
        EXPECT_NE(command_keys[i].handler, nullptr);
    }
    EXPECT_EQ(codes.size(), 23u);
    for (int code : {59, 60,  61,  62,  63,  64,  65,  66,  67,  68,  71, 82,
                     83, 104, 105, 106, 107, 108, 109, 110, 111, 112, 113})
        EXPECT_EQ(codes.count(code), 1u) << code;
}

TEST_F(MainLoop, KeyOutsideTheTableOnlySetsTheColour) {
    // Shift-F1 (84) is a macro key; Ctrl-F1 (94) is still a key without a handler.
    const uint8_t others[] = {72, 73, 94, 30, 133};  // arrow, PgUp, Ctrl-F1, Alt-A, F11
    for (uint8_t code : others) {
        uint8_t before[kVideoBytes];
        std::copy(video_mem, video_mem + kVideoBytes, before);
        scr_set_color(7, 0);
        fake_keys_push_ext(code);
        EXPECT_FALSE(inner_loop_turn());
        EXPECT_EQ(scr_attr, 16 * ts.prof.status_color) << int(code);
        EXPECT_TRUE(std::equal(before, before + kVideoBytes, video_mem)) << int(code);
        EXPECT_TRUE(fake_com_sent.empty());
    }
}

TEST_F(MainLoop, ExtendedKeyTurnSkipsTheReceivePath) {
    fake_com_receive("r");
    fake_keys_push_ext(72);
    inner_loop_turn();
    EXPECT_EQ(com_rx_count(), 1);
    inner_loop_turn();  // no key: the byte is shown
    EXPECT_EQ(com_rx_count(), 0);
    EXPECT_EQ(screen_char(1, 1), 'r');
}

TEST_F(MainLoop, OrdinaryKeyIsTypedThenOneByteIsShown) {
    fake_com_receive("xy");
    fake_keys_push("a");
    inner_loop_turn();
    EXPECT_EQ(screen_char(22, 1), 'a');
    EXPECT_EQ(screen_char(1, 1), 'x');
    EXPECT_EQ(com_rx_count(), 1);
}

TEST_F(MainLoop, InsDoesNotReachTheTypingPath) {
    fake_keys_push_ext(kKeyIns);
    inner_loop_turn();
    EXPECT_EQ(ts.rx_row, 2);
    EXPECT_EQ(ts.prof.word_len, 0);
    EXPECT_EQ(screen_char(22, 1), ' ');
}

TEST_F(MainLoop, HomeEndsTheProgramWithStatusZero) {
    fake_keys_push_ext(kKeyHome);
    try {
        inner_loop_turn();
        FAIL() << "Home returned";
    } catch (const HostExit& e) {
        EXPECT_EQ(e.status, 0);
    }
}

TEST_F(MainLoop, QuitSignalEndsTheProgramAtTheNextWait) {
    fake_quit_signal(15);
    try {
        inner_loop_turn();
        FAIL() << "the turn ignored the request to end";
    } catch (const HostExit& e) {
        EXPECT_EQ(e.status, 0);
    }
}

// The idle wait looks at the port and keys before it sleeps; what that look
// takes in must wake it as a byte arriving during the sleep would.
TEST_F(MainLoop, IdleWaitDoesNotSleepOnAByteItsOwnLookTookIn) {
    fake_receive_at_next_look("*");
    platform_idle_wait(60000);
    EXPECT_EQ(fake_wait_count(), 0) << "slept with a received byte in the ring";
    ASSERT_EQ(com_rx_count(), 1);
    EXPECT_EQ(com_rx_get(), '*');
    platform_idle_wait(60000);  // nothing came: it sleeps
    EXPECT_EQ(fake_wait_count(), 1);
}

// With nothing received, the idle wait shows the minute and sleeps until
// just past its turn: a clock that always shows the current minute, woken once
// a minute and no more often (when the ID field is due sooner, then).
TEST_F(MainLoop, IdleWaitShowsTheMinuteAndWakesAtItsTurn) {
    struct Case {
        HostTime at;
        const char* field;
        int wait_ms;
    };
    const Case cases[] = {
        {{2024, 3, 5, 12, 34, 50, 0}, "1234Z", 10020},
        {{2024, 3, 5, 12, 35, 0, 3}, "1235Z", 59990},
        {{2024, 3, 5, 12, 35, 59, 99}, "1235Z", 30},
        {{2024, 3, 5, 13, 0, 0, 0}, "1300Z", 60020},
    };
    for (const Case& c : cases) {
        fake_clock_set(c.at);
        idle_wait();
        EXPECT_EQ(screen_text(20, 2, 6), c.field);
        EXPECT_EQ(fake_last_wait_ms(), c.wait_ms) << c.field;
    }
    // The ID field's next minute comes first: the wait ends there.
    fake_clock_set({2024, 3, 5, 14, 0, 0, 0});
    ts.id_start_ms = -1;
    com_send('X');
    id_timer_update();
    fake_clock_set({2024, 3, 5, 14, 0, 30, 0});
    idle_wait();
    EXPECT_LE(fake_last_wait_ms(), 30020);
}

TEST_F(MainLoop, LoadPaintsTheStatusRowAndSendsTheSelcal) {
    ProfileRecord rec;
    std::strcpy(rec.my_selcal, "ABCD");
    uint8_t bytes[kProfileSize];
    profile_to_bytes(rec, bytes);
    ASSERT_EQ(file_replace(kProfileFileName, bytes, kProfileSize), 0);
    scr_goto(20, 60);
    scr_printf("old");
    outer_loop_load();
    EXPECT_EQ(screen_text(20, 1, 7), "       ");
    EXPECT_EQ(screen_text(20, 8, 17), "24.12.1987");
    EXPECT_EQ(screen_text(20, 48, 55), "AUTO C/R");
    EXPECT_EQ(screen_text(20, 56, 80), std::string(25, ' '));
    EXPECT_EQ(screen_attr(20, 1), 16 * 2);
    EXPECT_EQ(fake_com_sent_text(), "\x1bIABCD\r\n");
}
}  // namespace
