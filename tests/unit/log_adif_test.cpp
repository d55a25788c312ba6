// qsobench-log's reading of the QSO log: records to exact ADIF lines, the
// records it refuses and where it finds the next one, the table, and logs
// written by the program's own F2 and ~T.
#include "records/log_adif.h"

#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "host/host.h"
#include "records/log_record.h"
#include "records/records.h"
#include "test_support.h"
#include "tu/tu.h"

namespace {

// A text then NULs up to the width (a text as wide as the field: no NUL).
std::string field(const std::string& text, size_t width) {
    // The text must not be longer than width: the unsigned subtraction would wrap round to a huge
    // count and the string constructor would throw.
    return text + std::string(width - text.size(), '\0');
}

// One record laid out byte by byte, independently of the writer.
std::string record(const std::string& date, const std::string& time, const std::string& call,
                   const std::string& band, const std::string& rst, const std::string& mode) {
    // The offsets that the bad cases rely on follow from this: date at 0, time at 13, call at 26,
    // band at 39, RST at 47 and mode at 72. The mode is not padded, so a record is 74 bytes plus
    // its mode name: 76 for CW, 79 for AMTOR.
    return field(date, 12) + " " + field(time, 12) + " " + field(call, 12) + " " + field(band, 7) +
           " " + field(rst, 24) + " " + mode + "\r\n";
}

// The date, time and call stay fixed, so that a case shows only what it varies. kWhen below is the
// ADIF form of this date and time.
std::string qso(const std::string& band, const std::string& rst, const std::string& mode) {
    return record("24.12.1987", "9:5:30:7", "DL1ABC", band, rst, mode);
}

const std::string kHeader =
    "QSOBENCH QSO log, written as ADIF by qsobench-log 1.985\n"
    "<ADIF_VER:5>3.1.0 <PROGRAMID:8>QSOBENCH <PROGRAMVERSION:5>1.985 <EOH>\n";
// Day, month, hour and minute are padded to two digits, and the fourth part of the logged time is
// dropped: 9:5:30:7 becomes 090530.
const std::string kWhen = "<QSO_DATE:8>19871224 <TIME_ON:6>090530 ";

struct AdifCase {
    // Becomes part of the test's name, for which googletest accepts only letters, digits and
    // underscores, and it has to be unique within the suite.
    const char* name;
    std::string log_record;
    std::string adif_line;
};

// googletest finds this by the argument's type, so it has to stay in the same namespace as
// AdifCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const AdifCase& c, std::ostream* os) {
    *os << c.name;
}

class RecordToAdif : public ::testing::TestWithParam<AdifCase> {};

TEST_P(RecordToAdif, GivesTheExactLine) {
    const AdifCase& c = GetParam();
    std::vector<LogProblem> problems;
    // Compares the whole text with the header, so that an extra field, a missing space or a
    // changed order fails too.
    EXPECT_EQ(log_to_adif(c.log_record, "", problems), kHeader + c.adif_line);
    // The message is evaluated only when the check fails, and then the vector has at least one
    // element, so front() is valid.
    EXPECT_TRUE(problems.empty()) << problems.front().what;
}

// Exactly 24 characters, the full width of the RST field, so field() adds no NUL and the reader
// has to stop at the width.
const std::string kRst24 = "599 TNX FER CALL ES 73 O";

// The number in a tag is the length of the value: "band or frequency: " has 19 characters and "20
// mtr" 6, hence COMMENT:25. A frequency keeps its digits as typed, so 14.080 does not become
// 14.08, and gets a BAND only if it lies in one. A band name gives BAND without FREQ, and any
// other answer goes into a comment. A call of <EOR> does no harm because a reader counts its five
// characters instead of looking for a bracket.
INSTANTIATE_TEST_SUITE_P(
    LogAdif, RecordToAdif,
    ::testing::Values(
        AdifCase{
            "AmtorIsTor", qso("14", "599", "AMTOR"),
            kWhen + "<CALL:6>DL1ABC <FREQ:2>14 <BAND:3>20m <RST_SENT:3>599 <MODE:3>TOR <EOR>\n"},
        AdifCase{
            "Rtty", qso("14.080", "579", "RTTY"),
            kWhen +
                "<CALL:6>DL1ABC <FREQ:6>14.080 <BAND:3>20m <RST_SENT:3>579 <MODE:4>RTTY <EOR>\n"},
        AdifCase{
            "Cw", qso("3.5", "599", "CW"),
            kWhen + "<CALL:6>DL1ABC <FREQ:3>3.5 <BAND:3>80m <RST_SENT:3>599 <MODE:2>CW <EOR>\n"},
        AdifCase{"AsciiIsRttySubmodeAsci", qso("20M", "57", "ASCII"),
                 kWhen + "<CALL:6>DL1ABC <BAND:3>20m <RST_SENT:2>57 <MODE:4>RTTY <SUBMODE:4>ASCI "
                         "<EOR>\n"},
        AdifCase{"NoModeNoModeField", qso("2m", "59", ""),
                 kWhen + "<CALL:6>DL1ABC <BAND:2>2m <RST_SENT:2>59 <EOR>\n"},
        AdifCase{"FullWidthBandAndRstWithoutNul", qso("14.0801", kRst24, "CW"),
                 kWhen + "<CALL:6>DL1ABC <FREQ:7>14.0801 <BAND:3>20m <RST_SENT:24>" + kRst24 +
                     " <MODE:2>CW <EOR>\n"},
        AdifCase{"EmptyFieldsAsTheTransmitFileLogs",
                 record("24.12.1987", "9:5:30:7", "", "", "", "RTTY"),
                 kWhen + "<MODE:4>RTTY <EOR>\n"},
        AdifCase{"FrequencyOutsideEveryBandIsFreqOnly", qso("27.555", "59", ""),
                 kWhen + "<CALL:6>DL1ABC <FREQ:6>27.555 <RST_SENT:2>59 <EOR>\n"},
        AdifCase{"BandEdgesBelongToTheBand", qso("14.35", "", ""),
                 kWhen + "<CALL:6>DL1ABC <FREQ:5>14.35 <BAND:3>20m <EOR>\n"},
        AdifCase{"JustPastTheEdgeIsNoBand", qso("14.351", "", ""),
                 kWhen + "<CALL:6>DL1ABC <FREQ:6>14.351 <EOR>\n"},
        AdifCase{"LeadingPointGainsAZero", qso(".1360", "", ""),
                 kWhen + "<CALL:6>DL1ABC <FREQ:6>0.1360 <BAND:5>2190m <EOR>\n"},
        AdifCase{"TrailingPointIsDropped", qso("7.", "", ""),
                 kWhen + "<CALL:6>DL1ABC <FREQ:1>7 <BAND:3>40m <EOR>\n"},
        AdifCase{"MicrowaveFrequency", qso("10368", "", ""),
                 kWhen + "<CALL:6>DL1ABC <FREQ:5>10368 <BAND:3>3cm <EOR>\n"},
        AdifCase{"BandNameInAnyCaseAsAdifSpellsIt", qso("70CM", "", ""),
                 kWhen + "<CALL:6>DL1ABC <BAND:4>70cm <EOR>\n"},
        AdifCase{"BandNameWithAPoint", qso("1.25M", "", ""),
                 kWhen + "<CALL:6>DL1ABC <BAND:5>1.25m <EOR>\n"},
        AdifCase{"GarbageBandAnswerIsKeptAsComment", qso("20 mtr", "5NN", "CW"),
                 kWhen + "<CALL:6>DL1ABC <RST_SENT:3>5NN <MODE:2>CW "
                         "<COMMENT:25>band or frequency: 20 mtr <EOR>\n"},
        AdifCase{"TwoPointsIsNoNumber", qso("14.0.8", "", ""),
                 kWhen + "<CALL:6>DL1ABC <COMMENT:25>band or frequency: 14.0.8 <EOR>\n"},
        AdifCase{"SpacesAroundTextsAreTrimmed", qso(" 14 ", " 599 ", ""),
                 kWhen + "<CALL:6>DL1ABC <FREQ:2>14 <BAND:3>20m <RST_SENT:3>599 <EOR>\n"},
        AdifCase{"AngleBracketsInAValueAreCountedNotEscaped",
                 record("24.12.1987", "9:5:30:7", "<EOR>", "", "5<9", ""),
                 kWhen + "<CALL:5><EOR> <RST_SENT:3>5<9 <EOR>\n"},
        AdifCase{"TwoDigitTimeAndFullWidthDate",
                 record("31.12.2099  ", "23:59:59:99", "W1AW", "", "", ""),
                 "<QSO_DATE:8>20991231 <TIME_ON:6>235959 <CALL:4>W1AW <EOR>\n"},
        AdifCase{"LeapDay", record("29.2.2000", "0:0:0:0", "", "", "", ""),
                 "<QSO_DATE:8>20000229 <TIME_ON:6>000000 <EOR>\n"},
        AdifCase{"LeadingZeros", record("01.02.1990", "09:05:03:07", "", "", "", ""),
                 "<QSO_DATE:8>19900201 <TIME_ON:6>090503 <EOR>\n"}),
    [](const ::testing::TestParamInfo<AdifCase>& info) { return info.param.name; });

TEST(LogAdif, StationCallGoesIntoEveryRecord) {
    std::vector<LogProblem> problems;
    // The second record has neither RST nor mode, which shows that the station call does not
    // depend on them: it comes last before <EOR> in both.
    const std::string adif =
        log_to_adif(qso("14", "599", "CW") + qso("7", "", ""), "DK9XYZ/P", problems);
    EXPECT_EQ(adif,
              kHeader + kWhen +
                  "<CALL:6>DL1ABC <FREQ:2>14 <BAND:3>20m <RST_SENT:3>599 <MODE:2>CW "
                  "<STATION_CALLSIGN:8>DK9XYZ/P <EOR>\n" +
                  kWhen +
                  "<CALL:6>DL1ABC <FREQ:1>7 <BAND:3>40m <STATION_CALLSIGN:8>DK9XYZ/P <EOR>\n");
}

TEST(LogAdif, EmptyLogIsTheHeaderAlone) {
    std::vector<LogProblem> problems;
    // An empty log is valid input and not a torn record, so no problem is reported.
    EXPECT_EQ(log_to_adif("", "", problems), kHeader);
    EXPECT_TRUE(problems.empty());
}

// Bad records among good ones: each is named with its offset, the good ones
// still come out, and nothing of a bad one reaches the ADIF text.
struct BadCase {
    const char* name;
    // Exactly one faulty record or line. The test puts a good record on each side of it.
    std::string bad;
    // The text alone. The offset is kept apart in LogProblem and is checked separately.
    std::string problem;
};

void PrintTo(const BadCase& c, std::ostream* os) {
    *os << c.name;
}

class BadRecord : public ::testing::TestWithParam<BadCase> {};

// Takes the record by value, so the caller's string stays as it is, and calls can be nested to
// change two bytes. The position counts from the start of the record and must lie inside it.
std::string with_byte(std::string rec, size_t at, char byte) {
    rec[at] = byte;
    return rec;
}

TEST_P(BadRecord, IsReportedAndSkipped) {
    const BadCase& c = GetParam();
    const std::string before = qso("14", "599", "AMTOR");  // 79 bytes
    const std::string after = qso("7", "", "CW");
    std::vector<LogProblem> problems;
    // The good record after the bad one matters most here: it comes out only if the reader finds
    // exactly where the bad one ends.
    const std::string adif = log_to_adif(before + c.bad + after, "", problems);

    std::vector<LogProblem> none;
    // The expected text is the conversion of the same log without the bad record, so this shows
    // only that the bad one leaves no trace. The exact lines are checked by RecordToAdif.
    EXPECT_EQ(adif, log_to_adif(before + after, "", none));
    // One bad record must give one problem. A reader that picked up again in the middle of it
    // would report its remains a second time.
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_EQ(problems[0].offset, before.size());
    EXPECT_EQ(problems[0].what, c.problem);
}

// Byte numbers in the messages count from 1 within the field: position 28 is 28 - 26 + 1 = byte 3
// of the call. The X at 44 is printable, but it stands after the NUL that ended the band text. The
// CR LF at 40 lies inside the band field and must not be taken for the end of the record. An
// unknown mode or a wrong separator makes the whole line unreadable, and its length then includes
// the CR LF: 74 + 4 = 78 for SSTV.
INSTANTIATE_TEST_SUITE_P(
    LogAdif, BadRecord,
    ::testing::Values(
        BadCase{"ControlByteInTheCall", with_byte(qso("14", "599", "RTTY"), 28, '\x07'),
                "byte 3 of the call field is 0x07, not printable text"},
        BadCase{"HighByteInTheRst", with_byte(qso("14", "599", "RTTY"), 47, '\x80'),
                "byte 1 of the RST field is 0x80, not printable text"},
        BadCase{"TextAfterTheNulPadding", with_byte(qso("14", "599", "RTTY"), 44, 'X'),
                "byte 6 of the band field is 0x58, not printable text"},
        BadCase{"CrLfInsideAField", with_byte(with_byte(qso("", "", ""), 40, '\r'), 41, '\n'),
                "byte 2 of the band field is 0x0D, not printable text"},
        BadCase{"NoSuchDay", record("31.2.1990", "1:2:3:4", "", "", "", ""),
                "unreadable date \"31.2.1990\""},
        BadCase{"NotALeapYear", record("29.2.1900", "1:2:3:4", "", "", "", ""),
                "unreadable date \"29.2.1900\""},
        BadCase{"Month13", record("1.13.1990", "1:2:3:4", "", "", "", ""),
                "unreadable date \"1.13.1990\""},
        BadCase{"DayZero", record("0.1.1990", "1:2:3:4", "", "", "", ""),
                "unreadable date \"0.1.1990\""},
        BadCase{"YearBeforeAdif", record("1.1.1929", "1:2:3:4", "", "", "", ""),
                "unreadable date \"1.1.1929\""},
        BadCase{"TwoDigitYear", record("1.1.90", "1:2:3:4", "", "", "", ""),
                "unreadable date \"1.1.90\""},
        BadCase{"NoDate", record("", "1:2:3:4", "", "", "", ""), "no date"},
        BadCase{"Hour24", record("1.1.1990", "24:0:0:0", "", "", "", ""),
                "unreadable time \"24:0:0:0\""},
        BadCase{"Minute60", record("1.1.1990", "1:60:0:0", "", "", "", ""),
                "unreadable time \"1:60:0:0\""},
        BadCase{"ThreePartTime", record("1.1.1990", "1:2:3", "", "", "", ""),
                "unreadable time \"1:2:3\""},
        BadCase{"NoTime", record("1.1.1990", "", "", "", "", ""), "no time"},
        BadCase{"UnknownModeName", qso("14", "599", "SSTV"),
                "not a log record (78 bytes up to CR LF)"},
        BadCase{"WrongSeparator", with_byte(qso("14", "599", "CW"), 12, 'x'),
                "not a log record (76 bytes up to CR LF)"},
        BadCase{"ShortLine", "GARBAGE\r\n", "not a log record (9 bytes up to CR LF)"}),
    [](const ::testing::TestParamInfo<BadCase>& info) { return info.param.name; });

TEST(LogAdif, EachBadRecordHasItsOwnOffsetAndATornTailEndsTheLog) {
    const std::string good = qso("14", "599", "AMTOR");                           // 79 bytes
    const std::string bad_date = record("32.1.1990", "1:2:3:4", "", "", "", "");  // 74
    // Cut just after the first byte of the band field, so there is neither a whole head nor a line
    // end to go on from.
    const std::string torn = good.substr(0, 40);
    std::vector<LogProblem> problems;
    const std::string adif = log_to_adif(good + bad_date + good + bad_date + torn, "", problems);

    std::vector<LogProblem> none;
    EXPECT_EQ(adif, log_to_adif(good + good, "", none));
    // The bad records start at 79 and 79 + 74 + 79 = 232, and the torn tail at 2 * 153 = 306.
    // Offsets count from the start of the log, with the skipped records included.
    ASSERT_EQ(problems.size(), 3u);
    EXPECT_EQ(problems[0].offset, 79u);
    EXPECT_EQ(problems[1].offset, 79u + 74 + 79);
    EXPECT_EQ(problems[2].offset, 2u * (79 + 74));
    EXPECT_EQ(problems[2].what, "the last 40 bytes are not a whole record");
}

// A record that stops short of its mode name: the head is whole, the CR LF is
// missing.
TEST(LogAdif, RecordWithoutItsLineEndIsNotWhole) {
    const std::string good = qso("14", "599", "CW");
    std::vector<LogProblem> problems;
    // The result is not used, since only the problem matters here. The tail has 76 - 2 = 74 bytes,
    // as many as a whole record without a mode, so its length alone can't show that it is torn.
    log_to_adif(good + good.substr(0, good.size() - 2), "", problems);
    ASSERT_EQ(problems.size(), 1u);
    // The offset is where the torn record starts, not where its line end should have been.
    EXPECT_EQ(problems[0].offset, good.size());
    EXPECT_EQ(problems[0].what, "the last 74 bytes are not a whole record");
}

TEST(LogAdif, BandTable) {
    // Both edges belong to a band, as 1.8 and 2.0 show for 160m, and 250000.1 is already past the
    // last one. A frequency between bands gives an empty string and not a null pointer, so the
    // result can be compared or printed without a check.
    EXPECT_STREQ(adif_band_for_mhz(0.1357), "2190m");
    EXPECT_STREQ(adif_band_for_mhz(0.5), "");
    EXPECT_STREQ(adif_band_for_mhz(0.503), "560m");
    EXPECT_STREQ(adif_band_for_mhz(1.8), "160m");
    EXPECT_STREQ(adif_band_for_mhz(2.0), "160m");
    EXPECT_STREQ(adif_band_for_mhz(10.1), "30m");
    EXPECT_STREQ(adif_band_for_mhz(10.0), "");
    EXPECT_STREQ(adif_band_for_mhz(28.0), "10m");
    EXPECT_STREQ(adif_band_for_mhz(145.5), "2m");
    EXPECT_STREQ(adif_band_for_mhz(432.1), "70cm");
    EXPECT_STREQ(adif_band_for_mhz(250000.0), "1mm");
    EXPECT_STREQ(adif_band_for_mhz(250000.1), "");
    // The name matches in any case but only as a whole: "6" without its unit and "20 m" with a
    // space are refused.
    EXPECT_STREQ(adif_band_named("2190M"), "2190m");
    EXPECT_STREQ(adif_band_named("6mm"), "6mm");
    EXPECT_STREQ(adif_band_named("6"), "");
    EXPECT_STREQ(adif_band_named("20 m"), "");
}

TEST(LogAdif, TableAlignsTheReadableRecords) {
    // The GARBAGE line stands between good records, so that the table has to leave it out and
    // carry on with the next one.
    const std::string log = qso("14", "599", "AMTOR") +
                            record("1.1.1990", "23:59:59:99", "W1AW", "20M", "5NN", "ASCII") +
                            "GARBAGE\r\n" + record("2.3.1991", "1:2:3:4", "", "", "", "");
    std::vector<LogProblem> problems;
    // A column is as wide as its longest entry or its heading, plus two spaces, and the last one
    // is not padded. An empty field shows as "-". Band and mode stay as logged, 20M and ASCII,
    // where the ADIF text would have 20m and RTTY with a submode.
    EXPECT_EQ(log_to_table(log, problems),
              "DATE        TIME UTC  CALL    BAND/FREQ  RST  MODE\n"
              "1987-12-24  09:05:30  DL1ABC  14         599  AMTOR\n"
              "1990-01-01  23:59:59  W1AW    20M        5NN  ASCII\n"
              "1991-03-02  01:02:03  -       -          -    -\n");
    ASSERT_EQ(problems.size(), 1u);
    // The second record has 74 + 5 = 79 bytes as well, so the garbage starts at 158.
    EXPECT_EQ(problems[0].offset, 79u + 79);
}

TEST(LogAdif, StationCallFromTheProfile) {
    ProfileRecord rec;
    std::snprintf(rec.my_call, sizeof(rec.my_call), "%s", "DK9XYZ");
    uint8_t bytes[kProfileSize];
    profile_to_bytes(rec, bytes);
    // Built with an explicit length, because the profile can contain NULs at which a plain C
    // string would end.
    const std::string profile(reinterpret_cast<const char*>(bytes), kProfileSize);

    EXPECT_EQ(profile_station_call(profile), "DK9XYZ");
    // The call starts at byte 40 of the profile, so 43 bytes hold its first three characters and
    // 40 bytes hold none.
    EXPECT_EQ(profile_station_call(profile.substr(0, 43)), "DK9");  // a short file holds part
    EXPECT_EQ(profile_station_call(profile.substr(0, 40)), "");
    EXPECT_EQ(profile_station_call(""), "");

    std::string full = profile;
    // The field has 12 bytes, and replacing 12 by 12 keeps the rest of the profile in place.
    full.replace(40, 12, "ABCDEFGHIJKL");  // no NUL: cut at 11, as a loaded profile is
    EXPECT_EQ(profile_station_call(full), "ABCDEFGHIJK");
    std::string unprintable = profile;
    // Byte 41 is the second character of the call. One unprintable character makes the whole call
    // empty, not just shorter.
    unprintable[41] = '\x01';
    EXPECT_EQ(profile_station_call(unprintable), "");
}

// Logs written by the program itself: F2 in each mode and the transmit file's
// ~T, read back through the shared layout.
class OwnLogToAdif : public SystemTest {
   protected:
    void SetUp() override {
        // An override replaces the base method, so the shared set-up has to be called by name.
        SystemTest::SetUp();
        tu_commands_fill();
        // The other station's call, which the program puts into each record and which the expected
        // lines show as CALL.
        std::snprintf(ts.prof.his_call, sizeof(ts.prof.his_call), "%s", "DL1ABC");
    }
    static std::string adif_of_log() {
        // Binary mode matters: in text mode some platforms turn CR LF into LF, and no record would
        // then have its line end.
        std::FILE* f = std::fopen(kLogFileName, "rb");
        std::string bytes;
        // If the log could not be opened, the text stays empty and the result is the header alone,
        // so the caller's comparison fails with a readable difference.
        if (f != nullptr) {
            // The int keeps EOF apart from a byte 0xFF, which a char could confuse with it.
            for (int c; (c = std::fgetc(f)) != EOF;) bytes += static_cast<char>(c);
            std::fclose(f);
        }
        std::vector<LogProblem> problems;
        std::string adif = log_to_adif(bytes, "", problems);
        // Checked here so that each test using this function also proves that the program wrote no
        // record its own reader refuses.
        EXPECT_TRUE(problems.empty());
        return adif;
    }
};

TEST_F(OwnLogToAdif, F2InEveryModeAndTheTransmitFilesRecord) {
    // The order has to match the answers below: AMTOR takes 14 and 599, RTTY 14.080 and 579, CW
    // 3.5 and 559, ASCII 20M and 57.
    int16_t* const modes[] = {&ts.mode_amtor, &ts.mode_rtty, &ts.mode_cw, &ts.mode_ascii};
    // All the answers are queued beforehand. Each log_qso uses two of them, band and RST, each
    // ended by a CR, so one answer too few or too many would shift all later records.
    fake_keys_push("14\r599\r14.080\r579\r3.5\r559\r20M\r57\r");
    for (int16_t* mode : modes) {
        *mode = 1;
        // Only one mode flag is set during the call, and it is cleared afterwards, so the logged
        // mode name can come only from that flag.
        log_qso();
        *mode = 0;
    }
    log_write();  // as ~T writes it: no questions, no mode
    // The last record has just the call: the band and RST answered for the QSO before it must not
    // be carried over. kWhen fits because the fixture's clock stands at that time and this test
    // leaves it alone.
    EXPECT_EQ(
        adif_of_log(),
        kHeader + kWhen +
            "<CALL:6>DL1ABC <FREQ:2>14 <BAND:3>20m <RST_SENT:3>599 <MODE:3>TOR <EOR>\n" + kWhen +
            "<CALL:6>DL1ABC <FREQ:6>14.080 <BAND:3>20m <RST_SENT:3>579 <MODE:4>RTTY <EOR>\n" +
            kWhen + "<CALL:6>DL1ABC <FREQ:3>3.5 <BAND:3>80m <RST_SENT:3>559 <MODE:2>CW <EOR>\n" +
            kWhen +
            "<CALL:6>DL1ABC <BAND:3>20m <RST_SENT:2>57 <MODE:4>RTTY <SUBMODE:4>ASCI <EOR>\n" +
            kWhen + "<CALL:6>DL1ABC <EOR>\n");
}

TEST_F(OwnLogToAdif, LateTimeOfDay) {
    // Every part of this time has two digits, which makes the longest time text, 23:59:59:99, 11
    // characters in a field of 12. The date is a leap day, which the reader has to accept for
    // 2024.
    fake_clock_set(HostTime{2024, 2, 29, 23, 59, 59, 99});
    ts.mode_cw = 1;
    fake_keys_push("7\r5NN\r");
    log_qso();
    EXPECT_EQ(adif_of_log(), kHeader +
                                 "<QSO_DATE:8>20240229 <TIME_ON:6>235959 <CALL:6>DL1ABC <FREQ:1>7 "
                                 "<BAND:3>40m <RST_SENT:3>5NN <MODE:2>CW <EOR>\n");
}

}  // namespace
