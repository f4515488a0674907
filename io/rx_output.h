// The RX output: thread RxDA resamples the detector output of the baseband
// stage into the RX output ring and keeps the output in step with the
// receive chain; thread RxDB (wave-layer route) hands the ring's blocks to
// the output device.
#pragma once

#include <atomic>
#include <complex>
#include <cstdint>

void run_rxda_thread();
void run_rxdb_thread();

// The RX output ring: rxda_buffer_size bytes (a power of two) of frames of
// rx_output_channels samples of rx_output_bytes each (8-bit unsigned with
// 128 as zero, or 16-bit signed). RxDA writes at rxda_write_pos, the device
// side takes whole blocks at rxda_read_pos.
extern uint8_t* rxda_buffer;
extern std::atomic<int32_t> rxda_write_pos;
extern std::atomic<int32_t> rxda_read_pos;
extern int32_t rxda_buffer_size;
extern int32_t rxda_mask;
// Bytes queued in the ring.
int32_t rxda_queued_bytes();
// The smallest byte count left in the ring after a Portaudio callback since
// the last reset; 0 after an underrun.
extern std::atomic<int32_t> rxda_min_fill;
// RX output rate measured by the output thread, frames per second; -1 until
// measured.
extern std::atomic<float> measured_da_speed;

// Resampling: the ratio that takes over from output_baseband_ratio at the
// next wrap of the ring, and the baseband point at ring offset 0.
extern float da_next_ratio;
extern std::atomic<float> da_baseb_pos;
// Baseband points that make one output block, and the fewest that a step of
// the resampler needs.
extern std::atomic<int32_t> da_block_points;
extern int32_t da_min_points;
// The next baseband point the BASEBAND24 network stream takes.
extern std::atomic<int32_t> rxda_baseb_index;

// The BFO: a unit phasor advanced by the step every output frame. Without
// the BFO the phasor stays at BFO_NONE, which passes the first component of
// the detector output to the left channel.
constexpr std::complex<double> BFO_NONE{0, 1};
extern std::complex<double> bfo_phasor;
// Written by the baseband graph while the output runs (a BFO drag).
struct BfoStep {
  std::atomic<double> re{1};
  std::atomic<double> im{0};
};
extern BfoStep bfo_step;
void set_bfo_step(double angle);

// The sidetone's step from the output rate, and its phasor at the
// amplitude of the keying settings.
void set_up_sidetone(float rate);
// Advances the sidetone by one frame; its sample in the ring's format.
int32_t next_sidetone_sample();
// One frame into the ring at `frame`: the first sample, and the second with
// two channels.
void put_rxda_frame(uint8_t* frame, const int32_t samples[2]);

// Largest |output sample| since the baseband graph's level bar last looked;
// 1 while the squelch lets the audio through.
extern std::atomic<float> output_peak_level;
extern std::atomic<int32_t> squelch_open;

// The interpolation filter table, by log2 of the output rate divider: the
// DC gain G of the third-order smoothing filter and its feedback taps.
struct InterpolationFilter {
  float gain;
  float a1, a2, a3;
};
constexpr int32_t OUTPUT_DIVIDER_LOG2_MAX = 8;
extern const InterpolationFilter interpolation_filters[OUTPUT_DIVIDER_LOG2_MAX + 1];

// The four-point Lagrange interpolation at x (0 at y0) through y(-1), y0,
// y1, y2; inline, as the output runs it for every component of every point.
inline float lagrange4(float x, float ym1, float y0, float y1, float y2) {
  return 0.5f * ((x - 1) * (x - 2) * (x + 1) * y0 - (x + 1) * x * (x - 2) * y1) +
         ((x + 1) * x * (x - 1) * y2 - x * (x - 1) * (x - 2) * ym1) / 6;
}

// Fills the ring from the baseband rings up to half its size, or until the
// baseband runs short or the thread is told to leave command 2.
void fill_rxda_ring();
// Clears the memories of the output lowpass and of the interpolation
// filters; a lowpass handed over meanwhile plays from the start.
void clear_rx_output_filters();
// The output lowpass the baseband filter asks for (`on`, and the six
// coefficients): the running output takes it over at its next block and
// fades from the lowpass it replaces.
void hand_over_output_lowpass(const float* coefs, int32_t on);
// The positions of the baseband network streams and the RX output's own
// read position in the baseband rings back to their start (a narrowband
// restart clears the baseband rings' positions).
void reset_baseband_readers();

// The synchronisation of the output with the receive chain: averages of the
// chain delay over 15 looks, its reference (the first average after a
// start) and the previous average, -1.5 while not known; and the rate
// reference, whose free bytes are -1 while the output is not synchronised.
struct RxdaSync {
  int32_t error_count = 0;
  double sum = 0;
  int32_t count = 0;
  double reference = -1.5;
  double previous = -1.5;
  double last_average_time = 0;
  double last_check_time = 0;
  double next_rate_check = 0;
  double rate_time = 0;
  int32_t rate_free_bytes = -1;
  int32_t blocks_consumed = 0;
};
// A new start of the averages at time `now`.
void start_sync(RxdaSync& sync, double now);
// One look at the chain delay x (seconds) at time `now`: every 15th look
// an average, and from the third average on a new da_next_ratio. False,
// with the output marked unsynchronised, when x left its reference by more
// than 0.5 s.
bool sync_step(RxdaSync& sync, double now, double x);
