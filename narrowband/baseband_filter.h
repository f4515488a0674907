// fft3 size and the baseband filter design.
#pragma once

// Width of the baseband filter in Hz.
extern float baseb_filter_hz;
