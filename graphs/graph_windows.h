// What the frame uses of the graph windows.
#pragma once

#include <cstdint>

// The help of a window: picks the entry for the mouse position in the
// window and shows it with show_help, which leaves tmv_inkey 0.
void show_wg_help();
void show_hg_help();
void show_fg_help();
void show_rg_help();
void show_bg_help();
void show_pg_help();
void show_cg_help();
void show_eg_help();
void show_mg_help();

// The wide graph's waterfall ring of int16 values, -32768 for no data, and
// its size in values.
constexpr int16_t WATERFALL_NO_DATA = -32768;
extern int16_t* wg_waterfall;
extern int32_t wg_waterfall_ring;
