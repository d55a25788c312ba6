// The transmit file (F6): a prepared text sent through the typing path byte by
// byte, the receive path running after each byte, with the tilde escapes ~I,
// ~T, ~D and ~L. Any key stops it.

#include "core/core.h"
#include "host/host.h"
#include "platform/platform.h"
#include "records/records.h"
#include "screen/screen.h"
#include "serial/serial.h"
#include "tu/tu.h"

namespace {

constexpr uint8_t kTilde = 0x7E;
constexpr int kEmptyPassRestMs = 10;

enum class PassEnd { kEndOfFile, kKeyPressed, kRestart };

bool read_byte(uint8_t& byte) {
    return file_read(ts.prof.txfile_fd, &byte, 1) == 1;
}

// ~T: the date and time of this moment, sent and then logged from the same
// texts, so that the stamp is never stale and its record agrees with it.
void stamp_and_log() {
    date_text_build(ts.prof.date_text);
    time_text_build(ts.prof.time_text);
    time_stamp_send();
    log_append_record();
}

// Runs the command of the byte after a tilde; true for ~L, which restarts the
// file. Any other byte is dropped together with the tilde.
bool run_escape(uint8_t letter) {
    switch (letter) {
        case 'I':
            ts.cur_char = 0;
            tu_send_id();
            return false;
        case 'T':
            ts.cur_char = 0;
            stamp_and_log();
            return false;
        case 'D':
            ts.cur_char = 0;
            tu_receive();
            return false;
        case 'L':
            ts.cur_char = 0;
            return true;
        default:
            return false;
    }
}

// Sends the open file from where it stands. A key is tested before every
// byte, except the one right after an escape. `typed` tells whether any byte
// went through the typing path.
PassEnd send_pass(bool& typed) {
    bool test_key = true;
    typed = false;
    for (;;) {
        if (test_key && key_ready()) return PassEnd::kKeyPressed;
        test_key = true;
        uint8_t byte = 0;
        if (!read_byte(byte)) return PassEnd::kEndOfFile;
        ts.cur_char = byte;
        if (byte != kTilde) {
            tx_type();
            rx_poll();
            // The receive path leaves the byte it showed in cur_char; the
            // main loop must find the file's byte there, or a received "<"
            // would be sent.
            ts.cur_char = byte;
            typed = true;
            continue;
        }
        if (!read_byte(byte)) return PassEnd::kEndOfFile;
        ts.cur_char = byte;
        const int16_t cut_before = ts.text_cut;
        const bool restart = run_escape(byte);
        command_refused_say();  // ~I's bytes, when the port is away
        // A key that cut ~I's text has stopped the file, even at its end.
        if (ts.text_cut != cut_before) return PassEnd::kKeyPressed;
        if (restart) return PassEnd::kRestart;
        test_key = false;
    }
}

}  // namespace

void txfile_send() {
    prompt_clear();
    file_name_ask(ts.txfile_name);
    if (!txfile_send_named(ts.txfile_name)) {
        scr_goto(kPromptRow, kPromptCol);
        scr_printf("File not found");
    }
}

bool txfile_send_named(const char* name) {
    for (;;) {
        ts.prof.txfile_fd = static_cast<int16_t>(file_open(name, kOpenRead));
        if (ts.prof.txfile_fd < 0) return false;
        file_seek(ts.prof.txfile_fd, 0, kSeekSet);
        bool typed = false;
        key_any_stops(true);  // a key cuts short a word being sent
        const PassEnd end = send_pass(typed);
        key_any_stops(false);
        file_close(ts.prof.txfile_fd);
        // A file that only repeats itself sends nothing that paces it: rest a
        // moment (or until a key) between passes rather than spin.
        if (end == PassEnd::kRestart && !typed) platform_idle_wait(kEmptyPassRestMs);
        if (end == PassEnd::kRestart) continue;
        if (end == PassEnd::kKeyPressed) {
            com_send(ctl_cancel);
            // A request to end stops the file as a key does; once the TU has
            // been told to drop what it holds, the program ends here, before
            // the main loop could send anything more, and takes the word the
            // file had begun with it: what was not sent is said first. A key
            // is left waiting for the main loop.
            if (host_quit_signal() != 0) {
                word_begun_drop();
                typed_ahead_drop();
            }
            platform_service();
        }
        return true;
    }
}

// Date text with its NUL, a space, HHMM read from the time text by the
// positions of its ":" separators, and "Z".
void time_stamp_send() {
    const char* date = ts.prof.date_text;
    for (size_t i = 0; i < sizeof(ts.prof.date_text); ++i) {
        com_send(static_cast<uint8_t>(date[i]));
        if (date[i] == '\0') break;
    }
    com_send(' ');
    char hhmm[4];
    time_hhmm(ts.prof.time_text, hhmm);
    for (char digit : hhmm) com_send(static_cast<uint8_t>(digit));
    com_send('Z');
}
