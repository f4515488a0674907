// The small windows of the hardware drivers: a settings file named after the
// mode's parameter file with "_hwd_<name>" (integer keys padded to 21
// characters, the first two the window's left and top pixel), a fixed size
// in text cells, border strips 0..3 that drag it, arrow buttons (glyphs 24
// up, 25 down) and buttons that do nothing while the input comes from the
// network. Each window adds its own fields and texts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "frame/window_rects.h"

// As many as the window with the most buttons has.
constexpr int32_t HARDWARE_WINDOW_BOXES = 14;
constexpr char ARROW_UP = 24;
constexpr char ARROW_DOWN = 25;

struct HardwareWindow {
  const char* name;  // "ug"
  int32_t type;      // ScreenWindowType
  double width_cells;
  double height_cells;
  const char* const* keys;
  int32_t key_count;
  int32_t* values;  // values[0] left, values[1] top
  // Draws what lies inside the frame: buttons from index 4 on, texts, lines.
  void (*draw_contents)();
  WindowRect rect;
  ButtonBox boxes[HARDWARE_WINDOW_BOXES];
  int32_t list_index;  // in screen_window_list, -1 before the first drawing
};

// "<mode parameter file>_hwd_<name>"; empty when the mode has no file.
std::string hardware_window_file_name(const HardwareWindow& w);
// True when every key was read into `values`.
bool read_hardware_window_file(const HardwareWindow& w);
// Writes `values` (and the trailer); false when the file cannot be made.
bool write_hardware_window_file(const HardwareWindow& w);
// The rectangle from values[0], values[1] and the size in cells.
void place_hardware_window(HardwareWindow& w);
// Pauses the screen thread, keeps the window inside the screen and off the
// graph windows and the other hardware windows, registers it, lays out the border strips, draws the frame
// and the contents; then resumes the screen thread.
void draw_hardware_window(HardwareWindow& w);
// Runs `draw` with the screen thread kept off: paused here unless this is
// the screen thread (the frequency routines redraw from inside their
// callers' pauses, where the pause nests).
void draw_with_screen_paused(void (*draw)());
// An arrow button centred at pixel (x, y).
void make_hardware_arrow(HardwareWindow& w, int32_t index, char glyph, int32_t x, int32_t y);
// Text at (column, line) cells from the window's corner.
void write_hardware_window_text(const HardwareWindow& w, double column, double line, const char* text);
// True while the input comes from the network: the buttons do nothing.
bool hardware_window_locked();
// The box under the mouse (first in index order), -1 none.
int32_t hardware_window_box(const HardwareWindow& w);
// Serves a held border strip: the frame follows the mouse; at the release
// the old area is cleared and the window drawn at its new place.
void drag_hardware_window(HardwareWindow& w, bool released);
// Whether the border strips still drag the window while the buttons are
// locked.
enum class LockedBorders { STILL, DRAG };
// The start of every window's button handler: a border strip drags the
// window, a release ends the mouse action. The released box
// (mouse_button_number - 1) for the window to serve; none while the press
// is held, for a border strip, or while the buttons are locked.
std::optional<int32_t> released_hardware_button(HardwareWindow& w, LockedBorders borders);
// Hz with thousands separated by commas: "14,200,000".
std::string comma_grouped_hz(int64_t hz);
// `label` and the frequency, right-aligned so that the unit ends at
// character `width`: comma-grouped Hz, or kHz when the Hz do not fit; longer
// than `width` when neither fits.
std::string hardware_window_frequency_text(const char* label, int64_t hz, int32_t width);
