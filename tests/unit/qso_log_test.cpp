// The QSO log: F2's questions and the exact bytes of each appended record.
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "records/records.h"
#include "test_support.h"
#include "tu/tu.h"

namespace {

// A text then NULs up to the width.
std::string field(const std::string& text, size_t width) {
    // The width must be at least the text's length: the subtraction is unsigned, so a longer text
    // would wrap it to a huge count. "24.12.1987" in a width of 12 gets two NULs.
    return text + std::string(width - text.size(), '\0');
}

// The record for 24.12.1987 9:05:30.07 (the fake clock), built field by field.
std::string expected_record(const std::string& call, const std::string& band,
                            const std::string& rst, const std::string& mode) {
    // The fixed part takes 12+1+12+1+12+1+7+1+24+1 = 72 bytes and CR LF two more, so a record is
    // 74 bytes plus the mode name. The call sign starts at offset 26, the band at 39, the RST at
    // 47 and the mode at 72.
    return field("24.12.1987", 12) + " " + field("9:5:30:7", 12) + " " + field(call, 12) + " " +
           field(band, 7) + " " + field(rst, 24) + " " + mode + "\r\n";
}

// Each test starts from the system fixture with the command table filled and a call sign in the
// profile. Tests that answer prompts queue the keys first, since log_qso() reads the band and then
// the RST from that queue; the others call log_write() directly.
class QsoLogTest : public SystemTest {
   protected:
    void SetUp() override {
        SystemTest::SetUp();
        tu_commands_fill();
        std::snprintf(ts.prof.his_call, sizeof(ts.prof.his_call), "%s", "DL1ABC");
    }
};

TEST_F(QsoLogTest, F2InAmtorAppendsThe79ByteRecord) {
    ts.mode_amtor = 1;
    ts.cur_char = kKeyF2;
    fake_keys_push("14\r599\r");
    log_qso();

    // Spelled out without field(), so the widths are checked here independently of the helper that
    // the other tests share.
    std::string want;
    want += std::string("24.12.1987") + std::string(2, '\0') + " ";
    want += std::string("9:5:30:7") + std::string(4, '\0') + " ";
    want += std::string("DL1ABC") + std::string(6, '\0') + " ";
    want += std::string("14") + std::string(5, '\0') + " ";
    want += std::string("599") + std::string(21, '\0') + " ";
    want += "AMTOR\x0D\x0A";
    ASSERT_EQ(want.size(), 79u);
    EXPECT_EQ(file_bytes(kLogFileName), want);

    EXPECT_EQ(ts.cur_char, kKeyF2);  // "<" follows through the typing path
    // Both answers are emptied once the record is out, so they cannot carry over into the next
    // one.
    EXPECT_STREQ(ts.log_band, "");
    EXPECT_STREQ(ts.log_rst, "");
    EXPECT_STREQ(ts.prof.date_text, "24.12.1987");
    EXPECT_STREQ(ts.prof.time_text, "9:5:30:7");
    EXPECT_STREQ(ts.prof.his_call, "DL1ABC");  // logging does not clear it
    EXPECT_EQ(screen_text(kPromptRow), std::string(80, ' '));
    // Each answer takes exactly its own text and carriage return from the queue.
    EXPECT_EQ(fake_keys_left(), 0u);
}

struct ModeCase {
    const char* name;
    // A pointer to member lets one test body set a different flag of ts for each case.
    int16_t TermState::*flag;  // nullptr: no mode key pressed yet
    const char* mode_name;
    size_t size;
};

// GoogleTest finds this overload by argument type and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const ModeCase& c, std::ostream* os) {
    *os << c.name;
}

class RecordModes : public QsoLogTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(RecordModes, NameTheModeAfterTheLastSpace) {
    const ModeCase& c = GetParam();
    if (c.flag != nullptr) ts.*c.flag = 1;
    fake_keys_push("20M\r57\r");
    log_qso();
    const std::string got = file_bytes(kLogFileName);
    EXPECT_EQ(got.size(), c.size);
    EXPECT_EQ(got, expected_record("DL1ABC", "20M", "57", c.mode_name));
}

// Each size is 74 plus the length of the mode name: 74 + 5 for AMTOR, 74 + 2 for CW.
INSTANTIATE_TEST_SUITE_P(QsoLog, RecordModes,
                         ::testing::Values(ModeCase{"NoMode", nullptr, "", 74},
                                           ModeCase{"Amtor", &TermState::mode_amtor, "AMTOR", 79},
                                           ModeCase{"Rtty", &TermState::mode_rtty, "RTTY", 78},
                                           ModeCase{"Cw", &TermState::mode_cw, "CW", 76},
                                           ModeCase{"Ascii", &TermState::mode_ascii, "ASCII", 79}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) {
                             // GoogleTest appends this to the test name, so the names must be
                             // unique and hold only letters, digits or underscores.
                             return info.param.name;
                         });

TEST_F(QsoLogTest, TwoPressesGiveTwoRecordsWithTheirOwnAnswers) {
    ts.mode_cw = 1;
    // Four answers for two calls: the first takes 14 and 599, the second 7 and 5. The shorter
    // second RST would show any rest of the first.
    fake_keys_push("14\r599\r7\r5\r");
    log_qso();
    log_qso();
    EXPECT_EQ(file_bytes(kLogFileName), expected_record("DL1ABC", "14", "599", "CW") +
                                            expected_record("DL1ABC", "7", "5", "CW"));
}

TEST_F(QsoLogTest, EmptyAnswersGiveFieldsOfNulsOnly) {
    fake_keys_push("\r\r");
    log_qso();
    EXPECT_EQ(file_bytes(kLogFileName), expected_record("DL1ABC", "", "", ""));
}

// An RST of 24 characters fills its field, with no NUL; longer answers are cut.
TEST_F(QsoLogTest, FullWidthAnswersHaveNoNul) {
    const std::string rst(24, 'R');
    // The band is cut to six characters, which leaves one NUL in its seven-byte field, while the
    // RST keeps 24 and loses XYZ.
    fake_keys_push("1234567890\r" + rst + "XYZ\r");
    log_qso();
    const std::string got = file_bytes(kLogFileName);
    EXPECT_EQ(got, expected_record("DL1ABC", "123456", rst, ""));
    EXPECT_EQ(got.substr(46, 26), " " + rst + " ");
}

TEST_F(QsoLogTest, AppendsAfterWhatTheFileHolds) {
    write_bytes(kLogFileName, "EARLIER");
    // Called directly, without the prompts, so band and RST are still empty.
    log_write();
    EXPECT_EQ(file_bytes(kLogFileName), "EARLIER" + expected_record("DL1ABC", "", "", ""));
}

// A full-width call sign that a damaged profile left without its NUL is cut
// at its field: the record keeps its layout.
TEST_F(QsoLogTest, TextsWithoutNulKeepTheLayout) {
    // This overwrites the terminator too, so a plain string copy would run on past the array.
    for (char& c : ts.prof.his_call) c = 'H';
    log_write();
    const std::string got = file_bytes(kLogFileName);
    // The size is asserted first because the offsets below mean nothing in a record of another
    // length.
    ASSERT_EQ(got.size(), 74u);
    EXPECT_EQ(got.substr(26, 13), std::string(12, 'H') + " ");
}

TEST_F(QsoLogTest, UnwritableLogLosesOnlyTheRecord) {
    ::mkdir(kLogFileName, 0755);  // neither opened nor created as a file
    ts.mode_rtty = 1;
    fake_keys_push("14\r599\r");
    log_qso();
    // The cleanup after a record does not depend on the file having been opened.
    EXPECT_STREQ(ts.log_band, "");
    EXPECT_STREQ(ts.log_rst, "");
    EXPECT_EQ(ts.cur_char, kKeyF2);
}

}  // namespace
