// The timf2 and fft2 threads.
#pragma once

void run_fft2_thread();
void run_timf2_thread();
