// The sound-card RX input thread.
#pragma once

void run_rxad_thread();

#include <cstdint>

// Copies one block into the timf1 ring at `timf1_wr`, wrapping at its end.
void copy_into_timf1(const void* source, int32_t bytes);
