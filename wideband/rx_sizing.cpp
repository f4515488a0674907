#include "wideband/rx_sizing.h"

int32_t fft1_size;
