// Printer echo switch (F3) and the capture file (F5): the dialog, and what the
// capture file receives.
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

}  // namespace
