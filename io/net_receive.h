// Network input.
#pragma once

void run_net_receive_thread();
void run_net_fft1_thread();
