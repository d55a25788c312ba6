// qsobench-log as a command: its arguments, the files it reads by default,
// the report of bad records on standard error and its exit status.
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "records/records.h"
#include "run_process.h"
#include "test_support.h"

namespace {

// Binary mode and the explicit size let the NUL padding and the CR LF of a record reach the file
// as they are. A relative name lands in the current folder, and an existing file is replaced.
void write_bytes(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Pads with NUL bytes to a fixed width. The text must not be longer than `width`, since the
// unsigned subtraction would wrap round.
std::string field(const std::string& text, size_t width) {
    return text + std::string(width - text.size(), '\0');
}

// Builds one log line: fixed-width fields, each followed by a space, then the mode unpadded and CR
// LF. The call starts at byte 26 (12+1+12+1) and the mode at byte 72, so a record is 74 bytes plus
// the length of its mode. The time is the same in each record and comes out as 090530 or 09:05:30,
// its last part dropped.
std::string record(const std::string& date, const std::string& call, const std::string& band,
                   const std::string& mode) {
    return field(date, 12) + " " + field("9:5:30:7", 12) + " " + field(call, 12) + " " +
           field(band, 7) + " " + field("599", 24) + " " + mode + "\r\n";
}

// Expected in front of the records, and also when some of them are bad. The number in each tag is
// the length of the value after it.
const std::string kHeader =
    "QSOBENCH QSO log, written as ADIF by qsobench-log 1.985\n"
    "<ADIF_VER:5>3.1.0 <PROGRAMID:8>QSOBENCH <PROGRAMVERSION:5>1.985 <EOH>\n";

class LogToolTest : public SystemTest {
   protected:
    // Runs the tool in the test's current folder, so the files written by write_bytes are the ones
    // it finds by default.
    ProcessResult tool(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {QSOBENCH_LOG_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(argv, std::filesystem::current_path().string());
    }
    // Only my_call is filled in; the other fields stay as a new ProfileRecord has them.
    static void save_profile_call(const char* call) {
        ProfileRecord rec;
        std::snprintf(rec.my_call, sizeof(rec.my_call), "%s", call);
        uint8_t bytes[kProfileSize];
        profile_to_bytes(rec, bytes);
        write_bytes(kProfileFileName, std::string(reinterpret_cast<char*>(bytes), kProfileSize));
    }
};

// One logged band value gives two fields here: 14 becomes both FREQ 14 and BAND 20m. The mode
// AMTOR is written as TOR.
TEST_F(LogToolTest, ReadsLogAndProfileOfTheCurrentFolder) {
    write_bytes(kLogFileName, record("24.12.1987", "DL1ABC", "14", "AMTOR"));
    save_profile_call("DK9XYZ");
    const ProcessResult r = tool({"adif"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              kHeader +
                  "<QSO_DATE:8>19871224 <TIME_ON:6>090530 <CALL:6>DL1ABC <FREQ:2>14 "
                  "<BAND:3>20m <RST_SENT:3>599 <MODE:3>TOR <STATION_CALLSIGN:6>DK9XYZ <EOR>\n");
}

TEST_F(LogToolTest, NamedLogAndStationCallOverTheDefaults) {
    std::filesystem::create_directory("old");
    write_bytes("old/1988.TXT", record("1.1.1988", "W1AW", "7", "CW"));
    // A decoy: if the default log were read as well, the junk would be reported and the exit
    // status would not be 0. The profile's call is likewise there to be overruled.
    write_bytes(kLogFileName, "not this one");
    save_profile_call("DK9XYZ");
    const ProcessResult r = tool({"adif", "--station-call=DL0QSB", "old/1988.TXT"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              kHeader +
                  "<QSO_DATE:8>19880101 <TIME_ON:6>090530 <CALL:4>W1AW <FREQ:1>7 "
                  "<BAND:3>40m <RST_SENT:3>599 <MODE:2>CW <STATION_CALLSIGN:6>DL0QSB <EOR>\n");
}

// An empty field is left out rather than written with length 0: no FREQ, BAND or MODE, and no
// STATION_CALLSIGN.
TEST_F(LogToolTest, WithoutProfileNoStationCall) {
    write_bytes(kLogFileName, record("24.12.1987", "DL1ABC", "", ""));
    const ProcessResult r = tool({"adif"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kHeader +
                         "<QSO_DATE:8>19871224 <TIME_ON:6>090530 <CALL:6>DL1ABC "
                         "<RST_SENT:3>599 <EOR>\n");
}

// Every bad record named with its offset; the good ones all come out; exit 1.
TEST_F(LogToolTest, BadRecordsAreReportedAndTheRestConverted) {
    const std::string good = record("24.12.1987", "DL1ABC", "14", "RTTY");  // 78 bytes
    const std::string bad_date = record("31.4.1988", "W1AW", "", "");       // 74
    std::string unprintable = good;
    // Index 30 is 26 + 4, the fifth byte of the call field, which the report counts from 1.
    unprintable[30] = '\x1B';
    // The parts start at bytes 0, 78, 84, 158, 236 and 314. The second good record, at 236, shows
    // that reading picks up again after each kind of bad record; the cut-off one has to come last
    // because it has no CR LF.
    write_bytes(kLogFileName,
                good + "JUNK\r\n" + bad_date + unprintable + good + good.substr(0, 50));

    const std::string line =
        "<QSO_DATE:8>19871224 <TIME_ON:6>090530 <CALL:6>DL1ABC <FREQ:2>14 <BAND:3>20m "
        "<RST_SENT:3>599 <MODE:4>RTTY <EOR>\n";
    const std::string report =
        "qsobench-log: LOGFNAME.TXT: record at byte 78: not a log record (6 bytes up to CR LF)\n"
        "qsobench-log: LOGFNAME.TXT: record at byte 84: unreadable date \"31.4.1988\"\n"
        "qsobench-log: LOGFNAME.TXT: record at byte 158: byte 5 of the call field is 0x1B, "
        "not printable text\n"
        "qsobench-log: LOGFNAME.TXT: record at byte 314: the last 50 bytes are not a whole "
        "record\n";

    const ProcessResult adif = tool({"adif"});
    EXPECT_EQ(adif.status, 1);
    EXPECT_EQ(adif.out, kHeader + line + line);
    EXPECT_EQ(adif.err, report);

    // Both commands must give the same report and exit status for the same log; only the form of
    // the good records differs.
    const ProcessResult list = tool({"list"});
    EXPECT_EQ(list.status, 1);
    EXPECT_EQ(list.out,
              "DATE        TIME UTC  CALL    BAND/FREQ  RST  MODE\n"
              "1987-12-24  09:05:30  DL1ABC  14         599  RTTY\n"
              "1987-12-24  09:05:30  DL1ABC  14         599  RTTY\n");
    EXPECT_EQ(list.err, report);
}

// The list shows the band as it was logged, 20M, where the ADIF would have its own form.
TEST_F(LogToolTest, ListOfAGoodLogExitsZero) {
    write_bytes(kLogFileName, record("24.12.1987", "DL1ABC", "20M", "CW"));
    const ProcessResult r = tool({"list"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "DATE        TIME UTC  CALL    BAND/FREQ  RST  MODE\n"
              "1987-12-24  09:05:30  DL1ABC  20M        599  CW\n");
}

TEST_F(LogToolTest, MissingLogIsAnError) {
    const ProcessResult r = tool({"adif", "NOPE.TXT"});
    EXPECT_EQ(r.status, 1);
    // Not even the ADIF header may come out when the log cannot be read.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "qsobench-log: NOPE.TXT: No such file or directory\n");
}

// On Linux a folder can be opened for reading and fails only at the read itself, a different path
// from that of a missing file.
TEST_F(LogToolTest, LogThatIsAFolderIsAnError) {
    std::filesystem::create_directory(kLogFileName);
    const ProcessResult r = tool({"list"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "qsobench-log: LOGFNAME.TXT: Is a directory\n");
}

struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    // Without the "qsobench-log: " prefix, which the test adds.
    std::string first_line;  // of standard error; the usage follows
};

// GoogleTest finds this by argument type and shows the case's name instead of a dump of the
// struct.
void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class UsageError : public LogToolTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(UsageError, ExitsTwoWithTheUsage) {
    // A good log is in place, so only the arguments can cause the failure. Status 2 keeps a usage
    // error apart from status 1 for a bad or missing log.
    write_bytes(kLogFileName, record("24.12.1987", "DL1ABC", "14", "CW"));
    const ProcessResult r = tool(GetParam().args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "qsobench-log: " + GetParam().first_line);
    EXPECT_NE(r.err.find("Usage: qsobench-log adif [LOGFILE] [--station-call CALL]\n"),
              std::string::npos);
}

// The names become part of the test names, so they must be unique and made of letters and digits.
// The --station-call cases cover a missing value, the wrong command and a tab inside the call.
INSTANTIATE_TEST_SUITE_P(
    LogTool, UsageError,
    ::testing::Values(UsageCase{"NoCommand", {}, "a command is needed"},
                      UsageCase{"UnknownCommand", {"export"}, "unknown command export"},
                      UsageCase{"UnknownOption", {"adif", "-x"}, "unknown option -x"},
                      UsageCase{"StationCallWithoutValue",
                                {"adif", "--station-call"},
                                "--station-call needs a call sign"},
                      UsageCase{"StationCallIsForAdifOnly",
                                {"list", "--station-call", "W1AW"},
                                "unknown option --station-call"},
                      UsageCase{"UnprintableStationCall",
                                {"adif", "--station-call", "W1\tAW"},
                                "the station call must be printable ASCII"},
                      UsageCase{"TwoLogs", {"adif", "A.TXT", "B.TXT"}, "one log file only: B.TXT"}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

TEST_F(LogToolTest, HelpAndVersion) {
    const ProcessResult help = tool({"--help"});
    EXPECT_EQ(help.status, 0);
    // rfind with position 0 matches at the very start only, so the usage must open the output.
    EXPECT_EQ(help.out.rfind("Usage: qsobench-log adif", 0), 0u) << help.out;
    const ProcessResult version = tool({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "qsobench-log 1.985\n");
}

}  // namespace
