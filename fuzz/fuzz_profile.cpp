// The profile loader: any bytes as INFOINFO.TXT, loaded; then typing, the
// profile entry answered from the same input, its save, and a load of what
// was saved.
//
// Input: byte 0 is the length of the file (0xFF: no file at all, so the load
// asks for the profile); that many bytes are the file; the rest are keys. The
// first key left after the load says how many keys are typed before the
// entry dialog takes the rest.
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/core.h"
#include "fuzz_support.h"
#include "host/fake/fake_host.h"
#include "platform/platform.h"
#include "records/records.h"
#include "tu/tu.h"

namespace {

struct TextEnd {
    int offset;
    int size;
};
constexpr TextEnd kTexts[] = {{34, 6},   {40, 12},  {52, 60}, {112, 12},
                              {124, 12}, {136, 12}, {148, 6}, {154, 12}};
// Words a load keeps from the run: capture_on, the three handles, word_len.
constexpr int kRunOwned[] = {6, 8, 10, 12, 30};

std::string image_of(const ProfileRecord& rec) {
    uint8_t bytes[kProfileSize];
    profile_to_bytes(rec, bytes);
    return std::string(reinterpret_cast<const char*>(bytes), kProfileSize);
}

// The record a load must give: the file's bytes over the record as it was,
// the run's own words kept, every text cut at its capacity and at its first
// control byte, every colour cut to its bits.
std::string expected_after_load(const std::string& before, const uint8_t* file, size_t len) {
    std::string want = before;
    std::memcpy(want.data(), file, len < kProfileSize ? len : kProfileSize);
    for (int offset : kRunOwned) {
        want[offset] = before[offset];
        want[offset + 1] = before[offset + 1];
    }
    for (const TextEnd& t : kTexts) {
        want[t.offset + t.size - 1] = 0;
        int i = t.offset;
        while (static_cast<uint8_t>(want[i]) >= 0x20) ++i;
        want[i] = 0;
    }
    want[18] = static_cast<char>(want[18] & 0x0F);
    want[22] = static_cast<char>(want[22] & 0x07);
    want[26] = static_cast<char>(want[26] & 0x07);
    want[19] = want[23] = want[27] = 0;
    return want;
}

// Types up to `count` of the queued keys as the main loop would; extended
// keys are skipped here.
void type_keys(int count) {
    for (int i = 0; i < count && key_ready(); ++i) {
        ts.cur_char = static_cast<uint8_t>(key_get());
        if (ts.cur_char == 0) {
            if (key_ready()) key_get();
            continue;
        }
        tx_type();
        fuzz_check_state("tx_type");
    }
}

// The entry dialog from the queued keys, its save, and a load of the saved
// file, which must give back the same record.
void entry_and_reload() {
    try {
        profile_entry();
    } catch (const std::runtime_error&) {
        fuzz_check_state("profile_entry cut short");
        return;
    }
    fuzz_check_state("profile_entry");
    const std::string saved = fuzz_read_file(kProfileFileName);
    FUZZ_CHECK(saved == image_of(ts.prof), "profile save");
    const std::string before = image_of(ts.prof);
    profile_load();
    FUZZ_CHECK(image_of(ts.prof) == before, "load of a saved profile");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const FuzzRun run;
    tu_commands_fill();
    const bool no_file = data[0] == 0xFF;
    size_t file_len = no_file ? 0 : data[0];
    if (file_len > size - 1) file_len = size - 1;
    const uint8_t* file = data + 1;
    if (!no_file) fuzz_write_file(kProfileFileName, file, file_len);
    const size_t keys_at = 1 + file_len;
    fake_keys_push(std::string(reinterpret_cast<const char*>(data + keys_at), size - keys_at));

    const std::string before = image_of(ts.prof);
    try {
        profile_load();
    } catch (const std::runtime_error&) {  // the entry ran out of keys
        fuzz_check_state("profile_load cut short");
        return 0;
    }
    fuzz_check_state("profile_load");
    if (!no_file) {
        FUZZ_CHECK(image_of(ts.prof) == expected_after_load(before, file, file_len),
                   "profile_load");
    }
    if (!key_ready()) return 0;
    type_keys(key_get());
    entry_and_reload();
    return 0;
}
