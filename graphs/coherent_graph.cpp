// The coherent graph window: record, fixed-size layout, its two buttons,
// the move of the whole window, and the picture with its level readouts.

#include "graphs/coherent_graph.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <string>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/mouse.h"
#include "frame/numeric.h"
#include "frame/par_files.h"
#include "frame/popups.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/baseband_graph.h"
#include "graphs/graph_windows.h"
#include "graphs/smeter_graph.h"
#include "graphs/wg_spectrum.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/baseband_levels.h"
#include "narrowband/narrowband_thread.h"
#include "platform/unsynchronised_reads.h"

ButtonBox cg_buttons[CG_BUTTON_COUNT];
int32_t cg_window_open;
std::atomic<int32_t> cg_average_count{-1};
std::atomic<float> cg_level_avg_sum{0};

namespace {

constexpr int32_t EXPERT = 3;

int32_t cg_window_index = -1;
WindowRect cg_placed_rect;
// The mouse position at the start of a move of the window, -1 none.
int32_t drag_x = -1;
int32_t drag_y = -1;
// The highest peak level shown so far, and whether the averaged level is
// on the screen.
double highest_peak_shown;
bool average_shown;

WindowRect cg_rect() { return record_rect(cg_par); }
void set_cg_rect(const WindowRect& r) { set_record_rect(cg_par, r); }

bool expert() { return ui.operator_skill == EXPERT; }

bool record_acceptable() {
  const CgParRecord& p = cg_par;
  return p.xright - p.xleft == cg_window_width() && p.ybottom - p.ytop == cg_window_height() &&
         (p.meter_graph_on == 0 || p.meter_graph_on == 1);
}

void set_cg_defaults() {
  CgParRecord& p = cg_par;
  p.meter_graph_on = 1;
  p.oscill_on = 0;
  p.xright = screen_width - 1;
  p.xleft = p.xright - cg_window_width();
  p.ybottom = bg_par.ybottom;
  p.ytop = p.ybottom - cg_window_height();
}

// Two list entries side by side: this window's and the S-meter's.
void reserve_window_entries() {
  if (no_of_screen_windows + 2 > SCREEN_WINDOW_SLOTS - 1) {
    tmverr(89);
    return;
  }
  cg_window_index = no_of_screen_windows;
  set_mg_window_index(cg_window_index + 1);
  screen_window_list[cg_window_index + 1] = ScreenWindow{WINDOW_MG, -1, -1, -1, -1};
  no_of_screen_windows += 2;
}

// The whole window follows the mouse while an edge is held.
void move_cg_window() {
  const int32_t x = mouse_cursor_x, y = mouse_cursor_y;
  if (drag_x < 0) {
    drag_x = x;
    drag_y = y;
    return;
  }
  const int32_t dx = x - drag_x, dy = y - drag_y;
  drag_x = x;
  drag_y = y;
  if (dx == 0 && dy == 0) return;
  pause_screen();
  draw_window_frame(cg_rect(), 0);
  cg_placed_rect = cg_rect();
  cg_placed_rect.xleft += dx;
  cg_placed_rect.xright += dx;
  cg_placed_rect.ytop += dy;
  cg_placed_rect.ybottom += dy;
  new_window_width = cg_window_width();
  new_window_height = cg_window_height();
  avoid_window_overlap(cg_placed_rect);
  set_window_size(cg_placed_rect);
  set_cg_rect(cg_placed_rect);
  draw_window_frame(cg_placed_rect, 15);
  widen_mouse_rect(cg_placed_rect);
  resume_thread(THREAD_SCRE);
}

void cg_button_handler() {
  const int32_t n = mouse_button_number;
  if (n < 1 || n > CG_BUTTON_COUNT) {
    tmverr(872);
    return;
  }
  const bool released = mouse_left_state == 2;
  if (n <= 4 && !released) {
    move_cg_window();
    return;
  }
  if (!released) return;
  end_mouse_action();
  drag_x = drag_y = -1;
  if (n == CG_OSCILLOSCOPE + 1 && expert()) {
    // The reset erases the traces: the screen thread keeps off.
    pause_screen();
    reset_cg_oscilloscope();
    // Off, or on with its trace rows to be counted; the narrowband thread
    // reads it meanwhile.
    std::atomic_ref<int32_t> oscill_on(cg_par.oscill_on);
    oscill_on.store((oscill_on.load(std::memory_order_relaxed) & 1) ^ 1, std::memory_order_relaxed);
    cg_scope_highest_row = 0;
    resume_thread(THREAD_SCRE);
  } else if (n == CG_METER + 1) {
    cg_par.meter_graph_on ^= 1;
  }
  make_cg_window(1);
}

// 10 log10 of a power, "%f" cut to `chars` characters.
std::string level_text(const char* format, double power, int32_t chars) {
  char text[64];
  const double db = 10 * std::log10(std::max(power, 1e-30));
  std::snprintf(text, sizeof text, format, std::clamp(db, -1e6, 1e6));
  return std::string(text).substr(0, static_cast<size_t>(chars));
}

void draw_picture_cells() {
  const int32_t side = cg_picture_side;
  const WindowRect r = cg_rect();
  for (int32_t i = 0; i < side; i++)
    for (int32_t j = 0; j < side; j++) {
      // The narrowband thread adds to the cells meanwhile.
      std::atomic_ref<float> cell(cg_picture[j + i * side]);
      const float faded = 0.8f * cell.load(std::memory_order_relaxed);
      cell.store(faded, std::memory_order_relaxed);
      fill_box(r.xleft + 3 * j + 1, r.ytop + 3 * i + 1, 3, 3, waterfall_colours[clamp_to_int(faded + 1.0, 0, 22)]);
    }
  const int32_t half = (r.xright - r.xleft) / 2, centre_x = (r.xleft + r.xright) / 2, centre_y = r.ytop + half + 1;
  draw_line(centre_x, r.ytop + 1, centre_x, r.ytop + 3 * side, 8);
  draw_hline(r.xleft + 1, centre_y, r.xright - 1, 8);
}

void draw_levels() {
  const WindowRect r = cg_rect();
  const int32_t tw = text_width, th = text_height;
  const double k = strong_mark_factor();
  // The narrowband thread writes the newest transform's levels meanwhile.
  const platform::UnsynchronisedReads written_meanwhile;
  double power = 0, peak = 0;
  const int32_t blocks = std::max(cg_average_blocks, 1);
  for (int32_t b = 1; b <= blocks; b++) {
    const int32_t at = (baseb_block_index - b) & baseb_block_mask;
    power += baseb_block_power[at];
    peak = std::max(peak, double{baseb_block_peak[at]});
  }
  power /= blocks;
  const double scale = baseb_power_scale;
  set_text_colour(7);
  write_text_px(r.xleft + 2 * tw, r.ybottom - th, level_text("%f  ", k * power * scale, 5).c_str());
  const std::string peak_text = level_text("%.2f  ", k * peak * scale, 5);
  write_text_px(r.xleft + 2 * tw, r.ybottom - 2 * th, peak_text.c_str());
  const double peak_db = 10 * std::log10(std::max(k * peak * scale, 1e-30));
  if (peak_db > highest_peak_shown) {
    highest_peak_shown = peak_db;
    write_text_px(r.xleft + 2 * tw, r.ybottom - 3 * th, peak_text.c_str());
  }
  if (cg_average_count >= 0) {
    const int32_t count = ++cg_average_count;
    cg_level_avg_sum = cg_level_avg_sum + static_cast<float>(power);
    write_text_px(r.xleft + 1, r.ybottom - 4 * th, level_text("%f", cg_level_avg_sum / count * scale, 7).c_str());
    char text[16];
    std::snprintf(text, sizeof text, "%3d ", count);
    write_text_px(r.xleft + 1, r.ybottom - 5 * th, text);
    average_shown = true;
  } else if (average_shown) {
    write_text_px(r.xleft + 1, r.ybottom - 4 * th, "       ");
    write_text_px(r.xleft + 1, r.ybottom - 5 * th, "    ");
    average_shown = false;
  }
}

}  // namespace

int32_t cg_window_width() { return 3 * cg_picture_side + 2; }
int32_t cg_window_height() { return 5 * text_height + 3 * cg_picture_side + 6; }

void init_cg_window() {
  if (!read_window_pars(WINPAR_CG) || !record_acceptable()) set_cg_defaults();
  cg_par.oscill_on = expert() ? cg_par.oscill_on & 1 : 0;
  mg_open = 0;
  thaw_cg_oscilloscope();
  cg_scope_highest_row = 0;
  highest_peak_shown = -1e30;
  cg_window_open = 0;
  graph_window_open[GRAPH_CG] = &cg_window_open;
  graph_window_rect[GRAPH_CG] = &cg_placed_rect;
  reserve_window_entries();
  if (kill_all_flag) return;
  make_cg_window(0);
}

void make_cg_window(int32_t redraw) {
  pause_screen();
  reset_cg_oscilloscope();
  if (redraw) clear_window_rect(mouse_saved_rect);
  new_window_width = cg_window_width();
  new_window_height = cg_window_height();
  cg_placed_rect = cg_rect();
  avoid_window_overlap(cg_placed_rect);
  set_window_size(cg_placed_rect);
  set_cg_rect(cg_placed_rect);
  const WindowRect r = cg_rect();
  const int32_t tw = text_width, th = text_height;
  clear_buttons(cg_buttons, CG_BUTTON_COUNT);
  set_edge_boxes(r, cg_buttons);
  register_screen_window(cg_window_index, WINDOW_CG, r.xleft, r.xright, r.ytop, r.ybottom);
  draw_window_frame(r, 7);
  set_text_colour(7);
  if (expert()) make_button(r.xleft + tw - 1, r.ybottom - th / 2 - 1, cg_buttons, CG_OSCILLOSCOPE, 'o');
  make_button(r.xleft + tw - 1, r.ybottom - 5 * (th / 2) + 5, cg_buttons, CG_METER, 's');
  draw_hline(r.xleft, r.ytop + 2 * ((r.xright - r.xleft) / 2) + 1, r.xright, 7);
  if (redraw) {
    // The Morse decoder's reset, which clears the picture, puts the RX
    // output's position in line with the rings: it comes with a new
    // narrowband set-up, which first takes the output to idle.
    narrowband_setup_count++;
    highest_peak_shown = -1e30;
  }
  cg_window_open = 1;
  update_mg_window_open();
  // Saved while the screen thread, which sets the oscilloscope's state
  // bits, keeps off.
  save_window_pars(WINPAR_CG);
  resume_thread(THREAD_SCRE);
  mg_graph_request_time = current_time();
}

void pick_cg_mouse_handler() {
  const int32_t i = box_under_mouse(cg_buttons, CG_BUTTON_COUNT);
  if (i < 0 || (pending_mouse_command & WINDOW_RIGHT_BUTTON)) {
    install_mouse_handler(release_mouse, 1);
    return;
  }
  save_mouse_rect(cg_rect());
  install_mouse_handler(cg_button_handler, i + 1);
}

void show_cg_help() {
  const int32_t i = box_under_mouse(cg_buttons, CG_BUTTON_COUNT);
  show_help(i < 0 ? 68 : i <= 3 ? 101 : i == CG_OSCILLOSCOPE ? 69 : 99);
}

void draw_cg_picture() {
  if (!cg_window_open || !cg_picture || cg_picture_side <= 0 || !baseb_block_power || !baseb_block_peak) return;
  draw_picture_cells();
  if (kill_all_flag) return;
  draw_levels();
}
