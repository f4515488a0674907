// Network input.
#pragma once

#include <cstdint>

void run_net_receive_thread();
void run_net_fft1_thread();

// 1 when the input supplied the centre frequency.
extern int32_t freq_from_input;
