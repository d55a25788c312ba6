// What the unit tests and the fuzzers share: a fresh run of the whole program
// on the test doubles of the host.
#pragma once

// Everything a run keeps back to its start: the state record, the screen and
// windows, the fake keyboard (empty), clock (1987-12-24 09:05:30.07) and
// serial line, every open file.
void fake_system_reset();
