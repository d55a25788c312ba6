// Controls of the test double of the serial line: what the program sent, and a
// way to make bytes arrive as if the TU sent them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

extern std::vector<uint8_t> fake_com_sent;
// Hands each byte to com_isr, as the reader thread would.
void fake_com_receive(const std::string& bytes);
std::string fake_com_sent_text();  // fake_com_sent as a string of bytes
void fake_serial_reset();          // nothing sent, ring empty
