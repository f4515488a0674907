// Buffer fill, delay figures and status boxes.
#pragma once

#include <atomic>
#include <cstdint>

extern int32_t amplitude_margins_on;
extern int32_t delay_box_on;
void reset_amplitude_peaks();
