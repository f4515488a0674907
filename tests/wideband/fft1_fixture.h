// Sets up the receive-chain globals and tables that transform_fft1_block
// reads, for one implementation row, the way the chain's sizing and buffer
// set-up would; shared by the tests and the benchmark.
#pragma once

#include <cstdint>
#include <vector>

#include "frame/genparm.h"
#include "frame/ui_params.h"
#include "graphs/polarization.h"
#include "wideband/fft1_corr_tables.h"
#include "wideband/fft1_transform.h"
#include "wideband/fft_implementations.h"
#include "wideband/fft_tables.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

struct Fft1Setup {
  int32_t row = 6;
  int32_t channels = 1;  // RF channels
  int32_t n = 10;
  bool dword = false;  // 32-bit samples
  int32_t window_power = 2;

  // Derived by setup_fft1.
  bool iq = true;
  int32_t value_size = 2;
  int32_t values_per_frame = 2;
  int32_t transforms = 1;
  std::vector<uint8_t> ring;
  std::vector<float> window;
  std::vector<SinCos> sincos;
  std::vector<uint16_t> bitrev;
  std::vector<float> iq_corr;
  std::vector<float> slots;
  std::vector<float> work;

  Fft1Setup() = default;
  Fft1Setup(const Fft1Setup&) = delete;
  Fft1Setup& operator=(const Fft1Setup&) = delete;
  // The globals that point into the vectors go back to null with them.
  ~Fft1Setup() {
    timf1_buf = nullptr;
    fft1_sincos = nullptr;
    fft1_bitrev = nullptr;
    fft1_window = nullptr;
    fft1_iq_corr = nullptr;
  }

  int32_t size() const { return 1 << n; }
  // Samples of one transform of a channel: 2N for real input.
  int32_t points() const { return iq ? size() : 2 * size(); }
};

// The version index of `row` in the list of the input format; -1 if absent.
inline int32_t version_of_row(int32_t fft1mode_value, int32_t row) {
  for (int32_t v = 0; v < 8; v++) {
    if (fft1_implementation_of(fft1mode_value, v) == row) return v;
  }
  return -1;
}

inline void setup_fft1(Fft1Setup& s) {
  const Fft1Implementation& impl = fft_implementations[s.row];
  s.iq = s.row == 0 || s.row >= 5;  // rows 1 to 4 take real input
  const int32_t size = s.size();
  ui = UiParams{};
  ui.rx_rf_channels = s.channels;
  ui.rx_ad_channels = s.channels * (s.iq ? 2 : 1);
  ui.rx_input_mode =
      (s.dword ? DWORD_INPUT : 0) | (s.channels == 2 ? TWO_CHANNELS : 0) | (s.iq ? IQ_DATA : 0);
  ui.rx_ad_device_no = 0;
  fft1mode = (ui.rx_input_mode & 6) / 2;
  genparm = GenparmRecord{};
  genparm[GENPARM_FIRST_FFT_WINDOW] = s.window_power;
  genparm[GENPARM_FIRST_FFT_VERSION] = version_of_row(fft1mode, s.row);

  floats_per_bin = 2 * s.channels;
  fft1_n = s.n;
  fft1_size = size;
  interleave_points = (size / 4) & ~1;
  fft1_transform_floats = size * floats_per_bin;
  s.transforms = (impl.real + 1) * impl.side_by_side;
  fft1_transforms_per_call = s.transforms;
  s.value_size = s.dword ? 4 : 2;
  s.values_per_frame = ui.rx_ad_channels;
  const int32_t framesize = s.values_per_frame * s.value_size;
  timf1_blockbytes = framesize * (size - interleave_points) * (s.iq ? 1 : 2) * s.transforms;
  fft1_yield = 0;

  int32_t ring_bytes = 1;
  while (ring_bytes < 4 * (timf1_blockbytes + 8 * size * framesize)) ring_bytes *= 2;
  s.ring.assign(ring_bytes, 0);
  timf1_buf = s.ring.data();
  timf1_mask = ring_bytes - 1;

  // The fft1 tables as the buffer set-up makes them for the row.
  const int32_t w = (impl.real + 1) * size;
  const int32_t bits = impl.real ? s.n + 1 : s.n;
  s.sincos.assign(2 * size + 4, SinCos{0, 0});
  s.bitrev.assign(2 * size, 0);
  s.window.assign(2 * size + 16, 0.0f);
  make_sincos_table(impl.kind2 == 2 ? 2 : 1, w, s.sincos.data());
  make_bitrev_table(impl.kind2, bits, w, s.bitrev.data());
  make_window(impl.kind, w, s.window_power, s.window.data());
  fft1_sincos = s.sincos.data();
  fft1_bitrev = s.bitrev.data();
  fft1_window = s.window.data();

  s.iq_corr.assign(2 * floats_per_bin * size, 0.0f);
  fft1_iq_corr = s.iq_corr.data();
  corr_flags = 0;
  fft1_first_bin = 0;
  fft1_last_bin = size - 1;
  fft1_margin_bins = 0;
  fft1_direction = 1;
  ch2_gain_cos = 1;
  ch2_gain_sin = 0;

  s.slots.assign(s.transforms * fft1_transform_floats, 0.0f);
  s.work.assign(8 * size + 16, 0.0f);
}

// The same for the shape of a call: row, RF channels, log2 size, 32-bit
// samples, window power.
inline void setup_fft1(Fft1Setup& s, int32_t row, int32_t channels, int32_t n, bool dword,
                       int32_t window_power) {
  s.row = row;
  s.channels = channels;
  s.n = n;
  s.dword = dword;
  s.window_power = window_power;
  setup_fft1(s);
}

// Stores value v as the sample of absolute frame `frame`, A/D channel `ch`.
inline void put_sample(Fft1Setup& s, int64_t frame, int32_t ch, int32_t v) {
  int64_t byte = (frame * s.values_per_frame + ch) * s.value_size;
  uint8_t* p = s.ring.data() + (byte & timf1_mask);
  if (s.dword) {
    *reinterpret_cast<int32_t*>(p) = v;
  } else {
    *reinterpret_cast<int16_t*>(p) = static_cast<int16_t>(v);
  }
}
