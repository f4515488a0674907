// The TX graph window: the transmitter's frequency, processor file,
// attenuation, output switch and the receiver's mute delays.
#pragma once

#include <cstdint>

#include "frame/window_rects.h"

// Pick routine of the TX graph: installs the mouse routine for the press.
void pick_tg_mouse_handler();
// Picks and shows the help entry for the mouse position in the TX graph.
void show_tg_help();
// The help entry for the mouse position; -1 none.
int32_t tg_help_number();

// Reads the TX graph's settings, makes the graph, reads the processor file
// of the mode and tunes the transmitter.
void init_tg_window();
// The TX graph's record when its file is missing or unusable.
void set_tg_defaults();
// Places and draws the graph; `erase` clears its previous place first.
void make_tg_window(int32_t erase);
// The installed mouse routine of a press in the graph.
void tg_button_handler();
// The blank key: the TX frequency becomes the listening frequency.
void new_tx_frequency();

// The boxes of the graph: four edges, then the buttons and fields.
enum TgBox : int32_t {
  TG_TOP,
  TG_BOTTOM,
  TG_LEFT,
  TG_RIGHT,
  TG_FREQ_UP,
  TG_FREQ_DOWN,
  TG_PROC,
  TG_FREQ,
  TG_ATT,
  TG_ON_OFF,
  TG_RADAR,
  TG_MUTE_ON,
  TG_MUTE_OFF,
  TG_BUTTON_COUNT,
};
extern ButtonBox tg_buttons[TG_BUTTON_COUNT];
extern int32_t tg_window_open;
