// The QSO log: one fixed-layout record per contact appended to LOGFNAME.TXT,
// asked for by F2 and written without questions by the transmit file's ~T.
#include <cstring>

#include "platform/platform.h"
#include "records/records.h"
#include "screen/screen.h"

const char kLogFileName[] = "LOGFNAME.TXT";

namespace {

// Longest record: four 12-byte texts and spaces, band 7, RST 24, "AMTOR", CR LF.
constexpr int kLogRecordMax = 12 + 1 + 12 + 1 + 12 + 1 + 7 + 1 + 24 + 1 + 5 + 2;

// Builds a record in a buffer so that it reaches the file in one write.
struct RecordBuilder {
    uint8_t bytes[kLogRecordMax] = {};
    int len = 0;

    // The text up to its NUL, then NULs to the width; a text that fills the
    // width has no NUL.
    void text_field(const char* text, int width) {
        const size_t n = strnlen(text, static_cast<size_t>(width));
        std::memcpy(bytes + len, text, n);
        len += width;  // the rest is already 0
    }
    void raw(const char* text, int count) {
        std::memcpy(bytes + len, text, static_cast<size_t>(count));
        len += count;
    }
    void space() { bytes[len++] = ' '; }
};

// The mode name from the flags, tested in this order; empty before any mode.
const char* mode_name() {
    if (ts.mode_amtor) return "AMTOR";
    if (ts.mode_rtty) return "RTTY";
    if (ts.mode_cw) return "CW";
    if (ts.mode_ascii) return "ASCII";
    return "";
}

void build_record(RecordBuilder& r) {
    r.text_field(ts.prof.date_text, 12);
    r.space();
    r.text_field(ts.prof.time_text, 12);
    r.space();
    r.text_field(ts.prof.his_call, 12);
    r.space();
    r.text_field(ts.log_band, 7);
    r.space();
    r.text_field(ts.log_rst, 24);
    r.space();
    const char* mode = mode_name();
    r.raw(mode, static_cast<int>(std::strlen(mode)));
    r.raw(ts.crlf, 2);
}

// Appends the record; a failed open, seek or write loses only this record.
void append_record(const RecordBuilder& r) {
    ts.log_fd = static_cast<int16_t>(file_open(kLogFileName, kOpenReadWrite));
    if (ts.log_fd < 0) ts.log_fd = static_cast<int16_t>(file_create(kLogFileName));
    if (file_seek(ts.log_fd, 0, kSeekEnd) >= 0) file_write(ts.log_fd, r.bytes, r.len);
    file_close(ts.log_fd);
}

// Question at row 21, column 20; the answer straight into the field.
template <size_t N>
void ask(const char* question, char (&field)[N]) {
    prompt_clear();
    scr_goto(kPromptRow, 20);
    scr_printf("%s", question);
    con_read_line(field, static_cast<int>(N));
}

}  // namespace

void log_write() {
    prompt_clear();
    date_text_build(ts.prof.date_text);
    time_text_build(ts.prof.time_text);
    RecordBuilder record;
    build_record(record);
    append_record(record);
    std::memset(ts.log_rst, 0, sizeof(ts.log_rst));
    std::memset(ts.log_band, 0, sizeof(ts.log_band));
}

void log_qso() {
    ask("What is the BAND or FREQUENCY?..", ts.log_band);
    ask("What is his RST?..", ts.log_rst);
    log_write();
    ts.cur_char = kKeyF2;  // the main loop then types "<"
}
