// The simulated TU behind --sim: an in-process terminal unit on a
// pseudo-terminal pair. The serial code opens the pair's slave like any port,
// so the real serial path runs. It echoes the text it is sent, takes ESC-letter
// commands and control bytes silently, and answers a CQ call or an ARQ call
// with a short scripted contact from a made-up station.
#pragma once

#include <string>

// Creates the pair and starts the simulation; the slave's path in `slave`.
bool sim_start(std::string& slave, std::string& error);
void sim_stop();
