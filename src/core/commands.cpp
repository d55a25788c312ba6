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
const int command_key_count = sizeof command_keys / sizeof command_keys[0];

void command_dispatch() {
    for (const CommandKey& k : command_keys) {
        if (k.key_code == ts.cur_char) {
            k.handler();
            return;
        }
    }
}

void profile_change_key() {
    ts.profile_changed = 1;
    profile_entry();
}
