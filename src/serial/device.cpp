// The device that stands for COM1, and the prompt-row texts about its link;
// shared by the tty backend and the test double.
#include <string>

#include "serial/serial.h"

namespace {

std::string device_path = "/dev/ttyS0";
ComSendTap send_tap = nullptr;

}  // namespace

uint32_t com_sent_total = 0;

// A null path is stored as an empty one. com_open takes its own copy of the path, so a change made
// while the port is open alters the wording of com_link_message but not the device being retried.
void com_set_device(const char* path) {
    device_path = path ? path : "";
}

// The pointer leads into device_path itself, so it holds only until the next com_set_device.
const char* com_device() {
    return device_path.c_str();
}

void com_set_send_tap(ComSendTap tap) {
    send_tap = tap;
}

void com_sent(uint8_t byte) {
    ++com_sent_total;
    // The total is raised first, so a tap that reads com_sent_total finds this byte already
    // counted.
    if (send_tap) send_tap(byte);
}

std::string com_link_message(LinkEvent e) {
    NetAddress server;
    std::string error;
    // The parse serves as the test for a network port; its error text is dropped, since failure
    // just selects the serial wording.
    const bool network = net_address_parse(device_path.c_str(), server, error);
    const std::string link =
        network ? "Connection to " + net_address_text(server) : "Serial port " + device_path;
    switch (e) {
        case LinkEvent::kLost:
            return link + " lost - retrying every second";
        case LinkEvent::kGone:
            return "Serial port " + device_path + " lost - a pseudo-terminal does not come back";
        case LinkEvent::kBack:
            return link + " is back";
        case LinkEvent::kBroken:
            return link + " dropped - the server breaks the telnet protocol";
        case LinkEvent::kFlooded:
            return link + " dropped - the server does not read what it is sent";
        case LinkEvent::kHeld:
            return "Another client holds " + net_address_text(server) +
                   " - retrying every 10 seconds";
        case LinkEvent::kNone:
            break;
    }
    return "";
}

LostPortRule lost_port_rule(bool name_is_link, bool device_is_pty) {
    // Without a pseudo-terminal the name is retried whatever name_is_link says.
    if (!device_is_pty) return LostPortRule::kRetryTheName;
    return name_is_link ? LostPortRule::kWhenTheLinkIsMadeAnew : LostPortRule::kNever;
}
