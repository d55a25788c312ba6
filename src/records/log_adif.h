// What qsobench-log makes of the QSO log: each record checked and mapped to
// ADIF 3.1 fields, written as one ADIF record a line, or shown as a table.
//
//   adif_band_for_mhz, adif_band_named    the ADIF band enumeration
//   adif_qso_from_record                  a record's date, time and fields checked and mapped
//   adif_header, adif_record_line         the ADIF text
//   log_to_adif, log_to_table             a whole log, with the records that could not be read
//   profile_station_call                  the own call from INFOINFO.TXT's bytes
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "records/log_record.h"

// A contact as ADIF fields; an empty string is a field left out.
struct AdifQso {
    std::string qso_date;  // YYYYMMDD
    std::string time_on;   // HHMMSS
    std::string call;
    std::string freq;  // MHz
    std::string band;  // as ADIF spells it: "20m", "70cm"
    std::string rst_sent;
    std::string mode;
    std::string submode;
    std::string comment;  // a band answer that is neither a frequency nor a band
};

// The band whose range (MHz, both edges included) holds mhz; "" for none.
const char* adif_band_for_mhz(double mhz);
// The band that text names, in any letter case; "" when it names none.
const char* adif_band_named(const std::string& text);

// Printable ASCII (0x20-0x7E) only, as ADIF strings must be.
bool adif_text_ok(const std::string& text);

// False, with the reason, for a record whose date or time cannot be read.
bool adif_qso_from_record(const LogRecord& rec, AdifQso& qso, std::string& problem);

// The free-text line, then ADIF_VER, PROGRAMID, PROGRAMVERSION and <EOH>.
std::string adif_header();
// The contact's fields, STATION_CALLSIGN when one is given, then <EOR> and a
// newline. Field lengths are counted in bytes.
std::string adif_record_line(const AdifQso& qso, const std::string& station_call);

// A record that could not be read: its byte offset in the log and why.
struct LogProblem {
    size_t offset;
    std::string what;
};

// The header and one line per readable record; the others go to problems, in
// the order of the log.
std::string log_to_adif(const std::string& log_bytes, const std::string& station_call,
                        std::vector<LogProblem>& problems);
// A heading and one aligned row per readable record.
std::string log_to_table(const std::string& log_bytes, std::vector<LogProblem>& problems);

// The own call sign kept in the operator profile; "" when the bytes hold none
// (or one that is not printable text).
std::string profile_station_call(const std::string& profile_bytes);
