// The operator profile: INFOINFO.TXT as a little-endian byte image of the
// ProfileRecord, and the load that brings it back at each pass of the outer
// loop.
#include <cstring>
#include <type_traits>

#include "platform/platform.h"
#include "records/records.h"

namespace {

// Calls visit(offset, field) for every field of the record in file order. The
// offsets are those of the file, written out so that the file layout does not
// depend on how a compiler lays out the struct.
template <typename Record, typename Visit>
void visit_fields(Record& rec, Visit&& visit) {
    visit(0, rec.cw_wpm);
    visit(2, rec.rtty_baud);
    visit(4, rec.printer_on);
    visit(6, rec.capture_on);
    visit(8, rec.printer_fd);
    visit(10, rec.capture_fd);
    visit(12, rec.txfile_fd);
    visit(14, rec.auto_cr);
    visit(16, rec.arq_link);
    visit(18, rec.rx_color);
    visit(20, rec.spare1);
    visit(22, rec.status_color);
    visit(24, rec.spare2);
    visit(26, rec.tx_color);
    visit(28, rec.spare3);
    visit(30, rec.word_len);
    visit(32, rec.rx_eol);
    visit(34, rec.my_selcal);
    visit(40, rec.my_call);
    visit(52, rec.my_qth);
    visit(112, rec.my_name);
    visit(124, rec.time_text);
    visit(136, rec.date_text);
    visit(148, rec.his_selcal);
    visit(154, rec.his_call);
}

void put_word(uint8_t* out, int16_t value) {
    const auto bits = static_cast<uint16_t>(value);
    out[0] = static_cast<uint8_t>(bits & 0xFF);
    out[1] = static_cast<uint8_t>(bits >> 8);
}

int16_t get_word(const uint8_t* in) {
    return static_cast<int16_t>(static_cast<uint16_t>(in[0] | (in[1] << 8)));
}

// What a load must not take from the file: values that describe this run's
// own open files and its unsent word, not the operator.
struct RunOwned {
    int16_t word_len;
    int16_t capture_on;
    int16_t printer_fd;
    int16_t capture_fd;
    int16_t txfile_fd;
};

RunOwned run_owned_save() {
    const ProfileRecord& p = ts.prof;
    return {p.word_len, p.capture_on, p.printer_fd, p.capture_fd, p.txfile_fd};
}

void run_owned_restore(const RunOwned& keep) {
    ProfileRecord& p = ts.prof;
    p.word_len = keep.word_len;
    p.capture_on = keep.capture_on;
    p.printer_fd = keep.printer_fd;
    p.capture_fd = keep.capture_fd;
    p.txfile_fd = keep.txfile_fd;
}

// Ends a loaded text at its capacity and at its first control byte. No answer
// typed into a field holds a control byte, and one from a damaged file would
// be acted on where the text is shown (a form feed blanks the whole screen).
template <size_t N>
void text_keep_printable(char (&text)[N]) {
    text[N - 1] = '\0';
    for (char& c : text) {
        if (static_cast<uint8_t>(c) < 0x20) {
            c = '\0';
            return;
        }
    }
}

// A damaged or foreign file must not run one text into the next, put control
// bytes on the screen, nor give a colour that is no PC colour: every text ends
// at its first control byte or its capacity, and a colour keeps only the bits
// of the attribute nibble it stands for (as the PC's attribute byte would
// show it).
void keep_loaded_values_in_bounds() {
    ProfileRecord& p = ts.prof;
    visit_fields(p, [](int, auto& field) {
        if constexpr (std::is_array_v<std::remove_reference_t<decltype(field)>>) {
            text_keep_printable(field);
        }
    });
    p.rx_color &= 0x0F;
    p.status_color &= 0x07;
    p.tx_color &= 0x07;
}

// Reads up to count bytes, going on after a short read until the end.
int read_up_to(int fd, uint8_t* buf, int count) {
    int got = 0;
    while (got < count) {
        const int n = file_read(fd, buf + got, count - got);
        if (n <= 0) break;
        got += n;
    }
    return got;
}

}  // namespace

void profile_to_bytes(const ProfileRecord& rec, uint8_t out[kProfileSize]) {
    visit_fields(rec, [out](int offset, const auto& field) {
        if constexpr (std::is_array_v<std::remove_reference_t<decltype(field)>>) {
            std::memcpy(out + offset, field, sizeof(field));
        } else {
            put_word(out + offset, field);
        }
    });
}

// Byte-granular: the record's own image is overlaid with the leading count
// bytes and decoded again, so a field that the data covers only in part keeps
// its uncovered bytes (the high byte of a word, the tail of a text).
void profile_from_bytes(ProfileRecord& rec, const uint8_t* in, int count) {
    if (count <= 0) return;
    if (count > kProfileSize) count = kProfileSize;
    uint8_t image[kProfileSize];
    profile_to_bytes(rec, image);
    std::memcpy(image, in, static_cast<size_t>(count));
    visit_fields(rec, [&image](int offset, auto& field) {
        if constexpr (std::is_array_v<std::remove_reference_t<decltype(field)>>) {
            std::memcpy(field, image + offset, sizeof(field));
        } else {
            field = get_word(image + offset);
        }
    });
}

void profile_load() {
    const RunOwned keep = run_owned_save();
    const int fd = file_open(kProfileFileName, kOpenReadWrite);
    if (fd < 0) {
        profile_entry();
    } else {
        uint8_t image[kProfileSize];
        const int got = read_up_to(fd, image, kProfileSize);
        file_close(fd);
        profile_from_bytes(ts.prof, image, got);
    }
    run_owned_restore(keep);
    keep_loaded_values_in_bounds();
}
