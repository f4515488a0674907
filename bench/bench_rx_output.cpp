// fill_rxda_ring at 48 kHz stereo 16-bit from a 6 kHz baseband (8 output
// frames per point) with the output rate divider 1 and 8: frames written
// per second of processor time, and our processor time over that of a
// plain interpolator written here that makes the same frames.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/baseband_graph.h"
#include "io/rx_output.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/baseband_filter.h"
#include "peer_rounds.h"

namespace {

constexpr int32_t POINTS = 1 << 16;
constexpr int32_t RING = 1 << 16;
constexpr int32_t FRAMES_PER_POINT = 8;
constexpr float BFO_HZ = 700, OUTPUT_HZ = 48000, FULL_SCALE = 32000;
std::vector<float> baseband(2 * POINTS);
std::vector<uint8_t> ring(RING);

void set_up(int32_t divider_log2) {
  for (int32_t i = 0; i < POINTS; i++) {
    baseband[2 * i] = static_cast<float>(8000 * std::cos(0.05 * i));
    baseband[2 * i + 1] = static_cast<float>(8000 * std::sin(0.05 * i));
  }
  rx_mode = MODE_CW;
  bfo_in_use = 1;
  genparm[GENPARM_OUTPUT_SPEED] = static_cast<int32_t>(OUTPUT_HZ);
  bg_par.agc_flag = 0;
  bg_par.bfo_freq = BFO_HZ;
  baseb_size = POINTS;
  baseb_mask = POINTS - 1;
  baseb_out_channels = 1;
  baseb_output = baseband.data();
  rx_output_channels = 2;
  rx_output_bytes = 2;
  output_full_scale = FULL_SCALE;
  bg_output_scale = 1;
  output_limit_level = 1e9f;
  output_rate_divider_log2 = divider_log2;
  output_rate_divider = 1 << divider_log2;
  output_baseband_ratio = da_next_ratio = FRAMES_PER_POINT;
  set_bfo_step(2 * M_PI * BFO_HZ / OUTPUT_HZ);
  rxda_buffer = ring.data();
  rxda_buffer_size = RING;
  rxda_mask = RING - 1;
  da_block_points = 16;
  da_min_points = 2;
  clear_rx_output_filters();
  thread_command[THREAD_RXDA] = THRCMD_RUN;
}

// The same job done plainly: every `divider` frames one point of the
// baseband interpolated by four-point Lagrange weights made once per
// phase (a polyphase interpolator), a straight line between two such
// points, the smoothing filter of the divider, the BFO, and 16-bit stereo
// frames clamped to full scale.
class PlainInterpolator {
 public:
  PlainInterpolator(int32_t divider_log2, const float* input, int32_t points)
      : divider_(1 << divider_log2),
        phases_(std::max(1, FRAMES_PER_POINT / divider_)),
        filter_(interpolation_filters[divider_log2]),
        input_(reinterpret_cast<const std::complex<float>*>(input)),
        points_(points) {
    for (int32_t p = 0; p < phases_; p++) {
      const float x = static_cast<float>(p) / static_cast<float>(phases_);
      for (int32_t k = 0; k < 4; k++) {
        float y[4] = {};
        y[k] = 1;
        weights_[p][k] = lagrange4(x, y[0], y[1], y[2], y[3]);
      }
    }
    const float angle = static_cast<float>(2 * M_PI * BFO_HZ / OUTPUT_HZ);
    step_ = {std::cos(angle), std::sin(angle)};
  }

  void make(int32_t frames, int16_t* out) {
    for (int32_t f = 0; f < frames; f += divider_) {
      const std::complex<float>* b = input_ + point_ - 1;
      const float* w = weights_[phase_];
      std::complex<float> v = w[0] * b[0] + w[1] * b[1] + w[2] * b[2] + w[3] * b[3];
      if (++phase_ == phases_) {
        phase_ = 0;
        point_ += std::max(1, divider_ / FRAMES_PER_POINT);
        if (point_ + 2 >= points_) point_ = 1;
      }
      for (int32_t j = 0; j < divider_; j++) {
        std::complex<float> y = previous_ + static_cast<float>(j) / divider_ * (v - previous_);
        y = smooth(y / filter_.gain);
        bfo_ *= step_;
        out[0] = static_cast<int16_t>(std::clamp(bfo_.real() * y.imag() + bfo_.imag() * y.real(), -FULL_SCALE,
                                                 FULL_SCALE));
        out[1] = static_cast<int16_t>(std::clamp(bfo_.imag() * y.imag() - bfo_.real() * y.real(), -FULL_SCALE,
                                                 FULL_SCALE));
        out += 2;
      }
      previous_ = v;
    }
    bfo_ /= std::abs(bfo_);
  }

 private:
  std::complex<float> smooth(std::complex<float> in) {
    const std::complex<float> out =
        in + 3.0f * x_[0] + 3.0f * x_[1] + x_[2] + filter_.a1 * y_[0] + filter_.a2 * y_[1] + filter_.a3 * y_[2];
    x_[2] = x_[1], x_[1] = x_[0], x_[0] = in;
    y_[2] = y_[1], y_[1] = y_[0], y_[0] = out;
    return out;
  }

  const int32_t divider_, phases_;
  const InterpolationFilter filter_;
  const std::complex<float>* input_;
  const int32_t points_;
  float weights_[FRAMES_PER_POINT][4];
  int32_t point_ = 1, phase_ = 0;
  std::complex<float> previous_{}, bfo_{1, 0}, step_;
  std::complex<float> x_[3] = {}, y_[3] = {};
};

void fill(benchmark::State& state) {
  const int32_t divider_log2 = static_cast<int32_t>(state.range(0));
  set_up(divider_log2);
  PlainInterpolator peer(divider_log2, baseband.data(), POINTS);
  std::vector<int16_t> peer_ring(RING / 2);
  PeerRatios ratios;
  int64_t frames = 0;
  double seconds = 0;
  for (auto _ : state) {
    // Always a full baseband ahead of the output; every call empties the
    // ring first, as a device would.
    rxda_read_pos = rxda_write_pos.load();
    baseb_write_index = (baseb_output_index + POINTS - 8) & baseb_mask;
    const int32_t before = rxda_write_pos;
    double start = thread_cpu_seconds();
    fill_rxda_ring();
    const double ours = thread_cpu_seconds() - start;
    const int32_t made = ((rxda_write_pos - before + RING) & (RING - 1)) / 4;
    start = thread_cpu_seconds();
    peer.make(made, peer_ring.data());
    benchmark::DoNotOptimize(peer_ring.data());
    ratios.add(ours, thread_cpu_seconds() - start);
    state.SetIterationTime(ours);
    frames += made;
    seconds += ours;
  }
  state.counters["frames_per_s"] = static_cast<double>(frames) / seconds;
  ratios.report(state);
}

}  // namespace

BENCHMARK(fill)->Arg(0)->Arg(3)->ArgName("divider_log2")->UseManualTime();
