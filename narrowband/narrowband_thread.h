// The narrowband DSP thread.
#pragma once

void run_narrowband_dsp_thread();
