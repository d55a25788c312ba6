// Scoring a receiver's text against what was sent, for the modem benchmarks.
#pragma once

#include <cstddef>
#include <string>

// Edit distance of `sent` against the best-matching stretch of `got`: what
// a receiver prints before or after the message (noise) is not counted.
size_t match_errors(const std::string& sent, const std::string& got);
