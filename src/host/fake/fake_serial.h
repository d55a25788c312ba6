// Controls of the test double of the serial line: what the program sent, and a
// way to make bytes arrive as if the TU sent them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "serial/serial.h"

extern std::vector<uint8_t> fake_com_sent;
// Hands each byte to com_isr, as serving the port would.
void fake_com_receive(const std::string& bytes);
std::string fake_com_sent_text();  // fake_com_sent as a string of bytes
void fake_serial_reset();          // nothing sent, ring empty

// Whether com_install and com_remove were called since the last reset.
extern bool fake_com_installed;
extern bool fake_com_removed;
// Makes com_link_event report `e` once, as the driver does when the port is
// lost or back.
void fake_com_link_event(LinkEvent e);
