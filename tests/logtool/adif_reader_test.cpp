// The ADIF that qsobench-log writes for a log of the program's own (F2 in
// every mode, the transmit file's ~T) as adif-parser-ts reads it: someone
// else's ADIF reader, run under Node.js, compared field by field with what was
// logged.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "records/records.h"
#include "run_process.h"
#include "test_support.h"
#include "tu/tu.h"

namespace {

void write_bytes(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        lines.push_back(text.substr(start, nl - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

const std::vector<std::string> kHeaderFields = {
    R"(header text="QSOBENCH QSO log, written as ADIF by qsobench-log 1.985")",
    R"(header adif_ver="3.1.0")",
    R"(header programid="QSOBENCH")",
    R"(header programversion="1.985")",
};

class AdifReaderTest : public SystemTest {
   protected:
    void SetUp() override {
        SystemTest::SetUp();
        node_ = find_in_path("node");
        if (node_.empty()) node_ = find_in_path("nodejs");
        if (node_.empty()) GTEST_SKIP() << "Node.js is not installed";
        ASSERT_TRUE(std::filesystem::exists(ADIF_READER_MODULES "/adif-parser-ts"))
            << "adif-parser-ts is missing: run scripts/install-deps";
        tu_commands_fill();
        std::snprintf(ts.prof.his_call, sizeof(ts.prof.his_call), "%s", "DL1ABC");
    }

    // The operator profile as the program saves it, with this own call.
    static void save_profile(const char* my_call) {
        std::snprintf(ts.prof.my_call, sizeof(ts.prof.my_call), "%s", my_call);
        uint8_t bytes[kProfileSize];
        profile_to_bytes(ts.prof, bytes);
        write_bytes(kProfileFileName, std::string(reinterpret_cast<char*>(bytes), kProfileSize));
    }

    // `qsobench-log adif` in the test's folder, its output read by the other
    // reader; returns the reader's lines.
    std::vector<std::string> read_back(const std::vector<std::string>& tool_args) {
        const std::string dir = std::filesystem::current_path().string();
        std::vector<std::string> argv = {QSOBENCH_LOG_BINARY, "adif"};
        argv.insert(argv.end(), tool_args.begin(), tool_args.end());
        const ProcessResult tool = run_process(argv, dir);
        EXPECT_EQ(tool.status, 0) << tool.err;
        write_bytes("log.adi", tool.out);
        const ProcessResult reader = run_process({node_, ADIF_READER_SCRIPT, "log.adi"}, dir);
        EXPECT_EQ(reader.status, 0) << reader.err;
        EXPECT_EQ(reader.err, "");
        return lines_of(reader.out);
    }

    std::string node_;
};

TEST_F(AdifReaderTest, ReadsEveryFieldOfTheProgramsOwnLog) {
    save_profile("DK9XYZ");
    int16_t* const modes[] = {&ts.mode_amtor, &ts.mode_rtty, &ts.mode_cw, &ts.mode_ascii};
    fake_keys_push("14\r599\r14.080\r579 QSB\r3.5\r559\r2M\r57\r");
    for (int16_t* mode : modes) {
        *mode = 1;
        log_qso();
        *mode = 0;
    }
    // The transmit file's ~T: a record with empty band and RST, in no mode.
    write_bytes("TRANSMIT.TXT", "QTR~T");
    fake_keys_push("\r");
    txfile_send();

    std::vector<std::string> want = kHeaderFields;
    const char* const records[][8] = {
        {"freq=\"14\"", "band=\"20m\"", "rst_sent=\"599\"", "mode=\"TOR\""},
        {"freq=\"14.080\"", "band=\"20m\"", "rst_sent=\"579 QSB\"", "mode=\"RTTY\""},
        {"freq=\"3.5\"", "band=\"80m\"", "rst_sent=\"559\"", "mode=\"CW\""},
        {"band=\"2m\"", "rst_sent=\"57\"", "mode=\"RTTY\"", "submode=\"ASCI\""},
        {},
    };
    for (int r = 0; r < 5; ++r) {
        const std::string n = "record " + std::to_string(r + 1) + " ";
        want.push_back(n + R"(qso_date="19871224")");
        want.push_back(n + R"(time_on="090530")");
        want.push_back(n + R"(call="DL1ABC")");
        for (const char* f : records[r])
            if (f != nullptr) want.push_back(n + f);
        want.push_back(n + R"(station_callsign="DK9XYZ")");
    }
    EXPECT_EQ(read_back({}), want);
}

TEST_F(AdifReaderTest, StationCallGivenOnTheCommandLineAndNoCallYet) {
    save_profile("DK9XYZ");
    ts.prof.his_call[0] = '\0';  // ~T before any call was set
    fake_clock_set(HostTime{2024, 2, 29, 23, 59, 59, 99});
    log_write();

    std::vector<std::string> want = kHeaderFields;
    want.push_back(R"(record 1 qso_date="20240229")");
    want.push_back(R"(record 1 time_on="235959")");
    want.push_back(R"(record 1 station_callsign="W1AW/P")");
    EXPECT_EQ(read_back({"--station-call", "W1AW/P"}), want);
}

// Field values that look like ADIF markup are taken by their length, not by
// their text, in both readers.
TEST_F(AdifReaderTest, MarkupInsideAValueStaysInTheValue) {
    std::snprintf(ts.prof.his_call, sizeof(ts.prof.his_call), "%s", "<EOR>");
    ts.mode_cw = 1;
    fake_keys_push("<B:1>\r5<9> <EOH>\r");
    log_qso();

    std::vector<std::string> want = kHeaderFields;
    want.push_back(R"(record 1 qso_date="19871224")");
    want.push_back(R"(record 1 time_on="090530")");
    want.push_back(R"(record 1 call="<EOR>")");
    want.push_back(R"(record 1 rst_sent="5<9> <EOH>")");
    want.push_back(R"(record 1 mode="CW")");
    want.push_back(R"(record 1 comment="band or frequency: <B:1>")");
    EXPECT_EQ(read_back({}), want);
}

}  // namespace
