// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "app/other_modes.h"

void run_radar_mode() {}
