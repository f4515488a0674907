#include "wideband/rx_buffers.h"

uint8_t* timf1_buf;
int32_t timf1_mask;
float* fft1_window;
SinCos* fft1_sincos;
uint16_t* fft1_bitrev;
float* fft1_iq_corr;
