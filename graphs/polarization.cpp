#include "graphs/polarization.h"

float ch2_gain_cos = 1;
float ch2_gain_sin = 0;
