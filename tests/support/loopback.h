// A free TCP port on the loopback for a server a test starts (the kernel's
// choice at the moment of asking).
#pragma once

int free_loopback_port();
