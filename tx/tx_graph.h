// The TX graph window.
#pragma once

#include <cstdint>

#include "frame/window_rects.h"

// Pick routine of the TX graph: installs the mouse routine for the press.
void pick_tg_mouse_handler();
// Picks and shows the help entry for the mouse position in the TX graph.
void show_tg_help();

// Reads the TX graph's settings, makes the graph, reads the processor file
// of the mode and tunes the transmitter.
void init_tg_window();
// The blank key: the TX frequency becomes the listening frequency.
void new_tx_frequency();
// The TX graph's boxes that the screen thread writes: frequency, processor,
// the two mute values, attenuation, on/off and the radar interval.
enum TgTextBox : int32_t {
  TG_BOX_FREQ,
  TG_BOX_PROC,
  TG_BOX_MUTE_DOWN,
  TG_BOX_MUTE_UP,
  TG_BOX_ATT,
  TG_BOX_ON_OFF,
  TG_BOX_RADAR,
  TG_TEXT_BOXES,
};
extern ButtonBox tg_text_boxes[TG_TEXT_BOXES];
// The transmitter's two mute values and its on/off switch.
extern int32_t tg_mute_down;
extern int32_t tg_mute_up;
extern int32_t tg_on;
