// The QSO log: one fixed-layout record per contact appended to LOGFNAME.TXT,
// asked for by F2 and written without questions by the transmit file's ~T.
#include <cstring>

#include "platform/platform.h"
#include "records/log_record.h"
#include "records/records.h"
#include "screen/screen.h"

namespace {

// The mode from the flags, tested in this order; none before any mode key.
LogMode current_mode() {
    if (ts.mode_amtor) return kLogAmtor;
    if (ts.mode_rtty) return kLogRtty;
    if (ts.mode_cw) return kLogCw;
    if (ts.mode_ascii) return kLogAscii;
    return kLogNoMode;
}

// The record in a buffer, so that it reaches the file in one write.
struct RecordBytes {
    uint8_t bytes[kLogRecordMax];
    int len;
};

RecordBytes build_record() {
    const char* const texts[kLogFieldCount] = {ts.prof.date_text, ts.prof.time_text,
                                               ts.prof.his_call, ts.log_band, ts.log_rst};
    RecordBytes r;
    r.len = log_record_build(texts, current_mode(), r.bytes);
    return r;
}

// Appends the record; a failed open, seek or write loses only this record.
void append_record(const RecordBytes& r) {
    ts.log_fd = static_cast<int16_t>(file_open(kLogFileName, kOpenReadWrite));
    if (ts.log_fd < 0) ts.log_fd = static_cast<int16_t>(file_create(kLogFileName));
    if (file_seek(ts.log_fd, 0, kSeekEnd) >= 0) file_write(ts.log_fd, r.bytes, r.len);
    file_close(ts.log_fd);
}

// Question at row 21, column 20; the answer straight into the field.
template <size_t N>
void ask(const char* question, char (&field)[N]) {
    prompt_clear();
    scr_goto(kPromptRow, kPromptCol);
    scr_printf("%s", question);
    con_read_line(field, static_cast<int>(N));
}

}  // namespace

void log_write() {
    date_text_build(ts.prof.date_text);
    time_text_build(ts.prof.time_text);
    log_append_record();
}

void log_append_record() {
    prompt_clear();
    append_record(build_record());
    std::memset(ts.log_rst, 0, sizeof(ts.log_rst));
    std::memset(ts.log_band, 0, sizeof(ts.log_band));
}

void log_qso() {
    ask("What is the BAND or FREQUENCY?..", ts.log_band);
    ask("What is his RST?..", ts.log_rst);
    log_write();
    ts.cur_char = kKeyF2;  // the main loop then types "<"
}
