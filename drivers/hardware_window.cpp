// The shared pattern of the hardware drivers' small windows.
#include "drivers/hardware_window.h"

#include <cstdio>
#include <cstring>

#include "frame/fonts.h"
#include "frame/mouse.h"
#include "frame/par_files.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/graph_windows.h"

namespace {

// Used by both the reader and the writer of the files, which must agree. A key has to fit in it,
// since the reader cuts longer ones and the writer does not.
constexpr int32_t KEY_WIDTH = 21;

// Shared by all these windows, as only one can be dragged at a time.
WindowDrag window_drag;

// The hardware windows share their default place: one that lands on
// another already on the screen is stacked above it (below it when there
// is no room above).
void avoid_other_hardware_windows(HardwareWindow& w) {
  WindowRect& r = w.rect;
  const int32_t height = r.ybottom - r.ytop;
  // One pass: each later window is tested against the place already moved, but earlier ones are
  // not tested again.
  for (int32_t i = 0; i < no_of_screen_windows; i++) {
    const ScreenWindow& s = screen_window_list[i];
    if (i == w.list_index || (s.type != WINDOW_UG && s.type != WINDOW_EGR && s.type != WINDOW_FCDGR)) continue;
    if (r.xright < s.x1 || r.xleft > s.x2 || r.ybottom < s.y1 || r.ytop > s.y2) continue;
    // With a height of 40, a window whose top is at 100 puts this one at 59 to 99; a top at 30
    // leaves no room, so it goes just below.
    r.ytop = s.y1 - 1 - height >= 0 ? s.y1 - 1 - height : s.y2 + 1;
    r.ybottom = r.ytop + height;
  }
}

}  // namespace

std::string hardware_window_file_name(const HardwareWindow& w) {
  const std::string stem = mode_par_file_stem();
  // Without a mode file the name is empty, which the reader and the writer take as a failure.
  return stem.empty() ? stem : stem + "_hwd_" + w.name;
}

bool read_hardware_window_file(const HardwareWindow& w) {
  const std::string path = hardware_window_file_name(w);
  if (path.empty()) return false;
  // The file's keys carry their padding.
  char padded[64][KEY_WIDTH + 1];
  const char* keys[64];
  if (w.key_count > 64) return false;
  for (int32_t i = 0; i < w.key_count; i++) {
    std::snprintf(padded[i], sizeof padded[i], "%-*s", KEY_WIDTH, w.keys[i]);
    keys[i] = padded[i];
  }
  return read_par_file(path.c_str(), w.key_count, keys, w.values) == 0;
}

bool write_hardware_window_file(const HardwareWindow& w) {
  const std::string path = hardware_window_file_name(w);
  if (path.empty()) return false;
  FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) return false;
  for (int32_t i = 0; i < w.key_count; i++) std::fprintf(file, "%-*s [%d]\n", KEY_WIDTH, w.keys[i], w.values[i]);
  return write_par_trailer(file);
}

void place_hardware_window(HardwareWindow& w) {
  // The first two keys of every such window must be its left and top edge.
  w.rect.xleft = w.values[0];
  w.rect.ytop = w.values[1];
  w.rect.xright = w.rect.xleft + static_cast<int32_t>(w.width_cells * text_width);
  w.rect.ybottom = w.rect.ytop + static_cast<int32_t>(w.height_cells * text_height);
  w.rect.yborder = 0;
}

// The final place is settled before anything is drawn, then copied to the values so that the next
// file write keeps it. The boxes are emptied before the edges and contents fill them again. The
// screen stays paused throughout.
void draw_hardware_window(HardwareWindow& w) {
  pause_screen();
  avoid_other_hardware_windows(w);
  avoid_window_overlap(w.rect);
  new_window_width = static_cast<int32_t>(w.width_cells * text_width);
  new_window_height = static_cast<int32_t>(w.height_cells * text_height);
  set_window_size(w.rect);
  w.values[0] = w.rect.xleft;
  w.values[1] = w.rect.ytop;
  register_screen_window(w.list_index, w.type, w.rect.xleft, w.rect.xright, w.rect.ytop, w.rect.ybottom);
  clear_buttons(w.boxes, HARDWARE_WINDOW_BOXES);
  set_edge_boxes(w.rect, w.boxes);
  draw_window_frame(w.rect, 7);
  w.draw_contents();
  resume_thread(THREAD_SCRE);
}

void draw_with_screen_paused(void (*draw)()) {
  // A pause inside the caller's own pause nests; one held by another
  // thread is waited for.
  const bool pause_here = current_thread_number() != THREAD_SCRE;
  if (pause_here) pause_screen();
  draw();
  if (pause_here) resume_thread(THREAD_SCRE);
}

void make_hardware_arrow(HardwareWindow& w, int32_t index, char glyph, int32_t x, int32_t y) {
  set_text_colour(7);
  make_button(x, y, w.boxes, index, glyph);
}

void write_hardware_window_text(const HardwareWindow& w, double column, double line, const char* text) {
  write_text_px(w.rect.xleft + static_cast<int32_t>(column * text_width),
                w.rect.ytop + static_cast<int32_t>(line * text_height), text);
}

// Only the upper 16 bits count: 0x10000 locks, 0xFFFF does not.
bool hardware_window_locked() { return (static_cast<uint32_t>(ui.network_flag) >> 16) != 0; }

// The first box under the mouse wins; -1 means none.
int32_t hardware_window_box(const HardwareWindow& w) {
  for (int32_t i = 0; i < HARDWARE_WINDOW_BOXES; i++)
    if (point_in_box(w.boxes[i], mouse_cursor_x, mouse_cursor_y)) return i;
  return -1;
}

void drag_hardware_window(HardwareWindow& w, bool released) {
  if (released) {
    end_mouse_action();
    window_drag = WindowDrag{};
    pause_screen();
    // While dragging only the frame is drawn, so the area is wiped and the whole window, with its
    // contents, is drawn afresh, which may also move it off another window.
    clear_window_rect(mouse_saved_rect);
    resume_thread(THREAD_SCRE);
    draw_hardware_window(w);
    return;
  }
  WindowRect r;
  if (!next_drag_rect(window_drag, w.rect, r)) return;
  pause_screen();
  // The old frame is painted out in colour 0 while w.rect still holds its place.
  draw_window_frame(w.rect, 0);
  new_window_width = r.xright - r.xleft;
  new_window_height = r.ybottom - r.ytop;
  set_window_size(r);
  w.rect = r;
  w.values[0] = r.xleft;
  w.values[1] = r.ytop;
  draw_window_frame(r, 15);
  widen_mouse_rect(r);
  resume_thread(THREAD_SCRE);
}

std::optional<int32_t> released_hardware_button(HardwareWindow& w, LockedBorders borders) {
  // Button numbers start at 1, boxes at 0; boxes 0 to 3 are the borders.
  const int32_t box = mouse_button_number - 1;
  const bool released = mouse_left_state == 2;
  const bool locked = hardware_window_locked();
  if (box >= 0 && box <= 3 && (!locked || borders == LockedBorders::DRAG)) {
    drag_hardware_window(w, released);
    return std::nullopt;
  }
  if (!released) return std::nullopt;
  // Ended before the lock is looked at, so that a click on a locked window is finished as well.
  end_mouse_action();
  if (locked) return std::nullopt;
  return box;
}

std::string comma_grouped_hz(int64_t hz) {
  std::string digits = std::to_string(hz < 0 ? -hz : hz);
  // Works from the right, so each insertion leaves the positions still to come unchanged: 14100000
  // becomes 14100,000 and then 14,100,000.
  for (int32_t at = static_cast<int32_t>(digits.size()) - 3; at > 0; at -= 3) digits.insert(at, ",");
  return hz < 0 ? "-" + digits : digits;
}

std::string hardware_window_frequency_text(const char* label, int64_t hz, int32_t width) {
  const std::string start = label;
  std::string value = comma_grouped_hz(hz) + " Hz";
  // The kHz form drops the last three digits. "Freq" with 14,100,500 Hz needs 17 characters; at a
  // width of 16 it becomes 14,100 kHz with two spaces between.
  if (start.size() + value.size() > static_cast<size_t>(width)) value = comma_grouped_hz(hz / 1000) + " kHz";
  const size_t used = start.size() + value.size();
  // A text that is still too long gets no padding and is returned longer than `width`.
  return start + std::string(used < static_cast<size_t>(width) ? width - used : 0, ' ') + value;
}
