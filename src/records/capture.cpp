// The two switches of the copies of received text: printer echo (F3) and the
// capture file (F5). The byte writers themselves sit in the receive path.
#include <cstring>

#include "platform/platform.h"
#include "records/records.h"
#include "screen/screen.h"

void printer_toggle() {
    ts.prof.printer_on = ts.prof.printer_on ? 0 : 1;
    scr_goto(kStatusRow, kStatusPrintCol);
    scr_printf("%s", ts.prof.printer_on ? "PRINT" : "     ");
}

void file_name_ask(char (&name)[kFileNameMax + 1]) {
    scr_goto(kPromptRow, kPromptCol);
    scr_printf("Enter filename: %s", name);
    scr_goto(kPromptRow, 36);
    con_read_line(ts.input_buf, static_cast<int>(sizeof(ts.input_buf)));
    if (ts.input_buf[0] != '\0') {
        std::memcpy(name, ts.input_buf, kFileNameMax);
        std::memset(ts.input_buf, 0, kFileNameMax);
    }
    prompt_clear();
}

void capture_dialog() {
    prompt_clear();
    if (ts.prof.capture_on) file_close(ts.prof.capture_fd);
    file_name_ask(ts.capture_name);
    scr_goto(kPromptRow, kPromptCol);
    scr_printf("Delete old file? <Y or N>: ");
    if (key_get_echo() == 'Y') file_close(file_create(ts.capture_name));
    prompt_clear();
    // Appending: what another program writes into the same file meanwhile
    // stays, and a FIFO or a device can take the capture too.
    ts.prof.capture_fd = static_cast<int16_t>(file_open(ts.capture_name, kOpenAppend));
    if (ts.prof.capture_fd < 0) {
        scr_goto(kPromptRow, kPromptCol);
        scr_printf("File not found");
        ts.prof.capture_on = 0;
        return;
    }
    file_seek(ts.prof.capture_fd, 0, kSeekEnd);
    ts.prof.capture_on = 1;
}
