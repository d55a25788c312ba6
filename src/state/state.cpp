// The one program-wide state record.
#include "state/state.h"

TermState ts;

void state_reset() {
    ts = TermState{};
}
