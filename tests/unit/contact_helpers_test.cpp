// The contact helpers: the call the receive path hears after "DE", the selcal
// a call gives, the ready answers of the questions, the legal-ID timer and
// the macro keys.
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/platform.h"
#include "records/records.h"
#include "screen/screen.h"
#include "test_support.h"
#include "tu/tu.h"

namespace {

// The array's size is deduced from the argument, so a pointer does not compile. A longer value is
// cut to N - 1 characters and still terminated.
template <size_t N>
void text_set(char (&field)[N], const std::string& value) {
    std::snprintf(field, N, "%s", value.c_str());
}

// Everything the TU sent goes through the real receive path.
void receive_all(const std::string& bytes) {
    // The bytes are queued first and then polled until the count is zero, so the loop relies on
    // rx_poll() taking bytes out of the queue.
    fake_com_receive(bytes);
    while (com_rx_count() > 0) rx_poll();
}

// A station with a complete profile. DKAB is also the selcal that DK1AB yields, so the profile
// agrees with what the selcal rule would offer.
class HelpersTest : public SystemTest {
   protected:
    // The loops over cases call this again by hand after reset_all(), so that each case starts
    // with the same operator fields.
    void SetUp() override {
        SystemTest::SetUp();
        tu_commands_fill();
        text_set(ts.prof.my_call, "DK1AB");
        text_set(ts.prof.my_name, "KARL");
        text_set(ts.prof.my_qth, "HAMBURG");
        text_set(ts.prof.my_selcal, "DKAB");
    }
};

// ---- His call from what was heard ---------------------------------------------

struct HeardCase {
    // One piece of received text and the call that must be remembered once all of it has been
    // polled.
    const char* what;
    std::string received;
    const char* call;  // remembered, "" for none
};

// A call counts when it follows DE as a word of its own, with only blanks or line ends between,
// and when a further byte has ended it. It is kept in capitals without trailing slashes. It needs
// a letter and a digit; "K1" is too short and the eleven characters of "K1XYZABCDEF" are too many.
// A later call replaces an earlier one, but the own call replaces nothing: after "DE G3PLX K" and
// "DE DK1AB K", G3PLX remains.
const HeardCase kHeardCases[] = {
    {"plain", "DE K1XYZ ", "K1XYZ"},
    {"lower case, portable", "de dl1abc/p ", "DL1ABC/P"},
    {"maritime, at a line end", "DE G3PLX/MM\r\n", "G3PLX/MM"},
    {"mixed case DE", "De w1aw ", "W1AW"},
    {"several spaces", "DE   K1XYZ ", "K1XYZ"},
    {"DE at a line end", "CQ DE\r\nK1XYZ K", "K1XYZ"},
    {"ended by punctuation", "DE K1XYZ.", "K1XYZ"},
    {"a trailing slash", "DE K1ABC/ ", "K1ABC"},
    {"trailing slashes at a line end", "DE K1ABC//\r\n", "K1ABC"},
    {"a slash alone", "DE / ", ""},
    {"DE DE", "DE DE K1XYZ ", "K1XYZ"},
    {"the last of two", "DE K1XYZ DE G3PLX +?", "G3PLX"},
    {"DE inside a word", "CODE K1XYZ ", ""},
    {"DE with a suffix", "DEK1XYZ ", ""},
    {"a report, not a call", "DE 599 ", ""},
    {"no digit", "DE HANS ", ""},
    {"too short", "DE K1 ", ""},
    {"too long", "DE K1XYZABCDEF ", ""},
    {"punctuation between", "DE, K1XYZ ", ""},
    {"not ended yet", "DE K1XYZ", ""},
    {"the own call", "K1XYZ DE DK1AB K", ""},
    {"the own call in lower case", "de dk1ab ", ""},
    {"the TU's echo of a CQ", "\r\nCQCQ CQCQ CQCQ DE DK1AB CQCQ CQCQ CQCQ DE DK1AB \r\nKARL", ""},
    {"the own call leaves the one heard", "DE G3PLX K\r\nG3PLX DE DK1AB K", "G3PLX"},
    {"split by a line end", "DE K\r\n1XYZ ", ""},
};

TEST_F(HelpersTest, TheCallAfterDeIsRememberedUnlessItIsOurs) {
    for (const HeardCase& c : kHeardCases) {
        reset_all();
        // The own call has to be in the profile before the bytes arrive, because the rows that
        // expect DK1AB to be ignored depend on it.
        SetUp();
        receive_all(c.received);
        EXPECT_STREQ(ts.heard.call, c.call) << c.what;
    }
}

// The watch reads the bytes, not the screen: a call that the receive region
// wraps over two rows is one call.
TEST_F(HelpersTest, ACallWrappedAcrossTwoRowsIsHeardWhole) {
    // The 74 letters and a blank fill columns 1 to 75, so "DE K" takes 76 to 79 and the rest of
    // the call starts the next row: the receive region wraps after column 79.
    receive_all(std::string(74, 'A') + " DE K1XYZ ");
    EXPECT_EQ(screen_text(1, 76, 79), "DE K");
    EXPECT_EQ(screen_text(2, 1, 4), "1XYZ");
    EXPECT_STREQ(ts.heard.call, "K1XYZ");
}

// In AMTOR mode the bell and apostrophe exchange leaves the call alone.
TEST_F(HelpersTest, AmtorExchangedBytesEndAWord) {
    ts.mode_amtor = 1;
    // The apostrophe is the only byte after the call. Whichever of the two exchanged codes the
    // watch sees, it must end the word.
    receive_all("DE K1XYZ\x27");
    EXPECT_STREQ(ts.heard.call, "K1XYZ");
}

// ---- A selcal from a call -------------------------------------------------------

struct SelcalCase {
    // A call as typed or heard, and the four letters it gives.
    const char* call;
    const char* selcal;  // "" for none
};

// Digits are dropped and the first letter is joined to the last three: OH2BH has the letters O, H,
// B, H and gives OHBH, DL1ABC gives D and ABC. With fewer than four letters there is no selcal, as
// for W1AW with its W, A, W. Of a call with slashes the station's own part counts, whether the
// addition stands before it (VK2/G3PLX) or after it (G3PLX/MM). Small letters come out as
// capitals.
const SelcalCase kSelcalCases[] = {
    {"K1XYZ", "KXYZ"},
    {"DL1ABC", "DABC"},
    {"G3PLX/MM", "GPLX"},
    {"dl1abc/p", "DABC"},
    {"DL/K1XYZ", "KXYZ"},
    {"VK2/G3PLX", "GPLX"},
    {"PA3ABC", "PABC"},
    {"4X4XYZ", "XXYZ"},
    {"OH2BH", "OHBH"},
    {"W1AW", ""},
    {"K1AB", ""},
    {"9A1AA", ""},
    {"", ""},
    {"/P", ""},
    {"G3PLX/", "GPLX"},
    {"DK1AB", "DKAB"},
};

TEST(Selcal, FirstLetterAndLastThreeOfTheCall) {
    for (const SelcalCase& c : kSelcalCases) {
        // Filled beforehand, so the rows without a selcal also prove that the output is emptied
        // when the function returns false.
        char out[5] = "zzzz";
        EXPECT_EQ(selcal_of_call(c.call, out), c.selcal[0] != '\0') << c.call;
        EXPECT_STREQ(out, c.selcal) << c.call;
    }
}

// ---- Ready answers ------------------------------------------------------------

struct OfferCase {
    // The offered text, the keys the operator presses and the line that results.
    const char* what;
    const char* offer;
    std::string keys;
    const char* answer;
};

// The first key decides. Enter takes the offer, Backspace starts editing it, a printable character
// drops it and begins a new line, and extended or control keys change nothing. In "G4\b3" the G
// has already replaced the offer, so Backspace removes only the 4 and the answer is G3. The
// extended key needs an explicit length of 3, since its leading NUL would otherwise end the
// string.
const OfferCase kOfferCases[] = {
    {"Enter takes it", "K1XYZ", "\r", "K1XYZ"},
    {"Backspace edits it", "K1XYZ", "\bA\r", "K1XYA"},
    {"Backspace twice", "K1XYZ", "\b\b\r", "K1X"},
    {"another character replaces it", "K1XYZ", "G3PLX\r", "G3PLX"},
    {"a replacement is edited as typed", "K1XYZ", "G4\b3\r", "G3"},
    {"extended keys leave it standing", "K1XYZ", std::string("\0\x48\r", 3), "K1XYZ"},
    {"control keys leave it standing", "K1XYZ", "\x01\r", "K1XYZ"},
    {"a space replaces it", "K1XYZ", " \b\r", ""},
    {"no offer: a plain line", "", "AB\r", "AB"},
    {"no offer: Enter gives an empty line", "", "\r", ""},
    {"an offer longer than the field is cut", "ABCDEFGHIJ", "\r", "ABCDE"},
};

TEST_F(HelpersTest, ReadyAnswerIsTakenEditedOrReplaced) {
    for (const OfferCase& c : kOfferCases) {
        reset_all();
        prompt_clear();  // the row in its colour, 2 on black
        scr_goto(kPromptRow, 30);
        fake_keys_push(c.keys);
        // Room for five characters and the terminator, which is what cuts ABCDEFGHIJ to ABCDE.
        char buf[6] = "?????";
        con_read_line_offer(buf, sizeof buf, c.offer);
        EXPECT_STREQ(buf, c.answer) << c.what;
        // Each row's keys end with the Enter that finishes the line, so a key left over means the
        // read stopped too early.
        EXPECT_EQ(fake_keys_left(), 0u) << c.what;
        // What stays on the row is the answer, in the row's own colours.
        const std::string shown = screen_text(kPromptRow, 30, 34);
        // Padding the answer to five cells catches remains of a longer offer: after two Backspaces
        // the row must read "K1X" and two blanks.
        EXPECT_EQ(shown, (std::string(c.answer) + "     ").substr(0, 5)) << c.what;
        for (int col = 30; col < 35; ++col) EXPECT_EQ(screen_attr(kPromptRow, col), 2) << c.what;
    }
}

// While no key has come, the offer stands at the cursor in reverse: black on
// the row's colour. (The test keyboard ends the wait when it runs dry.)
TEST_F(HelpersTest, TheOfferStandsInReverseUntilAKey) {
    prompt_clear();
    scr_goto(kPromptRow, 30);
    char buf[12];
    // No key is queued, so the exception leaves the screen as it stands while the question waits.
    EXPECT_THROW(con_read_line_offer(buf, sizeof buf, "K1XYZ"), std::runtime_error);
    EXPECT_EQ(screen_text(kPromptRow, 30, 35), "K1XYZ ");
    for (int col = 30; col < 35; ++col) EXPECT_EQ(screen_attr(kPromptRow, col), 0x20) << col;
    EXPECT_EQ(screen_attr(kPromptRow, 35), 2);
    // The cursor waits behind the last offered character, where a Backspace would begin to edit.
    EXPECT_EQ(cursor_col(), 35);
}

// ---- The questions that offer ---------------------------------------------------

TEST_F(HelpersTest, AltF8OffersTheCallHeard) {
    receive_all("DE G3PLX K ");
    // Enter alone must be enough, since the heard call is the offer.
    fake_keys_push("\r");
    scr_set_color(0, ts.prof.status_color);
    his_call_enter();
    EXPECT_STREQ(ts.prof.his_call, "G3PLX");
    EXPECT_EQ(screen_text(kStatusRow, 65, 69), "G3PLX");
    EXPECT_TRUE(fake_com_sent.empty());
}

TEST_F(HelpersTest, AltF8WithNothingHeardReadsAPlainLine) {
    receive_all("DE 599 ");
    fake_keys_push("\r");
    // The stored call is not offered in place of a heard one: Enter on the plain line replaces
    // OLD1 with an empty call.
    text_set(ts.prof.his_call, "OLD1");
    his_call_enter();
    EXPECT_STREQ(ts.prof.his_call, "");
}

// What was heard, the answers to the two questions, and the call and selcal that must be stored
// and sent.
struct ArqOfferCase {
    const char* what;
    std::string received;
    std::string keys;
    const char* his_call;
    const char* his_selcal;
};

// The second offer is worked out from the call as answered, not as heard: editing K1XYZ to K1XYA
// changes the offered selcal to KXYA. W1AW has too few letters for a selcal, so its second answer
// has to be typed out.
const ArqOfferCase kArqOfferCases[] = {
    {"both taken", "DE K1XYZ ", "\r\r", "K1XYZ", "KXYZ"},
    {"call replaced, its selcal taken", "DE K1XYZ ", "G3PLX\r\r", "G3PLX", "GPLX"},
    {"call edited", "DE K1XYZ ", "\bA\r\r", "K1XYA", "KXYA"},
    {"selcal replaced", "DE K1XYZ ", "\rABCD\r", "K1XYZ", "ABCD"},
    {"a call without a selcal", "DE W1AW ", "\rWXYZ\r", "W1AW", "WXYZ"},
    {"nothing heard", "", "OH2BH\r\r", "OH2BH", "OHBH"},
};

TEST_F(HelpersTest, AltF2OffersTheCallHeardAndItsSelcal) {
    for (const ArqOfferCase& c : kArqOfferCases) {
        reset_all();
        SetUp();
        receive_all(c.received);
        fake_keys_push(c.keys);
        amtor_arq_call();
        EXPECT_STREQ(ts.prof.his_call, c.his_call) << c.what;
        EXPECT_STREQ(ts.prof.his_selcal, c.his_selcal) << c.what;
        // The escape and the A are separate literals because a hex escape takes in all hex digits
        // that follow, and A is one.
        const std::string expect =
            "\x1b"
            "A\x01" +
            std::string(c.his_selcal) + "\r\n\r\n" + c.his_call + " DE DK1AB KARL in HAMBURG";
        EXPECT_EQ(fake_com_sent_text(), expect) << c.what;
    }
}

TEST_F(HelpersTest, ProfileEntryOffersTheSelcalOfTheCallItHolds) {
    // Selcal taken, then call, QTH, name, no colours.
    fake_keys_push("\rDK1AB\rHAMBURG\rKARL\rN");
    // The fixture has filled in a selcal. It is emptied so that the one stored afterwards can only
    // come from the offer made for DK1AB.
    text_set(ts.prof.my_selcal, "");
    profile_entry();
    EXPECT_STREQ(ts.prof.my_selcal, "DKAB");
    // Finishing the entry also sends the new selcal to the TU.
    EXPECT_EQ(fake_com_sent_text(), "\x1bIDKAB\r\n");
}

TEST_F(HelpersTest, ProfileEntryWithoutACallOffersNothing) {
    // The selcal is asked before the call, so the DK1AB typed as the second answer comes too late
    // to give an offer, and the first Enter leaves the selcal empty.
    text_set(ts.prof.my_call, "");
    text_set(ts.prof.my_selcal, "");
    fake_keys_push("\rDK1AB\rHAMBURG\rKARL\rN");
    profile_entry();
    EXPECT_STREQ(ts.prof.my_selcal, "");
}

// ---- The legal-ID timer -----------------------------------------------------

HostTime at(int minute, int second = 0) {
    // Times within one fixed hour, so the minute argument must stay below 60 and the differences
    // are plain minutes.
    return HostTime{2024, 3, 5, 12, minute, second, 0};
}

// Drives the timer by moving the fake clock and calling its update by hand; nothing advances
// between those steps.
class IdTimerTest : public HelpersTest {
   protected:
    void SetUp() override {
        HelpersTest::SetUp();
        fake_clock_set(at(0));
        scr_set_color(0, ts.prof.status_color);
        scr_goto(kStatusRow, 1);
        // Eighty blanks over the whole row, so that an undrawn field reads as four spaces.
        scr_printf("%80s", "");
    }
    std::string field() { return screen_text(kStatusRow, 77, 80); }
    // Follows each key with a timer update. A word goes out only when a blank or a line end closes
    // it, so the texts that are to start or clear the count end in one.
    void type(const std::string& text) {
        for (char ch : text) {
            ts.cur_char = static_cast<uint8_t>(ch);
            tx_type();
            id_timer_update();
        }
    }
};

// The word goes out at 12:00:00. At 0:59 no whole minute has passed and the field is blank, at
// 9:30 it shows 9, and at 10:00 the interval in force is reached.
TEST_F(IdTimerTest, CountsWholeMinutesFromTheFirstSendThenBlinksOnceDue) {
    type("HELLO ");
    struct Step {
        int minute, second;
        const char* field;
    };
    const Step steps[] = {
        {0, 59, "    "}, {1, 0, "ID 1"}, {9, 30, "ID 9"}, {10, 0, "ID!!"}, {25, 0, "ID!!"},
    };
    for (const Step& s : steps) {
        fake_clock_set(at(s.minute, s.second));
        id_timer_update();
        EXPECT_EQ(field(), s.field) << s.minute << ":" << s.second;
    }
    // The updates at 10:00 and 25:00 both find the ID due, yet the bell rings only once.
    EXPECT_EQ(fake_bell_count(), 1);
    // The high bit makes the cell blink; the colour below it is black on the status colour. Column
    // 76, just left of the field, must not blink.
    EXPECT_EQ(screen_attr(kStatusRow, 77), 0x80 | (ts.prof.status_color << 4));
    EXPECT_EQ(screen_attr(kStatusRow, 76), ts.prof.status_color << 4);
}

TEST_F(IdTimerTest, NothingSentNothingCounted) {
    fake_clock_set(at(30));
    id_timer_update();
    EXPECT_EQ(field(), "    ");
    // -1 means that there is no coming change to wake up for.
    EXPECT_EQ(id_timer_wait_ms(), -1);
}

TEST_F(IdTimerTest, TheSelcalOfAProfileLoadDoesNotCount) {
    // Bytes do go to the TU here, but the command that sets the selcal must not start the count.
    tu_send_selcal();
    fake_clock_set(at(5));
    id_timer_update();
    EXPECT_EQ(field(), "    ");
}

TEST_F(IdTimerTest, WaitsOnlyForTheNextMinute) {
    type("HELLO ");
    fake_clock_set(at(0, 20));
    // From 0:20 the field next changes at 1:00, 40 seconds away. The margin of 100 ms allows for
    // rounding.
    EXPECT_NEAR(id_timer_wait_ms(), 40000, 100);
    fake_clock_set(at(9, 59));
    id_timer_update();
    EXPECT_NEAR(id_timer_wait_ms(), 1000, 100);
    fake_clock_set(at(10, 0));
    id_timer_update();
    EXPECT_EQ(id_timer_wait_ms(), -1);  // "ID!!" does not change any more
}

using Sender = void (*)();
void send_f10() {
    tu_send_id();
}
void send_cq() {
    cq_call();
}
void send_arq_call() {
    // With a selcal stored the call asks nothing; otherwise it would wait for keys that are not
    // queued.
    text_set(ts.prof.his_selcal, "KXYZ");
    amtor_arq_call();
}
void send_break() {
    // Only with the link flag set does this key send the break text, which holds the own call.
    // Without it just an EOT goes out.
    ts.prof.arq_link = 1;
    tu_receive();
}
void send_typed_call() {
    // Small letters count as the own call too, and the blank closes the word so that it is sent.
    for (char ch : std::string("dk1ab ")) {
        ts.cur_char = static_cast<uint8_t>(ch);
        tx_type();
    }
}
void send_file_id() {
    write_bytes("MACRO1.TXT", "~I");
    ts.cur_char = kKeyShiftF1;
    macro_send();
}

// Each way starts from a running count of 3 minutes. After the own call the field must stay blank
// at 12:08 with nothing more sent; a word sent then counts from 12:08, so 12:09:30 shows 1 and not
// 9.
TEST_F(IdTimerTest, EveryWayOfSendingTheOwnCallClearsTheField) {
    struct Way {
        const char* what;
        Sender send;
    };
    const Way ways[] = {
        {"F10", send_f10},
        {"Alt-F10", send_cq},
        {"Alt-F2", send_arq_call},
        {"F7 breaking", send_break},
        {"typed word", send_typed_call},
        {"~I", send_file_id},
    };
    for (const Way& w : ways) {
        reset_all();
        SetUp();
        type("HELLO ");
        fake_clock_set(at(3));
        id_timer_update();
        ASSERT_EQ(field(), "ID 3") << w.what;
        w.send();
        id_timer_update();
        EXPECT_EQ(field(), "    ") << w.what;
        fake_clock_set(at(8));
        id_timer_update();
        EXPECT_EQ(field(), "    ") << w.what << ": nothing sent since";
        // The next word starts a new count.
        type("AGAIN ");
        fake_clock_set(at(9, 30));
        id_timer_update();
        EXPECT_EQ(field(), "ID 1") << w.what;
    }
}

// DK1ABC begins with the own call but is another word, so the count runs on to 2. Only DK1AB as a
// whole word, here closed by a return, clears the field.
TEST_F(IdTimerTest, AWordThatOnlyHoldsTheCallClears) {
    type("DK1ABC ");
    fake_clock_set(at(2));
    id_timer_update();
    EXPECT_EQ(field(), "ID 2");
    type("DK1AB\r");
    EXPECT_EQ(field(), "    ");
}

TEST_F(IdTimerTest, OffWithZeroMinutes) {
    // Zero switches the timer off altogether: no field, no bell and no wake-up.
    ts.id_minutes = 0;
    type("HELLO ");
    fake_clock_set(at(30));
    id_timer_update();
    EXPECT_EQ(field(), "    ");
    EXPECT_EQ(fake_bell_count(), 0);
    EXPECT_EQ(id_timer_wait_ms(), -1);
}

TEST_F(IdTimerTest, OtherIntervalsAndTwoDigitMinutes) {
    ts.id_minutes = 60;
    type("HELLO ");
    fake_clock_set(at(42));
    id_timer_update();
    // A two-digit count takes the cell that is blank for a single digit.
    EXPECT_EQ(field(), "ID42");
    ts.id_minutes = 1;
    reset_all();
    SetUp();
    ts.id_minutes = 1;
    type("HELLO ");
    // With an interval of one minute the first whole minute is already the due one, so "ID!!"
    // appears without an "ID 1" before it.
    fake_clock_set(at(1));
    id_timer_update();
    EXPECT_EQ(field(), "ID!!");
}

// The field leaves the cursor and the colour where the program had them.
TEST_F(IdTimerTest, DrawingKeepsTheCursorAndTheColour) {
    type("HELLO ");
    fake_clock_set(at(4));
    // A colour and a place unlike the field's own, so a missing restore shows in the checks below.
    scr_set_color(3, 0);
    scr_goto(23, 7);
    id_timer_update();
    EXPECT_EQ(field(), "ID 4");
    EXPECT_EQ(cursor_row(), 23);
    EXPECT_EQ(cursor_col(), 7);
    EXPECT_EQ(scr_attr, 3);
}

// ---- Macro keys ----------------------------------------------------------------

TEST_F(HelpersTest, EachMacroKeySendsItsFileAsF6Would) {
    // The loop relies on the ten shifted function keys having consecutive codes, the first of them
    // for MACRO1.TXT.
    for (int n = 1; n <= 10; ++n) {
        reset_all();
        SetUp();
        const std::string name = "MACRO" + std::to_string(n) + ".TXT";
        write_bytes(name.c_str(), "M" + std::to_string(n) + " ~I");
        text_set(ts.prof.his_call, "K1XYZ");
        // The macro goes through the file sending of F6, whose own file name must be the same
        // afterwards.
        std::strcpy(ts.txfile_name, "TRANSMIT.TXT");
        fake_keys_push_ext(static_cast<uint8_t>(kKeyShiftF1 + n - 1));
        inner_loop_turn();
        EXPECT_EQ(fake_com_sent_text(), "M" + std::to_string(n) + " K1XYZ DE DK1AB ") << name;
        EXPECT_STREQ(ts.txfile_name, "TRANSMIT.TXT") << "F6's name is kept";
    }
}

TEST_F(HelpersTest, AMissingMacroFileSaysSoAndNamesIt) {
    for (int n : {5, 10}) {
        fake_keys_push_ext(static_cast<uint8_t>(kKeyShiftF1 + n - 1));
        inner_loop_turn();
        const std::string message = "File not found: MACRO" + std::to_string(n) + ".TXT";
        // The message begins in column 20, so its last cell is 19 plus its length.
        EXPECT_EQ(screen_text(kPromptRow, 20, 19 + static_cast<int>(message.size())), message);
        EXPECT_TRUE(fake_com_sent.empty());
    }
}

TEST_F(HelpersTest, AKeyStopsAMacroAsItStopsF6) {
    write_bytes("MACRO2.TXT", "ONE TWO THREE ");
    fake_keys_push_ext(kKeyShiftF1 + 1);
    // The key turns up only after six polls of the keyboard, when sending has already begun;
    // queued at once it would not test a stop in the middle.
    fake_keys_push_after_polls(6, "x");
    inner_loop_turn();
    const std::string sent = fake_com_sent_text();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back(), '\x18');
    // The closing 0x18 alone could also follow a complete text. Being shorter than text and 0x18
    // together proves that part of the file was left out.
    EXPECT_LT(sent.size(), std::string("ONE TWO THREE \x18").size());
}

}  // namespace
