// The mode keys and their speed dialogs: the bytes sent, the status row, the
// mode flags, and speeds from a damaged profile.
#include <cstdio>
#include <stdexcept>
#include <string>

#include "screen/screen.h"
#include "test_support.h"
#include "tu/tu.h"

namespace {

using Handler = void (*)();

constexpr int kStatus = 2;  // the built-in status colour
const std::string kEsc = "\x1b";

void press(Handler handler) {
    scr_set_color(0, ts.prof.status_color);
    handler();
}

class ModesTest : public SystemTest {
   protected:
    void SetUp() override {
        SystemTest::SetUp();
        tu_commands_fill();
        std::snprintf(ts.prof.his_selcal, sizeof ts.prof.his_selcal, "KXYZ");
        // A status row full of X shows exactly which cells a key writes.
        scr_set_color(0, kStatus);
        scr_goto(kStatusRow, 1);
        for (int col = 1; col <= 80; ++col) scr_putc('X');
    }
};

struct ModeCase {
    const char* name;
    Handler handler;
    int16_t cw_wpm;  // profile values before the key
    int16_t rtty_baud;
    std::string keys;   // answers to the dialog
    std::string sent;   // exactly what the key sends
    std::string field;  // row 20, columns 24-46: the mode field and its neighbours
    int16_t cw_wpm_after;
    int16_t rtty_baud_after;
};

std::string ext(uint8_t code) {
    return std::string(1, '\0') + char(code);
}

const ModeCase kModeCases[] = {
    {"amtor", amtor_select, 29, 45, "", kEsc + "A", "XAMTOR     RX         X", 29, 45},
    {"ascii", ascii_select, 29, 45, "", kEsc + "D", "XASCII TX/RX 110 BAUD X", 29, 45},
    // CW: the text sent is the one the dialog last set, "20" at start.
    {"cw, enter at once", cw_select, 29, 45, "\r", kEsc + "S20C" + kEsc + "C",
     "XCW           20 WPM  X", 29, 45},
    {"cw, enter at once from 5", cw_select, 5, 45, "\r", kEsc + "S20C" + kEsc + "C",
     "XCW           20 WPM  X", 5, 45},
    {"cw, one change from 29", cw_select, 29, 45, " \r", kEsc + "S30C" + kEsc + "C",
     "XCW           30 WPM  X", 30, 45},
    {"cw, one change from 4", cw_select, 4, 45, "x\r", kEsc + "S5C" + kEsc + "C",
     "XCW           5 WPM   X", 5, 45},
    {"cw, 99 wraps to 1", cw_select, 99, 45, " \r", kEsc + "S1C" + kEsc + "C",
     "XCW           1 WPM   X", 1, 45},
    {"cw, an extended key is one change", cw_select, 98, 45, ext(kKeyF1) + "\r",
     kEsc + "S99C" + kEsc + "C", "XCW           99 WPM  X", 99, 45},
    {"cw, two digits then one", cw_select, 8, 45, "  \r", kEsc + "S10C" + kEsc + "C",
     "XCW           10 WPM  X", 10, 45},
    // RTTY: every run of the dialog starts its cycle at 45.
    {"rtty, enter at once", rtty_select, 29, 57, "\r", kEsc + "B45R" + kEsc + "R",
     "XRTTY      RX 45 BAUD X", 29, 57},
    {"rtty, enter at once with 100 baud loaded", rtty_select, 29, 0, "\r",
     kEsc + "B45R" + kEsc + "R", "XRTTY      RX 100 BAUDX", 29, 0},
    {"rtty, one change", rtty_select, 29, 75, " \r", kEsc + "B45R" + kEsc + "R",
     "XRTTY      RX 45 BAUD X", 29, 45},
    {"rtty, two changes", rtty_select, 29, 45, "  \r", kEsc + "B50R" + kEsc + "R",
     "XRTTY      RX 50 BAUD X", 29, 50},
    {"rtty, three changes", rtty_select, 29, 45, "   \r", kEsc + "B57R" + kEsc + "R",
     "XRTTY      RX 57 BAUD X", 29, 57},
    {"rtty, four changes", rtty_select, 29, 45, "    \r", kEsc + "B75R" + kEsc + "R",
     "XRTTY      RX 75 BAUD X", 29, 75},
    {"rtty, five changes give 100 baud", rtty_select, 29, 45, "     \r", kEsc + "B00R" + kEsc + "R",
     "XRTTY      RX 100 BAUDX", 29, 0},
    {"rtty, six changes give 45 again", rtty_select, 29, 45, "      \r", kEsc + "B45R" + kEsc + "R",
     "XRTTY      RX 45 BAUD X", 29, 45},
    {"rtty, an extended key is one change", rtty_select, 29, 45, ext(kKeyF4) + "\r",
     kEsc + "B45R" + kEsc + "R", "XRTTY      RX 45 BAUD X", 29, 45},
};

TEST_F(ModesTest, EachModeKeySendsItsBytesAndShowsItsMode) {
    for (const ModeCase& c : kModeCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ts.prof.cw_wpm = c.cw_wpm;
        ts.prof.rtty_baud = c.rtty_baud;
        fake_keys_push(c.keys);
        press(c.handler);
        EXPECT_EQ(fake_com_sent_text(), c.sent);
        EXPECT_EQ(screen_text(kStatusRow, 24, 46), c.field);
        EXPECT_EQ(screen_attr(kStatusRow, 25), kStatus * 16);
        EXPECT_EQ(screen_attr(kStatusRow, 45), kStatus * 16);
        EXPECT_EQ(ts.prof.cw_wpm, c.cw_wpm_after);
        EXPECT_EQ(ts.prof.rtty_baud, c.rtty_baud_after);
        EXPECT_EQ(screen_text(kPromptRow), std::string(80, ' '));
        EXPECT_EQ(fake_keys_left(), 0u);
    }
}

// The speed texts outlive the dialog: the next run sends what this one set.
TEST_F(ModesTest, TheNextDialogStartsFromTheLastSpeedText) {
    fake_keys_push("     \r\r");
    press(rtty_select);
    fake_com_sent.clear();
    press(rtty_select);
    EXPECT_EQ(fake_com_sent_text(), kEsc + "B00R" + kEsc + "R");
    EXPECT_STREQ(ts.rtty_baud_text, "00");

    fake_keys_push("  \r\r");
    press(cw_select);
    fake_com_sent.clear();
    press(cw_select);
    EXPECT_EQ(fake_com_sent_text(), kEsc + "S31C" + kEsc + "C");
}

struct DialogPromptCase {
    const char* name;
    Handler dialog;
    const char* prompt;
};

const DialogPromptCase kDialogPrompts[] = {
    {"cw", cw_speed_dialog, "SPEED: SPACE=CHANGE C/R=NO CHANGE   "},
    {"rtty", rtty_baud_dialog, "BAUDRATE: SPACE=CHANGE C/R=NO CHANGE"},
};

// The dialogs write over the prompt row without blanking it first. The fake
// keyboard throws when the program waits for a key nobody queued, which
// freezes the screen as the operator sees it during the dialog.
TEST_F(ModesTest, DialogsAskOnThePromptRowWithoutBlankingIt) {
    for (const DialogPromptCase& c : kDialogPrompts) {
        SCOPED_TRACE(c.name);
        SetUp();
        scr_goto(kPromptRow, 1);
        for (int col = 1; col <= 80; ++col) scr_putc('Y');
        scr_set_color(0, kStatus);
        EXPECT_THROW(c.dialog(), std::runtime_error);
        EXPECT_EQ(screen_text(kPromptRow, 19, 56), "Y" + std::string(c.prompt) + "Y");
        EXPECT_EQ(screen_attr(kPromptRow, 20), kStatus * 16);
    }
}

// Speeds that only a damaged profile can hold still give a speed of 1-99 and
// a text of one or two digits.
TEST_F(ModesTest, DamagedCwSpeedsCountIntoRange) {
    const struct {
        int16_t wpm;
        const char* keys;
        int16_t after;
        const char* text;
    } cases[] = {
        {0, " \r", 1, "1"},   {-7, " \r", 1, "1"},  {-32768, "  \r", 2, "2"},
        {100, " \r", 1, "1"}, {150, " \r", 1, "1"}, {32767, " \r", 1, "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wpm);
        SetUp();
        ts.prof.cw_wpm = c.wpm;
        fake_keys_push(c.keys);
        press(cw_speed_dialog);
        EXPECT_EQ(ts.prof.cw_wpm, c.after);
        EXPECT_STREQ(ts.cw_wpm_text, c.text);
        EXPECT_EQ(fake_com_sent_text(), kEsc + "S" + c.text + "C");
        EXPECT_STREQ(ts.capture_name, "RCVDAUTO.TXT");  // the field after the text
    }
}

struct FlagCase {
    const char* name;
    Handler handler;
    std::string keys;
    int16_t arq_before;
    int16_t amtor, rtty, cw, ascii, arq_link;  // after the key
};

const FlagCase kFlagCases[] = {
    {"arq listen keeps a link", amtor_arq_listen, "", 1, 1, 0, 0, 0, 1},
    {"arq listen makes none", amtor_arq_listen, "", 0, 1, 0, 0, 0, 0},
    {"arq call", amtor_arq_call, "", 0, 1, 0, 0, 0, 1},
    {"amtor", amtor_select, "", 1, 1, 0, 0, 0, 0},
    {"ascii", ascii_select, "", 1, 0, 0, 0, 1, 0},
    {"rtty", rtty_select, "\r", 1, 0, 1, 0, 0, 0},
    {"cw", cw_select, "\r", 1, 0, 0, 1, 0, 0},
};

TEST_F(ModesTest, ExactlyTheKeysModeIsLeftOn) {
    for (const FlagCase& c : kFlagCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ts.mode_amtor = ts.mode_rtty = ts.mode_cw = ts.mode_ascii = 1;
        ts.prof.arq_link = c.arq_before;
        fake_keys_push(c.keys);
        press(c.handler);
        EXPECT_EQ(ts.mode_amtor, c.amtor);
        EXPECT_EQ(ts.mode_rtty, c.rtty);
        EXPECT_EQ(ts.mode_cw, c.cw);
        EXPECT_EQ(ts.mode_ascii, c.ascii);
        EXPECT_EQ(ts.prof.arq_link, c.arq_link);
    }
}

// A later mode key wipes the whole field the earlier one wrote.
TEST_F(ModesTest, AModeTextReplacesTheWholeField) {
    fake_keys_push("\r");
    press(cw_select);
    press(transmit_switch);
    press(amtor_select);
    EXPECT_EQ(screen_text(kStatusRow, 24, 46), "XAMTOR     RX         X");
}

}  // namespace
