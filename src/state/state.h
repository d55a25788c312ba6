// The program-wide state record: everything the program knows lives in `ts`,
// a TermState. Its middle stretch, the ProfileRecord, is the operator profile
// stored in INFOINFO.TXT, laid out byte for byte as the file holds it. Beside
// the record: the screen layout every part draws by, and state_reset.
//
// This is the ground floor of the program: it includes nothing of the
// program, and every part that reads or writes the state includes it.
#pragma once

#include <cstddef>
#include <cstdint>

// Screen layout, 1-based rows and columns.
constexpr int kRxTop = 1;  // receive region rows 1-18
constexpr int kRxBottom = 18;
constexpr int kStatusRow = 20;  // black on status_color
constexpr int kPromptRow = 21;  // status_color on black
// The fields of the status row, and where questions begin on the prompt row
// (1-based columns).
constexpr int kStatusTimeCol = 2;        // HHMM, then "Z"
constexpr int kStatusDateCol = 8;        // the date, 10 cells
constexpr int kStatusPrintCol = 19;      // "PRINT" while printer echo is on
constexpr int kStatusModeCol = 25;       // the mode text
constexpr int kStatusTxRxCol = 31;       // TX or RX
constexpr int kStatusSpeedCol = 38;      // the speed inside the mode text
constexpr int kStatusAutoCrCol = 48;     // "AUTO C/R"
constexpr int kStatusLinkClearCol = 57;  // the link's fields are cleared from here
constexpr int kStatusHisFieldCol = 58;   // the other station's selcal and call
constexpr int kStatusHisCallCol = 65;    // the call alone, as Alt-F8 shows it
constexpr int kPromptCol = 20;
constexpr int kTxTop = 22;  // transmit region rows 22-25
constexpr int kTxBottom = 25;
constexpr int kWordBufSize = 4096;
// A word is sent as it stands once it holds this many characters, so a carriage
// return still has room for its CR, LF and NUL in word_buf.
constexpr int kWordMax = 4093;

constexpr int kTimeTextSize = 12;  // H:M:S:C and its NUL, with room to spare

// The 166-byte operator profile, in the order and widths of INFOINFO.TXT.
// Words are 16-bit; texts are NUL-terminated in arrays of the given size.
struct ProfileRecord {
    int16_t cw_wpm = 29;                 // CW speed, words per minute (1-99)
    int16_t rtty_baud = 45;              // RTTY speed: 45, 50, 57, 75, or 0 for 100 baud
    int16_t printer_on = 0;              // printer echo of received text (F3), 0/1
    int16_t capture_on = 0;              // capture of received text to a file (F5), 0/1
    int16_t printer_fd = 0;              // handle of the printer device LPT1:
    int16_t capture_fd = 0;              // handle of the receive capture file
    int16_t txfile_fd = 0;               // handle of the transmit file
    int16_t auto_cr = 1;                 // AUTO C/R is on (F4), 0/1
    int16_t arq_link = 0;                // an AMTOR ARQ call was started from here, 0/1
    int16_t rx_color = 14;               // foreground colour of received text, 0-15
    int16_t spare1 = 0;                  // unused, kept for the file layout
    int16_t status_color = 2;            // status row background, prompt row foreground, 0-7
    int16_t spare2 = 0;                  // unused, kept for the file layout
    int16_t tx_color = 7;                // foreground colour of typed text, 0-7
    int16_t spare3 = 0;                  // unused, kept for the file layout
    int16_t word_len = 0;                // characters in word_buf, 0-kWordMax
    int16_t rx_eol = 0;                  // end-of-line flag of one rx_poll call, 0/1
    char my_selcal[6] = {};              // own AMTOR selcal, up to 5 characters
    char my_call[12] = {};               // own call sign, up to 11
    char my_qth[60] = {};                // own QTH, up to 59
    char my_name[12] = {};               // own name, up to 11
    char time_text[kTimeTextSize] = {};  // last time built, H:M:S:C
    char date_text[12] = {};             // last date built, D.M.YYYY
    char his_selcal[6] = {};             // other station's selcal, up to 5
    char his_call[12] = {};              // other station's call sign, up to 11
};

constexpr int kProfileSize = 166;
static_assert(sizeof(ProfileRecord) == kProfileSize);
static_assert(offsetof(ProfileRecord, cw_wpm) == 0);
static_assert(offsetof(ProfileRecord, rtty_baud) == 2);
static_assert(offsetof(ProfileRecord, printer_on) == 4);
static_assert(offsetof(ProfileRecord, capture_on) == 6);
static_assert(offsetof(ProfileRecord, printer_fd) == 8);
static_assert(offsetof(ProfileRecord, capture_fd) == 10);
static_assert(offsetof(ProfileRecord, txfile_fd) == 12);
static_assert(offsetof(ProfileRecord, auto_cr) == 14);
static_assert(offsetof(ProfileRecord, arq_link) == 16);
static_assert(offsetof(ProfileRecord, rx_color) == 18);
static_assert(offsetof(ProfileRecord, spare1) == 20);
static_assert(offsetof(ProfileRecord, status_color) == 22);
static_assert(offsetof(ProfileRecord, spare2) == 24);
static_assert(offsetof(ProfileRecord, tx_color) == 26);
static_assert(offsetof(ProfileRecord, spare3) == 28);
static_assert(offsetof(ProfileRecord, word_len) == 30);
static_assert(offsetof(ProfileRecord, rx_eol) == 32);
static_assert(offsetof(ProfileRecord, my_selcal) == 34);
static_assert(offsetof(ProfileRecord, my_call) == 40);
static_assert(offsetof(ProfileRecord, my_qth) == 52);
static_assert(offsetof(ProfileRecord, my_name) == 112);
static_assert(offsetof(ProfileRecord, time_text) == 124);
static_assert(offsetof(ProfileRecord, date_text) == 136);
static_assert(offsetof(ProfileRecord, his_selcal) == 148);
static_assert(offsetof(ProfileRecord, his_call) == 154);

// The receive path's watch for "DE" and a call sign after it.
constexpr int kCallTokenMax = 10;  // characters of a call-sign token
struct CallWatch {
    char word[kCallTokenMax + 1] = {};  // the word being received, while it can be a call
    int16_t word_len = 0;               // its length; kCallTokenMax + 1 once too long
    int16_t after_de = 0;               // the last word was "DE", only blanks since, 0/1
    char call[kCallTokenMax + 1] = {};  // the last call heard after "DE" that is not my_call
};

struct TermState {
    // Cursor block.
    int16_t tx_row = kTxTop;  // row of the next transmit-region character, 22-25
    int16_t tx_col = 1;       // column of the next transmit-region character, 1-80
    int16_t rx_row = kRxTop;  // row of the next receive-region character, 1-18
    int16_t rx_col = 1;       // column of the next receive-region character, 1-80

    ProfileRecord prof;  // the operator profile, loaded from INFOINFO.TXT

    char cw_wpm_text[4] = "20";              // CW speed as shown and sent
    char capture_name[14] = "RCVDAUTO.TXT";  // receive capture file name, up to 13
    char txfile_name[14] = "TRANSMIT.TXT";   // transmit file name, up to 13
    char cmd_rtty_baud[3] = {};              // ESC "B", filled at start-up
    char rtty_baud_text[4] = "45";           // RTTY speed as sent, "00" is 100 baud
    char input_buf[18] = {};                 // line input for names and colours, up to 17
    char cmd_amtor[3] = {};                  // ESC "A"
    char crlf[3] = {};                       // CR LF, written by the QSO log
    char cmd_rtty[3] = {};                   // ESC "R"
    char cmd_cw[3] = {};                     // ESC "C"
    char cmd_ascii[3] = {};                  // ESC "D"
    char cmd_cw_speed[3] = {};               // ESC "S"
    uint8_t cur_char = 0;              // the byte being handled: key, key code, rx or file byte
    char word_buf[kWordBufSize] = {};  // typed characters not yet sent
    char log_band[7] = {};             // band or frequency for the log, up to 6
    char log_rst[25] = {};             // RST for the log, up to 24
    int16_t profile_fd = 0;            // handle of INFOINFO.TXT while it is written
    int16_t log_fd = 0;                // handle of LOGFNAME.TXT while a record is written
    int16_t profile_changed = 0;       // set by Alt-F7: reload the profile, 0/1
    int16_t mode_amtor = 0;            // the TU is in AMTOR mode, 0/1
    int16_t mode_rtty = 0;             // the TU is in RTTY mode, 0/1
    int16_t mode_cw = 0;               // the TU is in CW mode, 0/1
    int16_t mode_ascii = 0;            // the TU is in ASCII mode, 0/1

    CallWatch heard;            // the other station's call as the receive path heard it
    int16_t id_minutes = 10;    // legal-ID interval in minutes (--id-minutes), 1-60; 0 off
    int64_t id_start_ms = -1;   // clock (ms) when the unidentified sending began; -1 none
    uint32_t id_sent_seen = 0;  // bytes sent to the TU that the ID timer has accounted for
    int16_t id_shown = -1;      // the ID field as shown: -1 blank, minutes, or kIdDue

    int16_t word_cut = 0;         // typed characters a stop key kept from the line, not yet said
    int16_t away_dropped = 0;     // typed characters the line did not take since the port went
    int16_t text_cut = 0;         // command text bytes a stop key kept from the line, not yet said
    int16_t command_refused = 0;  // command bytes a port that is away did not take, not yet said
    int16_t away_commands = 0;    // command bytes the line did not take since the port went
    char news_last[80] = {};      // the newest news of the link or the host on the prompt row
    int16_t rtty45_at_start = 0;  // the TU starts in RTTY at 45 baud (the software TU), 0/1
};
constexpr int16_t kIdDue = 999;  // id_shown once the interval is reached ("ID!!")

extern TermState ts;

// Puts every field back to its initial value (start of a run; tests).
void state_reset();

// Key codes of the extended keys, as cur_char holds them after the 0 byte.
enum KeyCode : uint8_t {
    kKeyAltSlash = 53,  // or Esc /: searches the scrollback back for a text
    kKeyF1 = 59,
    kKeyF2 = 60,
    kKeyF3 = 61,
    kKeyF4 = 62,
    kKeyF5 = 63,
    kKeyF6 = 64,
    kKeyF7 = 65,
    kKeyF8 = 66,
    kKeyF9 = 67,
    kKeyF10 = 68,
    kKeyHome = 71,
    kKeyPgUp = 73,  // the scrollback view, outside the command table
    kKeyEnd = 79,
    kKeyPgDn = 81,
    kKeyIns = 82,
    kKeyDel = 83,
    kKeyShiftF1 = 84,  // Shift-F1..Shift-F10 are 84-93: the macro keys
    kKeyShiftF10 = 93,
    kKeyAltF1 = 104,
    kKeyAltF2 = 105,
    kKeyAltF3 = 106,
    kKeyAltF4 = 107,
    kKeyAltF5 = 108,
    kKeyAltF6 = 109,
    kKeyAltF7 = 110,
    kKeyAltF8 = 111,
    kKeyAltF9 = 112,
    kKeyAltF10 = 113,
    kKeyCtrlPgUp = 132,  // or Esc <: the scrollback's oldest row
};
