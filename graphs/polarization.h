// The polarization and phasing windows.
#pragma once

// The gain and phase correction of RF channel 2 as h*cos q, h*sin q; (1, 0)
// means none.
extern float ch2_gain_cos;
extern float ch2_gain_sin;
