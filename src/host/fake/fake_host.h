// Controls of the test double of the host: a scripted keyboard, a settable
// clock, and counters of what the program asked of the terminal.
#pragma once

#include <cstdint>
#include <string>

#include "host/host.h"
#include "pc/pc.h"

// Queues PC key bytes as key_get will return them (extended keys: 0, code).
void fake_keys_push(const std::string& bytes);
void fake_keys_push_ext(uint8_t key_code);
// Queues a Ctrl-C typed on the terminal: when the program reads up to it, it
// is the end request that SIGINT makes.
void fake_keys_push_ctrl_c();
size_t fake_keys_left();
// Queues the bytes once the keyboard has been tested `polls` more times, as a
// key pressed while the program is busy.
void fake_keys_push_after_polls(int polls, const std::string& bytes);
// Makes host_quit_signal report sig once the keyboard has been tested `polls`
// more times: a signal, or a Ctrl-C (SIGINT's request), while the program is busy.
void fake_quit_signal_after_polls(int polls, int sig);
void fake_clock_set(const HostTime& t);
// The clock gives its time for `reads` more reads, then moves to t: time that
// passes while the program works.
void fake_clock_set_after_reads(int reads, const HostTime& t);
int fake_bell_count();
int fake_refresh_count();
int fake_pause_count();   // calls of host_pause_ms
int fake_wait_count();    // calls of host_wait
int fake_last_wait_ms();  // the timeout the last of them was given
// The TU's bytes come in at the next look between waits (host_poll), as the
// real host takes in what the port holds whenever it looks.
void fake_receive_at_next_look(const std::string& bytes);
// Makes host_quit_signal report sig from now on (0 clears it).
void fake_quit_signal(int sig);
void fake_host_reset();
