// Printer echo switch (F3) and the capture file (F5): the dialog, and what the
// capture file receives.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/platform.h"
#include "records/records.h"
#include "screen/screen.h"
#include "test_support.h"

namespace {

// Runs F5 as the dispatch does, with the answers to its two questions.
void press_f5(const std::string& name_answer, char delete_answer) {
    fake_keys_push(name_answer + "\r" + std::string(1, delete_answer));
    scr_set_color(0, ts.prof.status_color);
    capture_dialog();
}

// Makes the bytes arrive and runs the receive path once for each.
void receive(const std::string& bytes) {
    fake_com_receive(bytes);
    for (size_t i = 0; i < bytes.size(); ++i) rx_poll();
}

using CaptureTest = SystemTest;

TEST_F(CaptureTest, F3SwitchesPrinterEchoAndItsMark) {
    scr_set_color(0, ts.prof.status_color);
    printer_toggle();
    EXPECT_EQ(ts.prof.printer_on, 1);
    EXPECT_EQ(screen_text(kStatusRow, 19, 23), "PRINT");
    EXPECT_EQ(screen_attr(kStatusRow, 19), ts.prof.status_color * 16);
    printer_toggle();
    EXPECT_EQ(ts.prof.printer_on, 0);
    EXPECT_EQ(screen_text(kStatusRow, 19, 23), "     ");
}

TEST_F(CaptureTest, EnterAndYesStartAnEmptyCaptureOfEveryByte) {
    write_bytes("RCVDAUTO.TXT", "OLD TEXT");
    press_f5("", 'Y');
    EXPECT_EQ(ts.prof.capture_on, 1);
    EXPECT_STREQ(ts.capture_name, "RCVDAUTO.TXT");
    EXPECT_EQ(file_bytes("RCVDAUTO.TXT"), "");
    EXPECT_EQ(screen_text(kPromptRow), std::string(80, ' '));

    const std::string all_bytes = [] {
        std::string s;
        for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
        return s;
    }();
    receive(all_bytes);
    EXPECT_EQ(file_bytes("RCVDAUTO.TXT"), all_bytes);

    // In AMTOR mode the file gets the exchanged bell and apostrophe codes.
    ts.mode_amtor = 1;
    receive(
        "A\x27"
        "B\x07\r\n");
    EXPECT_EQ(file_bytes("RCVDAUTO.TXT"), all_bytes +
                                              "A\x07"
                                              "B\x27\r\n");

    ins_key();
    EXPECT_EQ(file_bytes("RCVDAUTO.TXT"), all_bytes +
                                              "A\x07"
                                              "B\x27\r\n\n");
}

TEST_F(CaptureTest, AnswerOtherThanYesAppendsToTheOldText) {
    for (char answer : {'N', 'y'}) {
        reset_all();
        write_bytes("RCVDAUTO.TXT", "OLD ");
        press_f5("", answer);
        EXPECT_EQ(ts.prof.capture_on, 1);
        receive("NEW");
        EXPECT_EQ(file_bytes("RCVDAUTO.TXT"), "OLD NEW") << answer;
    }
}

TEST_F(CaptureTest, NewNameWithoutTheFileGivesFileNotFound) {
    press_f5("QSO.TXT", 'N');
    EXPECT_EQ(ts.prof.capture_on, 0);
    EXPECT_STREQ(ts.capture_name, "QSO.TXT");
    EXPECT_EQ(screen_text(kPromptRow, 20, 33), "File not found");
    EXPECT_EQ(screen_text(kPromptRow, 1, 19), std::string(19, ' '));
    EXPECT_FALSE(std::filesystem::exists("QSO.TXT"));
    receive("XYZ");
    ins_key();
    EXPECT_FALSE(std::filesystem::exists("QSO.TXT"));

    // The name stays for the next F5; Enter keeps it.
    press_f5("", 'Y');
    EXPECT_EQ(ts.prof.capture_on, 1);
    receive("OK");
    EXPECT_EQ(file_bytes("QSO.TXT"), "OK");
}

TEST_F(CaptureTest, NameIsTheFirst13CharactersOfTheAnswer) {
    press_f5("ABCDEFGHIJKLMNOPQRS", 'Y');
    EXPECT_STREQ(ts.capture_name, "ABCDEFGHIJKLM");
    EXPECT_TRUE(std::filesystem::exists("ABCDEFGHIJKLM"));
    EXPECT_EQ(ts.prof.capture_on, 1);
    // A shorter name typed over the longer one is the whole new name.
    press_f5("B.TXT", 'Y');
    EXPECT_STREQ(ts.capture_name, "B.TXT");
}

TEST_F(CaptureTest, F5WhileCapturingClosesTheOldFileFirst) {
    press_f5("A.TXT", 'Y');
    const int first = ts.prof.capture_fd;
    receive("1");
    press_f5("C.TXT", 'Y');
    receive("2");
    EXPECT_EQ(file_bytes("A.TXT"), "1");
    EXPECT_EQ(file_bytes("C.TXT"), "2");

    // When the new open fails, capture stops and no file stays open.
    const int second = ts.prof.capture_fd;
    press_f5("MISSING.TXT", 'N');
    EXPECT_EQ(ts.prof.capture_on, 0);
    EXPECT_FALSE(file_is_open(first));
    EXPECT_FALSE(file_is_open(second));
    receive("3");
    EXPECT_EQ(file_bytes("C.TXT"), "2");
}

// A FIFO whose reader has stopped reading, with room for at least 4096
// bytes; the test's end of it, open for reading.
class StalledFifo : public CaptureTest {
   protected:
    void TearDown() override {
        if (reader_ >= 0) close(reader_);
        platform_set_printer("/dev/usb/lp0", false);
    }
    void make(const char* name) {
        ASSERT_EQ(mkfifo(name, 0644), 0);
        reader_ = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader_, 0);
        room_ = fcntl(reader_, F_SETPIPE_SZ, 4096);
        ASSERT_GE(room_, 4096);
    }
    // Fills the FIFO with received bytes, a ring's worth at a time.
    void receive_room() {
        for (int left = room_; left > 0; left -= 1000)
            receive(std::string(std::min(left, 1000), 'a'));
    }
    std::string message_cells() { return screen_text(kPromptRow, 20, 52); }
    // Fills the FIFO, then one byte more is lost and told, and the next one
    // lost without a word.
    void lose_and_tell(const std::string& message) {
        const std::string none(33, ' ');
        receive_room();
        EXPECT_EQ(message_cells(), none);
        receive("b");
        EXPECT_EQ(message_cells(), message);
        prompt_clear();
        receive("c");
        EXPECT_EQ(message_cells(), none) << "told a second time";
    }

    int reader_ = -1;
    int room_ = 0;
};

TEST_F(StalledFifo, CaptureThatCannotTakeMoreIsToldOnceOnThePromptRow) {
    make("RCVDAUTO.TXT");
    press_f5("", 'N');
    ASSERT_EQ(ts.prof.capture_on, 1);
    lose_and_tell("Capture file not ready, text lost");
    EXPECT_EQ(ts.prof.capture_on, 1);
}

TEST_F(StalledFifo, PrinterThatCannotTakeMoreIsToldOnceOnThePromptRow) {
    make("PRINTER.FIFO");
    platform_set_printer("PRINTER.FIFO", true);
    ts.prof.printer_fd = static_cast<int16_t>(file_open("LPT1:", kOpenReadWrite));
    ASSERT_GE(ts.prof.printer_fd, 3);
    ts.prof.printer_on = 1;
    lose_and_tell("Printer not ready, text lost     ");
}

}  // namespace
