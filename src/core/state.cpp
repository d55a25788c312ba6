// The one program-wide state record.
#include "core/core.h"

TermState ts;

void state_reset() {
    ts = TermState{};
}
