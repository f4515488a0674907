// Least bodies of routines whose real code is not written yet: each keeps
// its callers running and is replaced, and removed here, when it is written.

#include "tx/tx_setup_screens.h"

void setup_speech_processor() {}
