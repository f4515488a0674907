// The bladeRF receiver.
#pragma once

void bladerf_input();
void run_bladerf_stream_thread();
