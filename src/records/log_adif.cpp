// The QSO log as ADIF 3.1: the record's texts checked and mapped to ADIF
// fields, one ADIF record a line; and the same records as a table.
#include "records/log_adif.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "state/state.h"

namespace {

// Turns the raw bytes of a QSO log into ADIF text or an aligned table. Both conversions go through
// for_each_qso, which scans one record after another, maps each to an AdifQso and passes it to the
// caller's callback; a record that cannot be read or mapped goes to the problem list with its
// offset, and the scan goes on. Date and time must parse, while a band answer that fits nothing
// survives as a comment. Empty values are left out of the ADIF and shown as a dash in the table's
// text columns. Nothing is remembered between calls.
struct AdifBand {
    const char* name;
    double lower_mhz;
    double upper_mhz;
};

// The ADIF 3.1.0 band enumeration.
constexpr AdifBand kBands[] = {
    {"2190m", 0.1357, 0.1378},
    {"630m", 0.472, 0.479},
    {"560m", 0.501, 0.504},
    {"160m", 1.8, 2.0},
    {"80m", 3.5, 4.0},
    {"60m", 5.06, 5.45},
    {"40m", 7.0, 7.3},
    {"30m", 10.1, 10.15},
    {"20m", 14.0, 14.35},
    {"17m", 18.068, 18.168},
    {"15m", 21.0, 21.45},
    {"12m", 24.89, 24.99},
    {"10m", 28.0, 29.7},
    {"6m", 50.0, 54.0},
    {"4m", 70.0, 71.0},
    {"2m", 144.0, 148.0},
    {"1.25m", 222.0, 225.0},
    {"70cm", 420.0, 450.0},
    {"33cm", 902.0, 928.0},
    {"23cm", 1240.0, 1300.0},
    {"13cm", 2300.0, 2450.0},
    {"9cm", 3300.0, 3500.0},
    {"6cm", 5650.0, 5925.0},
    {"3cm", 10000.0, 10500.0},
    {"1.25cm", 24000.0, 24250.0},
    {"6mm", 47000.0, 47200.0},
    {"4mm", 75500.0, 81000.0},
    {"2.5mm", 119980.0, 120020.0},
    {"2mm", 142000.0, 149000.0},
    {"1mm", 241000.0, 250000.0},
};

// The ADIF mode and submode of each log mode; AMTOR is ADIF's TOR.
struct AdifMode {
    const char* mode;
    const char* submode;
};
// The log mode number is the index, so the rows must stay in that numbering's order. An empty mode
// or submode makes add_field leave the field out.
constexpr AdifMode kModes[kLogModeCount] = {
    {"", ""}, {"TOR", ""}, {"RTTY", ""}, {"CW", ""}, {"RTTY", "ASCI"},
};

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(' ');
    // All spaces or empty: without this return, substr would throw on npos.
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Splits text at `sep` into numbers of 1 to max_digits[i] digits each.
bool split_numbers(const std::string& text, char sep, const int* max_digits, int count, int* out) {
    size_t pos = 0;
    for (int i = 0; i < count; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != sep) return false;
            ++pos;
        }
        int digits = 0, value = 0;
        while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
            // The limit is tested before the digit is added, so with the limits used here (at most
            // 4) value cannot overflow an int.
            if (++digits > max_digits[i]) return false;
            value = value * 10 + (text[pos++] - '0');
        }
        // An empty number fails, as between the dots of "5..2024".
        if (digits == 0) return false;
        out[i] = value;
    }
    // Anything after the last number fails the whole text, even a blank or one more separator.
    return pos == text.size();
}

int days_in_month(int month, int year) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month must already be 1 to 12, since it indexes the table; adif_date tests it earlier in
    // the same || chain. 2000 counts as a leap year, 1900 does not.
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// D.M.YYYY to YYYYMMDD; ADIF dates start in 1930.
bool adif_date(const std::string& text, std::string& out) {
    static constexpr int kDigits[3] = {2, 2, 4};
    int dmy[3];
    if (!split_numbers(text, '.', kDigits, 3, dmy)) return false;
    const int day = dmy[0], month = dmy[1], year = dmy[2];
    if (year < 1930 || month < 1 || month > 12 || day < 1 || day > days_in_month(month, year))
        return false;
    char buf[40];  // room for any int, though the checks above keep it to 8
    // "5.3.2024" becomes "20240305"; log_to_table cuts this text at fixed places and needs exactly
    // these 8 digits.
    std::snprintf(buf, sizeof(buf), "%04d%02d%02d", year, month, day);
    out = buf;
    return true;
}

// H:M:S:C (C in hundredths) to HHMMSS.
bool adif_time(const std::string& text, std::string& out) {
    static constexpr int kDigits[4] = {2, 2, 2, 2};
    int hmsc[4];
    if (!split_numbers(text, ':', kDigits, 4, hmsc)) return false;
    // The hundredths must be present and numeric, but are then dropped without rounding:
    // "7:5:9:42" gives "070509".
    if (hmsc[0] > 23 || hmsc[1] > 59 || hmsc[2] > 59) return false;
    char buf[40];  // room for any int, though the checks above keep it to 6
    std::snprintf(buf, sizeof(buf), "%02d%02d%02d", hmsc[0], hmsc[1], hmsc[2]);
    out = buf;
    return true;
}

// Digits with at most one decimal point, as ADIF numbers are written: a
// leading point gains a 0, a trailing one is dropped. False for anything else.
bool mhz_number(const std::string& text, std::string& out) {
    int digits = 0, points = 0;
    for (char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c)))
            ++digits;
        else if (c == '.')
            ++points;
        else
            return false;
    }
    if (digits == 0 || points > 1) return false;
    // Written only once the text has passed, so a failed try leaves qso.freq empty for
    // map_band_answer. ".5" becomes "0.5" and "14." becomes "14"; a lone "." was refused for
    // having no digit.
    out = text;
    if (out.front() == '.') out.insert(0, "0");
    if (out.back() == '.') out.pop_back();
    return true;
}

// The band or frequency answer: a number is MHz, with the band that holds it;
// a band name is the band alone; anything else is kept as a comment.
void map_band_answer(const std::string& answer, AdifQso& qso) {
    if (answer.empty()) return;
    // Numbers are tried first: "20" is 20 MHz, which lies in no band, so only the frequency is
    // set, while "20m" is no number and goes on to the band names.
    if (mhz_number(answer, qso.freq)) {
        qso.band = adif_band_for_mhz(std::strtod(qso.freq.c_str(), nullptr));
        return;
    }
    qso.band = adif_band_named(answer);
    if (qso.band.empty()) qso.comment = "band or frequency: " + answer;
}

void add_field(std::string& line, const char* name, const std::string& value) {
    if (value.empty()) return;
    line += '<';
    line += name;
    line += ':';
    // The length tells a reader where the value ends, so the value needs no escaping; the space
    // added after it is not counted.
    line += std::to_string(value.size());  // bytes
    line += '>';
    line += value;
    line += ' ';
}

void add_problem(std::vector<LogProblem>& problems, size_t offset, const std::string& what) {
    problems.push_back({offset, what});
}

// Calls each_qso(rec, qso) for every readable record, in order; the others go
// to problems.
template <typename F>
void for_each_qso(const std::string& log_bytes, std::vector<LogProblem>& problems, F each_qso) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(log_bytes.data());
    size_t at = 0;
    for (;;) {
        LogRecord rec;
        const LogScan scan = log_record_scan(bytes, log_bytes.size(), at, rec);
        // Length 0 ends the loop; going on with it would leave the offset where it is for ever.
        if (scan.length == 0) return;
        // A fresh one for each record: the mapping sets frequency, band and comment only in some
        // cases, and old values would show through.
        AdifQso qso;
        std::string problem = scan.problem;
        if (scan.ok && adif_qso_from_record(rec, qso, problem))
            each_qso(rec, qso);
        else
            add_problem(problems, at, problem);
        // Unreadable records are stepped over too, by the length the scan gave.
        at += scan.length;
    }
}

// Columns padded to their widest cell, two spaces apart, no trailing blanks.
std::string aligned(const std::vector<std::vector<std::string>>& rows) {
    std::vector<size_t> width;
    for (const auto& row : rows) {
        // Grows for a longer row and never shrinks, so rows may differ in length.
        width.resize(std::max(width.size(), row.size()), 0);
        for (size_t c = 0; c < row.size(); ++c) width[c] = std::max(width[c], row[c].size());
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            // With a widest cell of 10, "DATE" gets 10 - 4 + 2 = 8 spaces; the last cell gets
            // none.
            if (c + 1 < row.size()) line += std::string(width[c] - row[c].size() + 2, ' ');
        }
        // On a line of blanks alone npos + 1 wraps to 0, and the whole line is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        out += line + '\n';
    }
    return out;
}

std::string or_dash(const std::string& text) {
    return text.empty() ? "-" : text;
}

// The same text, the case of ASCII letters aside, whatever the locale.
bool same_letters_any_case(const std::string& text, const char* name) {
    const auto lower = [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    const size_t n = std::strlen(name);
    // Equal lengths keep the loop inside both texts and stop "20" from matching "20m".
    if (text.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
        if (lower(text[i]) != lower(name[i])) return false;
    return true;
}

}  // namespace

const char* adif_band_for_mhz(double mhz) {
    for (const AdifBand& b : kBands)
        if (mhz >= b.lower_mhz && mhz <= b.upper_mhz) return b.name;
    return "";
}

const char* adif_band_named(const std::string& text) {
    for (const AdifBand& b : kBands)
        if (same_letters_any_case(text, b.name)) return b.name;
    return "";
}

bool adif_text_ok(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// Only date and time can fail a record; an empty call, band or report passes. After a failure qso
// may be partly filled, and problem holds the reason; on success problem is left alone.
bool adif_qso_from_record(const LogRecord& rec, AdifQso& qso, std::string& problem) {
    const std::string date = trimmed(rec.text[kLogDate]);
    const std::string time = trimmed(rec.text[kLogTime]);
    if (!adif_date(date, qso.qso_date)) {
        problem = date.empty() ? "no date" : "unreadable date \"" + date + "\"";
        return false;
    }
    if (!adif_time(time, qso.time_on)) {
        problem = time.empty() ? "no time" : "unreadable time \"" + time + "\"";
        return false;
    }
    qso.call = trimmed(rec.text[kLogCall]);
    map_band_answer(trimmed(rec.text[kLogBand]), qso);
    qso.rst_sent = trimmed(rec.text[kLogRst]);
    qso.mode = kModes[rec.mode].mode;
    qso.submode = kModes[rec.mode].submode;
    return true;
}

std::string adif_header() {
    std::string line = "QSOBENCH QSO log, written as ADIF by qsobench-log " QSB_VERSION "\n";
    add_field(line, "ADIF_VER", "3.1.0");
    add_field(line, "PROGRAMID", "QSOBENCH");
    add_field(line, "PROGRAMVERSION", QSB_VERSION);
    return line + "<EOH>\n";
}

std::string adif_record_line(const AdifQso& qso, const std::string& station_call) {
    std::string line;
    add_field(line, "QSO_DATE", qso.qso_date);
    add_field(line, "TIME_ON", qso.time_on);
    add_field(line, "CALL", qso.call);
    add_field(line, "FREQ", qso.freq);
    add_field(line, "BAND", qso.band);
    add_field(line, "RST_SENT", qso.rst_sent);
    add_field(line, "MODE", qso.mode);
    add_field(line, "SUBMODE", qso.submode);
    add_field(line, "COMMENT", qso.comment);
    add_field(line, "STATION_CALLSIGN", station_call);
    return line + "<EOR>\n";
}

std::string log_to_adif(const std::string& log_bytes, const std::string& station_call,
                        std::vector<LogProblem>& problems) {
    std::string out = adif_header();
    for_each_qso(log_bytes, problems, [&](const LogRecord&, const AdifQso& qso) {
        out += adif_record_line(qso, station_call);
    });
    return out;
}

std::string log_to_table(const std::string& log_bytes, std::vector<LogProblem>& problems) {
    std::vector<std::vector<std::string>> rows = {
        {"DATE", "TIME UTC", "CALL", "BAND/FREQ", "RST", "MODE"}};
    for_each_qso(log_bytes, problems, [&](const LogRecord& rec, const AdifQso& qso) {
        const std::string& d = qso.qso_date;
        const std::string& t = qso.time_on;
        // The band column shows the answer as logged, not the band derived from it.
        rows.push_back({d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2),
                        t.substr(0, 2) + ":" + t.substr(2, 2) + ":" + t.substr(4, 2),
                        or_dash(qso.call), or_dash(trimmed(rec.text[kLogBand])),
                        or_dash(qso.rst_sent), or_dash(log_mode_name(rec.mode))});
    });
    return aligned(rows);
}

std::string profile_station_call(const std::string& profile_bytes) {
    constexpr size_t at = offsetof(ProfileRecord, my_call);
    constexpr size_t capacity = sizeof(ProfileRecord::my_call) - 1;  // a loaded text is cut here
    // A profile that ends before the field gives no call; one that ends inside it is read as far
    // as it goes, since substr clips the length.
    if (profile_bytes.size() <= at) return "";
    const std::string field = profile_bytes.substr(at, capacity);
    const std::string call = trimmed(field.substr(0, field.find('\0')));
    // A call with bytes outside printable ASCII counts as none, and add_field then omits the
    // station field.
    return adif_text_ok(call) ? call : "";
}
