// The high-resolution graph on the in-memory frame buffer: a small fft2
// ring held in vectors, the window laid out on the left of a 640 x 480
// screen, and helpers that put signals into the stored transforms.
#pragma once

#include <algorithm>
#include <complex>
#include <vector>

#include "graph_fixture.h"
#include "graphs/polarization.h"
#include "wideband/fft2_step.h"
#include "wideband/selective_limiter.h"

struct HgChain {
  int32_t rf_channels = 1;
  int32_t fft2_size = 512;
  int32_t stored = 16;
};

class HgTest : public GraphTest {
 public:
  void SetUp() override {}
  void TearDown() override {
    free_hg_memory();
    hg_average = hg_average_2ch = hg_display_sum = hg_pol_rows = nullptr;
    fft2_power = nullptr;
    fft2_float = nullptr;
    fft2_int16 = nullptr;
    fft2_is_mmx = 0;
    timf2_float = nullptr;
    timf2_int16 = nullptr;
    set_current_polarization({1, 0, 0});
    narrowband_state = -1;
    release_graphs();
  }

  // The window with its ring: bins of 10 Hz, channel 0 unused.
  void build(const HgChain& c) {
    GraphChain g;
    g.rf_channels = c.rf_channels;
    setup_graphs(640, 480, g);
    chain_ = c;
    genparm[GENPARM_ENABLE_SECOND_FFT] = 1;
    fft2_size = c.fft2_size;
    fft2_stored_transforms = c.stored;
    fft2_slot_mask = c.stored - 1;
    fft2_index = 0;
    fft1_bandwidth = 10.0f * c.fft2_size;
    fft1_new_points = fft1_size;
    const size_t per_bin = c.rf_channels == 1 ? 1 : 4;
    power_rows_.assign(per_bin * c.fft2_size * c.stored, 0.0f);
    bins_.assign(2 * c.rf_channels * c.fft2_size * c.stored, 0.0f);
    bins16_.assign(bins_.size(), 0);
    average_.assign(per_bin * c.fft2_size, 0.0f);
    display_.assign(2 * 640, 0.0f);
    pol_rows_.assign(2 * 640 * c.stored, 0.0f);
    fft2_power = power_rows_.data();
    fft2_float = bins_.data();
    fft2_int16 = bins16_.data();
    (c.rf_channels == 1 ? hg_average : hg_average_2ch) = average_.data();
    hg_display_sum = display_.data();
    hg_pol_rows = pol_rows_.data();
    timf2_mask = 0;
    sellim_floor = 200;
    mix1_lowest_freq = 0;
    mix1_highest_freq = fft1_bandwidth;
    set_wg_defaults();
    hg_par = HgParRecord{};
    read_hg_parameters();
    hg_par.spek_avgnum = 4;
    init_hg_window();
  }

  // Row `row`, bin `bin`: channel bins x1 (and x2), in the float and the
  // int16 ring, and their power row as the second FFT makes it.
  void put_bin(int32_t row, int32_t bin, std::complex<float> x1, std::complex<float> x2 = {}) {
    const int32_t rf = chain_.rf_channels;
    const size_t v = (static_cast<size_t>(row) * fft2_size + bin) * 2 * rf;
    const std::complex<float> x[2] = {x1, x2};
    for (int32_t c = 0; c < rf; c++) {
      bins_[v + 2 * c] = x[c].real();
      bins_[v + 2 * c + 1] = x[c].imag();
      bins16_[v + 2 * c] = to_int16(x[c].real());
      bins16_[v + 2 * c + 1] = to_int16(x[c].imag());
    }
    if (rf == 1) {
      power_rows_[static_cast<size_t>(row) * fft2_size + bin] = std::norm(x1);
      return;
    }
    float* p = &power_rows_[(static_cast<size_t>(row) * fft2_size + bin) * 4];
    const std::complex<float> cross = x1 * std::conj(x2);
    p[0] = std::norm(x1);
    p[1] = std::norm(x2);
    p[2] = cross.imag();
    p[3] = cross.real();
  }

  static int16_t to_int16(float v) { return static_cast<int16_t>(std::clamp(v, -32767.0f, 32767.0f)); }

  // The sum over rows start .. newest - 1 of value v of the power rows.
  float direct_sum(int32_t v) const {
    const size_t per_row = power_rows_.size() / chain_.stored;
    float sum = 0;
    for (int32_t r = hg_avg_start; r != fft2_index; r = (r + 1) & fft2_slot_mask) sum += power_rows_[r * per_row + v];
    return sum;
  }

  // Channel 0 at `hz`, the visible range placed around it.
  void listen_at(float hz) {
    mix1_channel_freq[0] = hz;
    narrowband_state = 0;
    draw_hg_frequency_scale();
  }

  // A press at (x, y) in the window, held for one round of its handler,
  // then released.
  void hg_click(int32_t x, int32_t y) {
    mouse_cursor_x = x;
    mouse_cursor_y = y;
    pending_mouse_command = WINDOW_HG;
    mouse_left_state = 1;
    pick_hg_mouse_handler();
    if (mouse_handler_installed && mouse_handler) mouse_handler();
    mouse_left_state = 2;
    for (int round = 0; round < 3 && mouse_handler_installed && mouse_handler; round++) mouse_handler();
  }
  void click_box(int32_t box) {
    hg_click((hg_buttons[box].x1 + hg_buttons[box].x2) / 2, (hg_buttons[box].y1 + hg_buttons[box].y2) / 2);
  }

  HgChain chain_;
  std::vector<float> power_rows_, bins_, average_, display_, pol_rows_;
  std::vector<int16_t> bins16_;
};
