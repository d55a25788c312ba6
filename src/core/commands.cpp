// The command keys: every command is an extended key, looked up here by its
// key code. A key code without an entry does nothing more.
#include "core/core.h"
#include "records/records.h"
#include "tu/tu.h"

const CommandKey command_keys[] = {
    {kKeyF1, help_show},         {kKeyF2, log_qso},
    {kKeyF3, printer_toggle},    {kKeyF4, auto_cr_toggle},
    {kKeyF5, capture_dialog},    {kKeyF6, txfile_send},
    {kKeyF7, tu_receive},        {kKeyF8, transmit_switch},
    {kKeyF9, over_send},         {kKeyF10, tu_send_id},
    {kKeyHome, home_key},        {kKeyIns, ins_key},
    {kKeyDel, letters_shift},    {kKeyAltF1, amtor_arq_listen},
    {kKeyAltF2, amtor_arq_call}, {kKeyAltF3, amtor_select},
    {kKeyAltF4, ascii_select},   {kKeyAltF5, rtty_select},
    {kKeyAltF6, cw_select},      {kKeyAltF7, profile_change_key},
    {kKeyAltF8, his_call_enter}, {kKeyAltF9, break_send},
    {kKeyAltF10, cq_call},
};
// Counted here because other files see only an extern array of unknown size; a new entry needs no
// change to this line.
const int command_key_count = sizeof command_keys / sizeof command_keys[0];

// All ten codes, 84 to 93, share one handler that takes no argument, so ts.cur_char is what still
// tells the keys apart.
const CommandKey added_keys[] = {
    {kKeyShiftF1, macro_send},     {kKeyShiftF1 + 1, macro_send}, {kKeyShiftF1 + 2, macro_send},
    {kKeyShiftF1 + 3, macro_send}, {kKeyShiftF1 + 4, macro_send}, {kKeyShiftF1 + 5, macro_send},
    {kKeyShiftF1 + 6, macro_send}, {kKeyShiftF1 + 7, macro_send}, {kKeyShiftF1 + 8, macro_send},
    {kKeyShiftF10, macro_send},
};
const int added_key_count = sizeof added_keys / sizeof added_keys[0];

namespace {
// Returns right after the handler, because ts.cur_char is shared and may hold another byte by
// then; searching on could run a second command.
bool run_from(const CommandKey* table, int count) {
    for (int i = 0; i < count; ++i) {
        if (table[i].key_code == ts.cur_char) {
            table[i].handler();
            return true;
        }
    }
    return false;
}
}  // namespace

// The second table is searched only on a miss: 84 matches nothing in command_keys, then hits the
// first entry of added_keys. A code in neither is dropped.
void command_dispatch() {
    if (!run_from(command_keys, command_key_count)) run_from(added_keys, added_key_count);
}

// The flag is raised before profile_entry runs, so it is already set during that call.
void profile_change_key() {
    ts.profile_changed = 1;
    profile_entry();
}
