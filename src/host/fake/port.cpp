// The test double of the serial line: what the program sends is recorded in
// fake_com_sent; received bytes are handed to com_isr by the test.
#include <string>
#include <vector>

#include "host/fake/fake_serial.h"
#include "serial/serial.h"

std::vector<uint8_t> fake_com_sent;
bool fake_com_installed = false;
bool fake_com_removed = false;

namespace {

LinkEvent pending_event = LinkEvent::kNone;

}  // namespace

void fake_com_receive(const std::string& bytes) {
    for (char c : bytes) com_isr(static_cast<uint8_t>(c));
}

std::string fake_com_sent_text() {
    return std::string(fake_com_sent.begin(), fake_com_sent.end());
}

void fake_com_link_event(LinkEvent e) {
    pending_event = e;
}

void fake_serial_reset() {
    fake_com_sent.clear();
    com_sent_total = 0;
    fake_com_installed = false;
    fake_com_removed = false;
    pending_event = LinkEvent::kNone;
    com_ring_reset();
}

bool com_open(std::string&) {
    return true;
}
void com_install() {
    fake_com_installed = true;
}
void com_send(uint8_t byte) {
    fake_com_sent.push_back(byte);
    com_sent(byte);
}
void com_remove() {
    fake_com_removed = true;
}

LinkEvent com_link_event() {
    LinkEvent e = pending_event;
    pending_event = LinkEvent::kNone;
    return e;
}
