// The S-meter window and the readings it shows.
#pragma once

#include <cstdint>

// The reading rings (log10 of power, one value per RF channel per reading,
// `smeter_ring_size` readings, a power of two), the next reading written, the readings held, the baseband point the next reading
// starts at and the timf2 block-power entry it is referred to (-1 not
// placed yet); the time of the last graph request.
extern float* smeter_mean;
extern float* smeter_peak;
extern int32_t smeter_ring_size;
extern int32_t smeter_write_index;
extern int32_t smeter_count;
extern int32_t smeter_baseb_rd;
extern int32_t smeter_timf2_rd;
extern double mg_graph_request_time;
// The S-meter scale is to be drawn again.
extern int32_t mg_scale_changed;

void pick_mg_mouse_handler();

void draw_mg_scale();
void draw_mg_graph();
void draw_mg_readout();
