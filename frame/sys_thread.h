// Thread Sys: device operations that must not run on the caller's thread.
#pragma once

#include <cstdint>

void run_sys_thread();
// The fill figures of the RX output sound stream.
void update_snd_counts(int32_t stream);
