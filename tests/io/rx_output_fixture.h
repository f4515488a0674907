// A baseband ring and an RX output ring set up for fill_rxda_ring alone.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/baseband_graph.h"
#include "io/net_send.h"
#include "io/rx_output.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/fft3.h"
#include "tx/tx_menu.h"
#include "tx/tx_output.h"

struct RxOutputFixture : ::testing::Test {
  std::vector<float> output;  // baseb_output
  std::vector<float> agc;
  std::vector<uint8_t> ring;
  std::vector<uint8_t> net16;
  float rate = 48000;

  // A ring of `points` baseband points of `channels` detector channels, an
  // output ring of `ring_bytes`, `frames_per_point` output frames per point.
  void set_up(int32_t points, int32_t channels, int32_t out_channels, int32_t bytes, float frames_per_point,
              int32_t ring_bytes = 8192) {
    baseb_size = points;
    baseb_mask = points - 1;
    baseb_out_channels = channels;
    output.assign(static_cast<size_t>(points) * channels * 2, 0.0f);
    agc.assign(static_cast<size_t>(points) * 2, 1.0f);
    baseb_output = output.data();
    baseb_agc = agc.data();
    baseb_write_index = 0;
    baseb_output_index = 0;
    rx_output_channels = out_channels;
    rx_output_bytes = bytes;
    output_full_scale = bytes == 1 ? 126.0f : 32000.0f;
    ring.assign(static_cast<size_t>(ring_bytes), 0xEE);
    rxda_buffer = ring.data();
    rxda_buffer_size = ring_bytes;
    rxda_mask = ring_bytes - 1;
    rxda_write_pos = 0;
    rxda_read_pos = 0;
    output_baseband_ratio = frames_per_point;
    da_next_ratio = frames_per_point;
    da_baseb_pos = 0;
    da_block_points = 16;
    da_min_points = 2;
    genparm[GENPARM_OUTPUT_SPEED] = static_cast<int32_t>(rate);
    set_divider(0);
  }
  void set_divider(int32_t log2) {
    output_rate_divider_log2 = log2;
    output_rate_divider = 1 << log2;
  }
  void SetUp() override {
    rx_mode = MODE_CW;
    bfo_in_use = 1;
    bfo_phasor = {1, 0};
    set_bfo_step(0);
    sidetone_phasor = {0, 0};
    bg_par = BgParRecord{};
    bg_output_scale = 1;
    output_limit_level = 1e9f;
    expander_mode = 0;
    xy_mode = 0;
    ch2_factor = 0;
    output_lowpass_on = 0;
    filter_half_points = 0;
    bg_points_shown = 0;
    ui = UiParams{};
    tx_keyed = 0;
    net_baseb16_ring = nullptr;
    net_baseb16_size = 0;
    net_baseb16_wr = 0;
    net_baseb16_rd = 0;
    output_peak_level = 0;
    clear_rx_output_filters();
    thread_command[THREAD_RXDA] = THRCMD_RUN;
  }
  void TearDown() override {
    thread_command[THREAD_RXDA] = THRCMD_NONE;
    baseb_output = nullptr;
    baseb_agc = nullptr;
    rxda_buffer = nullptr;
    rxda_buffer_size = 0;
    net_baseb16_ring = nullptr;
    net_baseb16_size = 0;
  }

  // Detector output of point i, channel ch.
  void set_point(int32_t i, int32_t ch, float re, float im) {
    const int32_t k = baseb_out_channels;
    output[(static_cast<size_t>(i) * k + ch) * 2] = re;
    output[(static_cast<size_t>(i) * k + ch) * 2 + 1] = im;
  }
  // The stage wrote points up to `end`.
  void publish(int32_t end) { baseb_write_index = end & baseb_mask; }

  // Fills until at least `frames` frames came out (or the baseband ran
  // short), taking every queued frame off the ring; the samples of every
  // channel in order.
  std::vector<int32_t> play(int32_t frames) {
    std::vector<int32_t> samples;
    const int32_t fs = rx_output_channels * rx_output_bytes;
    for (int32_t round = 0; round < 10000 && static_cast<int32_t>(samples.size()) < frames * rx_output_channels;
         round++) {
      fill_rxda_ring();
      int32_t rd = rxda_read_pos, wr = rxda_write_pos;
      if (rd == wr) break;
      while (rd != wr) {
        for (int32_t ch = 0; ch < rx_output_channels; ch++) {
          const uint8_t* b = rxda_buffer + rd + ch * rx_output_bytes;
          samples.push_back(rx_output_bytes == 2 ? static_cast<int16_t>(b[0] | b[1] << 8) : b[0]);
        }
        rd = (rd + fs) & rxda_mask;
      }
      rxda_read_pos = rd;
    }
    return samples;
  }
};
