// One record of LOGFNAME.TXT, as the log writer assembles it and as
// qsobench-log reads it back: five fixed-width text fields, each followed by a
// space, then the mode name (or nothing) and CR LF.
//
//   kLogFields, kLogHeadSize     the field widths and offsets
//   log_mode_name                "AMTOR", "RTTY", "CW", "ASCII" or ""
//   log_record_build             the bytes of one record
//   log_record_scan              one record read back from a log's bytes
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum LogField { kLogDate, kLogTime, kLogCall, kLogBand, kLogRst, kLogFieldCount };

struct LogFieldLayout {
    int offset;
    int width;
    const char* name;  // as the log tool names the field in its messages
};

// A text fills its field up to its NUL and NULs pad the rest; a text as wide
// as the field has no NUL. A space follows every field.
inline constexpr LogFieldLayout kLogFields[kLogFieldCount] = {
    {0, 12, "date"}, {13, 12, "time"}, {26, 12, "call"}, {39, 7, "band"}, {47, 24, "RST"},
};

// The fixed part of every record: the five fields and their spaces.
constexpr int kLogHeadSize = kLogFields[kLogRst].offset + kLogFields[kLogRst].width + 1;
static_assert(kLogHeadSize == 72);

// At most one mode is on at a time; "none" before any mode key was pressed.
enum LogMode { kLogNoMode, kLogAmtor, kLogRtty, kLogCw, kLogAscii, kLogModeCount };
const char* log_mode_name(LogMode mode);

constexpr int kLogModeNameMax = 5;  // "AMTOR", "ASCII"
constexpr int kLogRecordMax = kLogHeadSize + kLogModeNameMax + 2;
static_assert(kLogRecordMax == 79);

// Assembles a record from the five texts (each taken up to its NUL or the
// field width, whichever comes first) and the mode. Returns its length, 74 to
// 79 bytes.
int log_record_build(const char* const texts[kLogFieldCount], LogMode mode,
                     uint8_t out[kLogRecordMax]);

// A record read back: each field's text without its NUL padding.
struct LogRecord {
    std::string text[kLogFieldCount];
    LogMode mode = kLogNoMode;
};

struct LogScan {
    size_t length = 0;    // bytes taken from the log; 0 only at its end
    bool ok = false;      // rec holds the record
    std::string problem;  // why not, for a person
};

// Reads the record that starts at `at` in the log's bytes. A record whose
// layout does not hold (wrong separators, an unknown mode name, no CR LF in
// place) is skipped up to the next CR LF, where the next record is taken to
// start; without a CR LF the rest of the log is not a whole record. A record
// of the right layout whose text fields hold anything but printable ASCII
// followed by NUL padding is taken whole and reported.
LogScan log_record_scan(const uint8_t* bytes, size_t size, size_t at, LogRecord& rec);
