// The LOGFNAME.TXT record: assembled for the log writer, read back for the log
// tool.
#include "records/log_record.h"

#include <cstdio>
#include <cstring>

#include "records/records.h"

namespace {

// Builds log records and reads them back. A record is a head of fixed-width fields, each padded
// with NULs and followed by one space, then the mode name and CR LF, so its length varies with the
// mode. log_record_scan checks this frame first and the field contents after it. A broken frame is
// skipped up to the next CR LF, while a bad field costs only its own record. Writer and reader
// share kLogFields and this name table, whose order is that of LogMode.
constexpr const char* kModeNames[kLogModeCount] = {"", "AMTOR", "RTTY", "CW", "ASCII"};

bool at_crlf(const uint8_t* bytes, size_t size, size_t pos) {
    return pos + 1 < size && bytes[pos] == '\r' && bytes[pos + 1] == '\n';
}

bool separators_hold(const uint8_t* head) {
    for (const LogFieldLayout& f : kLogFields)
        if (head[f.offset + f.width] != ' ') return false;
    return true;
}

// The mode whose name, then CR LF, follows the head at `pos`; -1 for none.
int mode_at(const uint8_t* bytes, size_t size, size_t pos) {
    for (int m = 0; m < kLogModeCount; ++m) {
        const size_t n = std::strlen(kModeNames[m]);
        // Name and CR LF must fit in what is left before memcmp may read them. Mode 0 has an empty
        // name, so it matches when CR LF follows the head directly.
        if (pos + n + 2 > size) continue;
        if (std::memcmp(bytes + pos, kModeNames[m], n) == 0 && at_crlf(bytes, size, pos + n))
            return m;
    }
    return -1;
}

std::string byte_problem(const LogFieldLayout& f, int index, uint8_t byte) {
    char text[96];
    std::snprintf(text, sizeof(text), "byte %d of the %s field is 0x%02X, not printable text",
                  index + 1, f.name, byte);
    return text;
}

// Printable ASCII up to the first NUL, only NULs after it.
bool read_field(const uint8_t* field, const LogFieldLayout& f, std::string& text,
                std::string& problem) {
    // len is the text's length, or the full width when the field has no NUL. In a field holding
    // "AB", NUL, "C", len is 2 and the "C" is reported as byte 4.
    int len = 0;
    while (len < f.width && field[len] != 0) ++len;
    for (int i = 0; i < f.width; ++i) {
        const uint8_t b = field[i];
        const bool fits = i < len ? (b >= 0x20 && b <= 0x7E) : b == 0;
        if (!fits) {
            problem = byte_problem(f, i, b);
            return false;
        }
    }
    text.assign(reinterpret_cast<const char*>(field), static_cast<size_t>(len));
    return true;
}

// Not a record of ours: skip to just past the next CR LF, or to the end.
LogScan skip_to_line_end(const uint8_t* bytes, size_t size, size_t at) {
    LogScan scan;
    for (size_t pos = at; pos + 1 < size; ++pos) {
        if (at_crlf(bytes, size, pos)) {
            // The length takes in the CR LF itself, so the next scan starts on the following line:
            // from 100 with the CR at 110 it is 12.
            scan.length = pos + 2 - at;
            scan.problem =
                "not a log record (" + std::to_string(scan.length) + " bytes up to CR LF)";
            return scan;
        }
    }
    scan.length = size - at;
    scan.problem = "the last " + std::to_string(scan.length) + " bytes are not a whole record";
    return scan;
}

}  // namespace

const char* log_mode_name(LogMode mode) {
    // A value out of range gives the same empty name as mode 0.
    return mode >= 0 && mode < kLogModeCount ? kModeNames[mode] : "";
}

int log_record_build(const char* const texts[kLogFieldCount], LogMode mode,
                     uint8_t out[kLogRecordMax]) {
    // This clearing supplies the NUL padding that read_field insists on after a short text.
    std::memset(out, 0, kLogRecordMax);
    for (int i = 0; i < kLogFieldCount; ++i) {
        const LogFieldLayout& f = kLogFields[i];
        // A text longer than its field is cut at the width, so it cannot run into the separator.
        std::memcpy(out + f.offset, texts[i], strnlen(texts[i], static_cast<size_t>(f.width)));
        out[f.offset + f.width] = ' ';
    }
    const char* name = log_mode_name(mode);
    const int n = static_cast<int>(std::strlen(name));
    std::memcpy(out + kLogHeadSize, name, static_cast<size_t>(n));
    out[kLogHeadSize + n] = '\r';
    out[kLogHeadSize + n + 1] = '\n';
    return kLogHeadSize + n + 2;
}

LogScan log_record_scan(const uint8_t* bytes, size_t size, size_t at, LogRecord& rec) {
    LogScan scan;
    if (at >= size) return scan;
    const uint8_t* head = bytes + at;
    // The size is tested before separators_hold reads the head; at is below size here, so the
    // subtraction cannot wrap.
    const int mode = size - at >= static_cast<size_t>(kLogHeadSize) && separators_hold(head)
                         ? mode_at(bytes, size, at + kLogHeadSize)
                         : -1;
    if (mode < 0) return skip_to_line_end(bytes, size, at);

    rec.mode = static_cast<LogMode>(mode);
    // Set before the fields are read, so that a record with a bad field is still stepped over
    // whole. In that case ok stays unset and rec is only partly filled.
    scan.length = kLogHeadSize + std::strlen(kModeNames[mode]) + 2;
    for (int i = 0; i < kLogFieldCount; ++i) {
        const LogFieldLayout& f = kLogFields[i];
        if (!read_field(head + f.offset, f, rec.text[i], scan.problem)) return scan;
    }
    scan.ok = true;
    return scan;
}
