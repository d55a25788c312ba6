// The contact keys: what each sends to the TU, byte for byte, and what it
// leaves on the status row, the prompt row and in the transmit region.
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "screen/screen.h"
#include "test_support.h"
#include "tu/tu.h"

namespace {

using Handler = void (*)();

constexpr int kStatus = 2;  // the built-in status colour

// Cuts the value to the field's size and terminates it, so a test cannot spill into the next
// profile field.
template <size_t N>
void text_set(char (&field)[N], const std::string& value) {
    std::snprintf(field, N, "%s", value.c_str());
}

// Runs a key handler as the dispatch does: black on the status colour first.
void press(Handler handler) {
    // Handlers write in the current colour, so it is set again before each of them. Tests that
    // want another colour call the handler directly.
    scr_set_color(0, ts.prof.status_color);
    handler();
}

// Types one ordinary key through the typing path.
void type_key(char ch) {
    // The typing path takes its key from this field and holds the letters back until the word is
    // closed.
    ts.cur_char = static_cast<uint8_t>(ch);
    tx_type();
}

// A station with all operator fields filled and no partner; the tests store his call and selcal
// themselves where they need them.
class ContactTest : public SystemTest {
   protected:
    void SetUp() override {
        SystemTest::SetUp();
        tu_commands_fill();
        text_set(ts.prof.my_call, "DL1ABC");
        text_set(ts.prof.my_name, "HANS");
        text_set(ts.prof.my_qth, "BERLIN");
        text_set(ts.prof.my_selcal, "DLAB");
        // A status row full of X shows exactly which cells a key writes.
        scr_set_color(0, kStatus);
        scr_goto(kStatusRow, 1);
        for (int col = 1; col <= 80; ++col) scr_putc('X');
    }
};

// One run of keys with the exact bytes and the piece of the status row it must leave. Where
// `status` has an X at an end, that cell is the untouched neighbour, so a write that is one cell
// too wide fails.
struct ContactCase {
    const char* name;
    const char* his_selcal;  // stored before the keys
    const char* his_call;
    Handler setup;                  // further preparation, or nullptr
    std::vector<Handler> before;    // run first; what they send is not checked
    std::vector<Handler> handlers;  // the keys under test, in order
    std::string keys;               // queued for the prompts
    std::string sent;               // exactly what the keys under test send
    int col;                        // where `status` is expected on row 20
    std::string status;
};

// Split after the escape, since the A would otherwise be read as one more hex digit of it.
const std::string kArqCallHead =
    "\x1b"
    "A\x01";
// Holds the two calls the break cases use, K1XYZ and DL1ABC. The EOT that follows it is added in
// the cases.
const std::string kBreakText = "BREAKING LINK NOW 73 K1XYZ DE DL1ABC SK";

// The stored selcal alone decides whether an ARQ call asks: with KXYZ and no call it sends at
// once, while a call entered without a selcal is asked for again. Receive sends the break text
// while the link flag is set, which an ARQ call does and amtor_select undoes; listening leaves it
// set. The RX text covers columns 31 to 45 and the TX text only 31 to 36, so the X cells start
// again at 46 and 37.
const ContactCase kContactCases[] = {
    {"arq listen",
     "",
     "",
     nullptr,
     {},
     {amtor_arq_listen},
     "",
     "\x1b"
     "A\x06",
     24,
     "XAMTOR ARQ RX         X"},
    {"arq call with a stored station",
     "KXYZ",
     "K1XYZ",
     nullptr,
     {},
     {amtor_arq_call},
     "",
     kArqCallHead + "KXYZ\r\n\r\nK1XYZ DE DL1ABC HANS in BERLIN",
     57,
     "XKXYZ = K1XYZ      X"},
    {"arq call asks for the station",
     "",
     "",
     nullptr,
     {},
     {amtor_arq_call},
     "W1AW\rWAAW\r",
     kArqCallHead + "WAAW\r\n\r\nW1AW DE DL1ABC HANS in BERLIN",
     57,
     "XWAAW = W1AW       X"},
    {"arq call with a selcal and no call asks nothing",
     "KXYZ",
     "",
     nullptr,
     {},
     {amtor_arq_call},
     "",
     kArqCallHead + "KXYZ\r\n\r\n DE DL1ABC HANS in BERLIN",
     57,
     "XKXYZ = " + std::string(11, ' ') + "X"},
    {"arq call with empty answers",
     "",
     "",
     nullptr,
     {},
     {amtor_arq_call},
     "\r\r",
     kArqCallHead + "\r\n\r\n DE DL1ABC HANS in BERLIN",
     58,
     " = " + std::string(15, ' ')},
    {"arq call status text",
     "KXYZ",
     "K1XYZ",
     nullptr,
     {},
     {amtor_arq_call},
     "",
     kArqCallHead + "KXYZ\r\n\r\nK1XYZ DE DL1ABC HANS in BERLIN",
     24,
     "XAMTOR ARQ TX         X"},
    {"receive after an arq call breaks the link",
     "KXYZ",
     "K1XYZ",
     nullptr,
     {amtor_arq_call},
     {tu_receive},
     "",
     kBreakText + "\x04",
     56,
     "X" + std::string(18, ' ')},
    {"a second receive breaks it again",
     "KXYZ",
     "K1XYZ",
     nullptr,
     {amtor_arq_call},
     {tu_receive, tu_receive},
     "",
     kBreakText + "\x04" + kBreakText + "\x04",
     31,
     "    RX         "},
    {"receive after amtor select sends only EOT",
     "KXYZ",
     "K1XYZ",
     nullptr,
     {amtor_arq_call, amtor_select},
     {tu_receive},
     "",
     "\x04",
     57,
     "XKXYZ = K1XYZ      X"},
    {"arq listen keeps the link of an arq call",
     "KXYZ",
     "K1XYZ",
     nullptr,
     {amtor_arq_call, amtor_arq_listen},
     {tu_receive},
     "",
     kBreakText + "\x04",
     31,
     "    RX         "},
    {"receive without a link",
     "",
     "",
     nullptr,
     {},
     {tu_receive},
     "",
     "\x04",
     30,
     "X    RX         XX"},
    {"transmit", "", "", nullptr, {}, {transmit_switch}, "", "\x02", 30, "X    TXX"},
    {"break", "", "", nullptr, {}, {break_send}, "", "\x03", 30, "X    RX         XX"},
    {"break after transmit shows receive",
     "",
     "",
     nullptr,
     {transmit_switch},
     {break_send},
     "",
     "\x03",
     30,
     "X    RX         XX"},
    {"letters shift", "", "", nullptr, {}, {letters_shift}, "", "\x7f", 1, std::string(80, 'X')},
    {"auto cr off", "", "", nullptr, {}, {auto_cr_toggle}, "", "\x1bN0", 47, "X        X"},
    {"auto cr off and on again",
     "",
     "",
     nullptr,
     {},
     {auto_cr_toggle, auto_cr_toggle},
     "",
     "\x1bN0\x1bN1",
     47,
     "XAUTO C/RX"},
    {"over", "", "", nullptr, {}, {over_send}, "", "+?", 1, std::string(80, 'X')},
    {"id both calls",
     "",
     "K1XYZ",
     nullptr,
     {},
     {tu_send_id},
     "",
     "K1XYZ DE DL1ABC ",
     1,
     std::string(80, 'X')},
    {"id with no call starts with the space",
     "",
     "",
     nullptr,
     {},
     {tu_send_id},
     "",
     " DE DL1ABC ",
     1,
     std::string(80, 'X')},
    {"cq call",
     "",
     "",
     nullptr,
     {},
     {cq_call},
     "",
     "\r\nCQCQ CQCQ CQCQ DE DL1ABC CQCQ CQCQ CQCQ DE DL1ABC \r\nHANS in BERLIN SELCAL = DLAB",
     1,
     std::string(80, 'X')},
    {"cq call with no own selcal ends in a space",
     "",
     "",
     +[] { ts.prof.my_selcal[0] = 0; },
     {},
     {cq_call},
     "",
     "\r\nCQCQ CQCQ CQCQ DE DL1ABC CQCQ CQCQ CQCQ DE DL1ABC \r\nHANS in BERLIN SELCAL = ",
     1,
     std::string(80, 'X')},
    {"cq call with empty operator fields",
     "",
     "",
     +[] {
         // An empty field adds nothing, but the fixed words and blanks around it still go out,
         // which leaves two blanks after DE and " in " with nothing on either side.
         ts.prof.my_call[0] = 0;
         ts.prof.my_name[0] = 0;
         ts.prof.my_qth[0] = 0;
     },
     {},
     {cq_call},
     "",
     "\r\nCQCQ CQCQ CQCQ DE  CQCQ CQCQ CQCQ DE  \r\n in  SELCAL = DLAB",
     1,
     std::string(80, 'X')},
    {"enter his call shows it",
     "KXYZ",
     "",
     nullptr,
     {},
     {his_call_enter},
     "G3ABC\r",
     "",
     57,
     "X" + std::string(7, ' ') + "G3ABC" + std::string(5, ' ') + "X"},
    {"his call entered, then an arq call asks again",
     "",
     "",
     nullptr,
     {},
     {his_call_enter, amtor_arq_call},
     "G3ABC\rW1AW\rWAAW\r",
     kArqCallHead + "WAAW\r\n\r\nW1AW DE DL1ABC HANS in BERLIN",
     58,
     "WAAW = W1AW       "},
    {"own selcal",
     "",
     "",
     nullptr,
     {},
     {tu_send_selcal},
     "",
     "\x1bIDLAB\r\n",
     1,
     std::string(80, 'X')},
    {"empty own selcal",
     "",
     "",
     +[] { ts.prof.my_selcal[0] = 0; },
     {},
     {tu_send_selcal},
     "",
     "\x1bI\r\n",
     1,
     std::string(80, 'X')},
};

TEST_F(ContactTest, EachKeySendsItsBytesAndMarksTheStatusRow) {
    for (const ContactCase& c : kContactCases) {
        SCOPED_TRACE(c.name);
        // Runs the fixture again for each case, which brings back the row of X and the operator
        // fields that an earlier case may have emptied.
        SetUp();
        text_set(ts.prof.his_selcal, c.his_selcal);
        text_set(ts.prof.his_call, c.his_call);
        // Has to follow SetUp(), which would fill the emptied fields again.
        if (c.setup != nullptr) c.setup();
        // One queue serves all handlers of the case, so the answers must stand in the order in
        // which the questions come.
        fake_keys_push(c.keys);
        for (Handler h : c.before) press(h);
        // Drops what the preparing keys sent; their effect on the link flag and the status row
        // remains.
        fake_com_sent.clear();
        for (Handler h : c.handlers) press(h);
        EXPECT_EQ(fake_com_sent_text(), c.sent);
        // The last column is included, hence the minus one.
        EXPECT_EQ(screen_text(kStatusRow, c.col, c.col + int(c.status.size()) - 1), c.status);
        // A key left over means a question was not asked. One question too many fails as well,
        // because the empty keyboard throws.
        EXPECT_EQ(fake_keys_left(), 0u);
    }
}

TEST_F(ContactTest, StatusRowWritesUseBlackOnTheStatusColour) {
    // Different from the built-in 2, so a colour fixed in a handler would be noticed.
    ts.prof.status_color = 3;
    text_set(ts.prof.his_selcal, "KXYZ");
    text_set(ts.prof.his_call, "K1XYZ");
    press(amtor_arq_call);
    press(transmit_switch);
    press(auto_cr_toggle);
    // The columns lie in the mode text, the TX text, the auto C/R text and, for 58 and 75, at the
    // two ends of the station field.
    EXPECT_EQ(screen_attr(kStatusRow, 25), 3 * 16);
    EXPECT_EQ(screen_attr(kStatusRow, 31), 3 * 16);
    EXPECT_EQ(screen_attr(kStatusRow, 48), 3 * 16);
    EXPECT_EQ(screen_attr(kStatusRow, 58), 3 * 16);
    EXPECT_EQ(screen_attr(kStatusRow, 75), 3 * 16);
    // The link break paints the status colour itself, whatever was current.
    scr_set_color(7, 0);
    // Called without press(), so white on black is still current when the break begins.
    tu_receive();
    EXPECT_EQ(screen_attr(kStatusRow, 31), 3 * 16);
    EXPECT_EQ(screen_attr(kStatusRow, 57), 3 * 16);
    EXPECT_EQ(screen_attr(kStatusRow, 74), 3 * 16);
}

// The flag outlives the break, which is why a second receive sends the break text again. The
// emptied selcal is what makes the next ARQ call ask, although his call is still stored.
TEST_F(ContactTest, LinkBreakEmptiesTheSelcalOnlyAndKeepsTheLinkFlag) {
    text_set(ts.prof.his_selcal, "KXYZ");
    text_set(ts.prof.his_call, "K1XYZ");
    press(amtor_arq_call);
    EXPECT_EQ(ts.prof.arq_link, 1);
    press(tu_receive);
    EXPECT_STREQ(ts.prof.his_selcal, "");
    EXPECT_STREQ(ts.prof.his_call, "K1XYZ");
    EXPECT_EQ(ts.prof.arq_link, 1);
    // With the selcal gone, the next call asks for the station again.
    fake_keys_push("G3ABC\rGABC\r");
    // Removes the bytes of the first call and the break, so that only the second call is compared.
    fake_com_sent.clear();
    press(amtor_arq_call);
    EXPECT_EQ(fake_com_sent_text(), kArqCallHead + "GABC\r\n\r\nG3ABC DE DL1ABC HANS in BERLIN");
    EXPECT_STREQ(ts.prof.his_call, "G3ABC");
}

TEST_F(ContactTest, ArqCallPromptsAskOnThePromptRowInThePromptColour) {
    // The fake keyboard throws when the program waits for a key nobody queued,
    // which freezes the screen as the operator sees it at that question.
    EXPECT_THROW(press(amtor_arq_call), std::runtime_error);
    EXPECT_EQ(screen_text(kPromptRow, 1, 19), std::string(19, ' '));
    // The question starts in column 20, and the cells to its left must be blank.
    EXPECT_EQ(screen_text(kPromptRow, 20, 40), "Enter his call.....  ");
    EXPECT_EQ(screen_attr(kPromptRow, 20), kStatus);

    SetUp();
    // Answers only the first question, so the program stops at the second.
    fake_keys_push("W1AW\r");
    EXPECT_THROW(press(amtor_arq_call), std::runtime_error);
    EXPECT_EQ(screen_text(kPromptRow, 1, 19), std::string(19, ' '));
    // Reads to the end of the row: the typed W1AW and the first question must both be gone when
    // the second one stands there.
    EXPECT_EQ(screen_text(kPromptRow, 20, 80), "Enter his selcal..." + std::string(42, ' '));
    EXPECT_EQ(screen_attr(kPromptRow, 20), kStatus);
    // The call is stored as soon as it is answered, before the selcal is known.
    EXPECT_STREQ(ts.prof.his_call, "W1AW");
}

TEST_F(ContactTest, ArqCallClearsThePromptRowAfterTheQuestions) {
    fake_keys_push("W1AW\rWAAW\r");
    press(amtor_arq_call);
    EXPECT_EQ(screen_text(kPromptRow), std::string(80, ' '));
}

TEST_F(ContactTest, EnterHisCallAsksAndClearsThePromptRow) {
    EXPECT_THROW(press(his_call_enter), std::runtime_error);
    // This question has three dots where the one of the ARQ call has five, so the two texts are
    // checked separately.
    EXPECT_EQ(screen_text(kPromptRow, 20, 40), "Enter his call...    ");
    EXPECT_EQ(screen_attr(kPromptRow, 20), kStatus);

    SetUp();
    text_set(ts.prof.his_selcal, "KXYZ");
    fake_keys_push("G3ABC\r");
    press(his_call_enter);
    EXPECT_EQ(screen_text(kPromptRow), std::string(80, ' '));
    EXPECT_STREQ(ts.prof.his_call, "G3ABC");
    // Entering a call leaves the stored selcal as it was, even though the call may now belong to
    // another station.
    EXPECT_STREQ(ts.prof.his_selcal, "KXYZ");
    // Column 65 is the first cell of the call, after the seven blanks that stand in for the selcal
    // and its equals sign.
    EXPECT_EQ(screen_attr(kStatusRow, 65), kStatus * 16);
}

// An answer far longer than its field is cut to the field; the fields around
// it keep what they held.
TEST_F(ContactTest, OverlongAnswersStayInsideTheirFields) {
    const std::string flood(200, 'A');
    text_set(ts.prof.his_selcal, "KXYZ");
    // The Enter after 200 letters must still end the line; the letters beyond the eleventh are
    // swallowed and not left for a later question.
    fake_keys_push(flood + "\r");
    press(his_call_enter);
    EXPECT_STREQ(ts.prof.his_call, "AAAAAAAAAAA");
    EXPECT_STREQ(ts.prof.his_selcal, "KXYZ");
    EXPECT_STREQ(ts.cw_wpm_text, "20");  // the field after his_call
    // Seven blanks in columns 58 to 64 and eleven letters up to 75, with the X on both sides
    // untouched.
    EXPECT_EQ(screen_text(kStatusRow, 57, 76), "X       AAAAAAAAAAAX");

    SetUp();
    fake_keys_push(flood + "\r" + std::string(200, 'B') + "\r");
    press(amtor_arq_call);
    EXPECT_STREQ(ts.prof.his_call, "AAAAAAAAAAA");
    // The selcal field takes five characters, one more than a usual selcal has.
    EXPECT_STREQ(ts.prof.his_selcal, "BBBBB");
    EXPECT_STREQ(ts.cw_wpm_text, "20");
    EXPECT_EQ(fake_com_sent_text(),
              kArqCallHead + "BBBBB\r\n\r\nAAAAAAAAAAA DE DL1ABC HANS in BERLIN");
    // The fifth selcal letter moves the call one cell to the right, so it ends in column 76 and
    // the first untouched X is in 77.
    EXPECT_EQ(screen_text(kStatusRow, 57, 77), "XBBBBB = AAAAAAAAAAAX");
}

TEST_F(ContactTest, OverMarksFollowTheTypedLettersAndTheWordStaysPending) {
    type_key('a');
    type_key('b');
    type_key('c');
    // Nothing has gone out yet, because no blank has closed the word.
    EXPECT_EQ(fake_com_sent_text(), "");
    press(over_send);
    EXPECT_EQ(screen_text(kTxTop, 1, 6), "abc+? ");
    // The marks are black on the status colour, the one press() had set.
    EXPECT_EQ(screen_attr(kTxTop, 4), kStatus * 16);
    EXPECT_EQ(screen_attr(kTxTop, 5), kStatus * 16);
    // Three letters and two marks fill columns 1 to 5, and the next character goes to column 6.
    EXPECT_EQ(ts.tx_col, 6);
    EXPECT_EQ(fake_com_sent_text(), "+?");
    type_key(' ');
    // The marks overtake the open word: the screen reads "abc+?", but the TU gets "+?" first and
    // "abc " once the blank is typed.
    EXPECT_EQ(fake_com_sent_text(), "+?abc ");
}

// A key that writes a two-letter mark into the transmit region, and that mark.
struct MarkCase {
    const char* name;
    Handler handler;
    const char* mark;
};

const MarkCase kMarkCases[] = {
    {"over", over_send, "+?"},
    {"id", tu_send_id, "ID"},
    {"cq", cq_call, "CQ"},
};

// The first half puts the two letters of a mark on either side of a line end; the second puts the
// whole mark past the end of the bottom row, where the region has to scroll.
TEST_F(ContactTest, MarksWrapAtTheLineEndAndScrollAtTheBottom) {
    for (const MarkCase& c : kMarkCases) {
        SCOPED_TRACE(c.name);
        SetUp();
        ts.tx_row = 23;
        ts.tx_col = 79;
        press(c.handler);
        EXPECT_EQ(screen_char(23, 79), uint8_t(c.mark[0]));
        // The text uses columns 1 to 79 only. The first letter takes 79, column 80 stays blank,
        // and the second letter starts row 24.
        EXPECT_EQ(screen_char(23, 80), ' ');
        EXPECT_EQ(screen_char(24, 1), uint8_t(c.mark[1]));
        EXPECT_EQ(ts.tx_row, 24);
        EXPECT_EQ(ts.tx_col, 2);

        SetUp();
        scr_set_color(7, 0);
        scr_goto(25, 1);
        // A marker on the bottom row that shows the scroll: it must move up to row 24.
        scr_putc('z');
        ts.tx_row = 25;
        // Already past the last text column, so both letters belong to the new line. They take
        // columns 1 and 2 of row 25 and leave the column at 3.
        ts.tx_col = 80;
        press(c.handler);
        EXPECT_EQ(screen_char(24, 1), 'z');
        EXPECT_EQ(screen_text(25, 1, 3), std::string(c.mark) + " ");
        EXPECT_EQ(ts.tx_row, 25);
        EXPECT_EQ(ts.tx_col, 3);
        // The scroll must stay inside the transmit region; the status row above keeps its 80 X.
        EXPECT_EQ(screen_text(kStatusRow), std::string(80, 'X'));
    }
}

// From the transmit file the marks take whatever colour is current there.
TEST_F(ContactTest, IdMarksUseTheCurrentColour) {
    scr_set_color(7, 0);
    // Called directly and not through press(), which would set the status colour first.
    tu_send_id();
    EXPECT_EQ(screen_text(kTxTop, 1, 2), "ID");
    EXPECT_EQ(screen_attr(kTxTop, 1), 7);
    EXPECT_EQ(screen_attr(kTxTop, 2), 7);
}

}  // namespace
