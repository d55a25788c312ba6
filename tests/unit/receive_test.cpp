// The receive path: what the receive region shows for each byte, and what the
// printer and capture file get.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include "platform/platform.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "test_support.h"

namespace {
// receive() queues bytes on the fake port and polls until none wait, so the checks see the screen,
// cursor and files as they are after the last byte. The loop ends only because rx_poll() takes
// waiting bytes off the queue.
class Receive : public SystemTest {
   protected:
    void receive(const std::string& bytes) {
        fake_com_receive(bytes);
        while (com_rx_count() > 0) rx_poll();
    }
};

// The clock is drawn at 9:05 and the time then moved to 10:30. A poll with an empty queue leaves
// the old display but still resets rx_eol and the colour; the poll that takes a byte redraws the
// clock.
TEST_F(Receive, NothingWaitingOnlySetsTheColour) {
    clock_show();
    fake_clock_set({1987, 12, 24, 10, 30, 0, 0});
    ts.prof.rx_eol = 1;
    rx_poll();
    EXPECT_EQ(ts.prof.rx_eol, 0);
    EXPECT_EQ(scr_attr, ts.prof.rx_color);
    EXPECT_EQ(screen_text(20, 2, 6), "0905Z");  // the clock stands still
    receive("x");
    EXPECT_EQ(screen_text(20, 2, 6), "1030Z");
}

// A line is full after column 79. The CR LF that follows ends that same line, so b lands in row 2
// with no blank row between.
TEST_F(Receive, CrLfStartsTheNextLineOnce) {
    receive(std::string(79, 'a') + "\r\nb");
    EXPECT_EQ(screen_char(1, 79), 'a');
    EXPECT_EQ(screen_char(2, 1), 'b');
    EXPECT_EQ(screen_char(3, 1), ' ');
}

// Without the CR, the line feed counts in addition to the full line's own move: row 1 to 2, then 2
// to 3.
TEST_F(Receive, LineFeedAfterAFullLineMovesTwoRows) {
    receive(std::string(79, 'a') + "\nb");
    EXPECT_EQ(screen_char(2, 1), ' ');
    EXPECT_EQ(screen_char(3, 1), 'b');
}

TEST_F(Receive, CarriageReturnAloneOverwritesTheLine) {
    receive("hello\rJ");
    EXPECT_EQ(screen_text(1, 1, 5), "Jello");
}

TEST_F(Receive, LowControlCodesAreNeitherShownNorMoveTheCursor) {
    // The length of 9 is explicit because the text holds a NUL, and the literal is split because
    // "\x06b" would be read as one hex escape.
    receive(
        std::string("a\x00\x01\x02\x03\x04\x05\x06"
                    "b",
                    9));
    EXPECT_EQ(screen_text(1, 1, 3), "ab ");
}

TEST_F(Receive, OtherControlCodesShowAsGlyphs) {
    const std::string codes = "\x07\x08\x09\x0c\x1b\x7f";
    receive(codes);
    EXPECT_EQ(screen_text(1, 1, 6), codes);
    // Six codes fill columns 1 to 6, so the next byte goes to column 7.
    EXPECT_EQ(ts.rx_col, 7);
    EXPECT_EQ(fake_bell_count(), 0);  // outside AMTOR, 7 rings nothing
}

TEST_F(Receive, ReceiveRegionScrollsOnlyItsRows) {
    scr_goto(20, 60);
    scr_printf("status");
    std::string text;
    // The region is 18 rows high. The line ends after line18 and line19 each scroll it once, so
    // line3 is on top, line19 in row 17 and row 18 blank.
    for (int i = 1; i <= 19; ++i) text += "line" + std::to_string(i) + "\r\n";
    receive(text);
    EXPECT_EQ(screen_text(1, 1, 5), "line3");
    EXPECT_EQ(screen_text(17, 1, 6), "line19");
    EXPECT_EQ(screen_text(18), std::string(80, ' '));
    EXPECT_EQ(screen_attr(18, 1), ts.prof.rx_color);
    EXPECT_EQ(screen_text(19), std::string(80, ' '));
    EXPECT_EQ(screen_text(20, 60, 65), "status");
}

// The two codes change places on the screen, and the pair rings the bell once.
TEST_F(Receive, AmtorExchangesBellAndApostrophe) {
    ts.mode_amtor = 1;
    receive("'\x07");
    EXPECT_EQ(screen_char(1, 1), 7);
    EXPECT_EQ(screen_char(1, 2), '\'');
    EXPECT_EQ(fake_bell_count(), 1);
}

TEST_F(Receive, PrinterAndCaptureGetEveryByteWithTheAmtorExchange) {
    close(open("cap.txt", O_CREAT | O_WRONLY, 0644));
    close(open("lp.txt", O_CREAT | O_WRONLY, 0644));
    ts.prof.capture_fd = file_open("cap.txt", kOpenReadWrite);
    ts.prof.printer_fd = file_open("lp.txt", kOpenReadWrite);
    ts.prof.capture_on = 1;
    ts.prof.printer_on = 1;
    ts.mode_amtor = 1;
    // Code 1, which the screen does not show, still reaches both files. The length of 6 is the
    // whole text.
    receive(std::string("a\r\n\x01'\x07", 6));
    const std::string want("a\r\n\x01\x07'", 6);
    EXPECT_EQ(file_bytes("cap.txt"), want);
    EXPECT_EQ(file_bytes("lp.txt"), want);
}

TEST_F(Receive, InsMovesDownAndCapturesALineFeed) {
    receive("ab");
    ins_key();
    EXPECT_EQ(ts.rx_row, 2);
    // Ins keeps the column: after "ab" it is 3 in row 1 and still 3 in row 2.
    EXPECT_EQ(ts.rx_col, 3);
    EXPECT_EQ(ts.cur_char, 'b');

    close(open("cap.txt", O_CREAT | O_WRONLY, 0644));
    ts.prof.capture_fd = file_open("cap.txt", kOpenReadWrite);
    ts.prof.capture_on = 1;
    ins_key();
    // With capture on, the line feed written to the file also replaces the last character.
    EXPECT_EQ(ts.cur_char, 10);
    EXPECT_EQ(file_bytes("cap.txt"), "\n");
}

TEST_F(Receive, InsAtTheBottomScrollsTheRegion) {
    receive("top");
    // The row is set straight to the region's last one, so Ins has to scroll instead of moving
    // down.
    ts.rx_row = 18;
    ins_key();
    EXPECT_EQ(ts.rx_row, 18);
    EXPECT_EQ(screen_text(1, 1, 3), "   ");
}
}  // namespace
