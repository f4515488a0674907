/*
 * Turns the receiver settings into transform lengths, an input block size, ring sizes and masks,
 * working on a record of its own so that refused settings change no program sizes. The first FFT
 * is settled first; a loop then sizes the mixer, the optional second FFT, the input block and the
 * rings, and repeats while the mixer reduction still has to move. Later steps read what earlier
 * ones stored in the record, so their order matters. The finished record is copied to the shared
 * one in one place, and only while no chain is allocated. Window and crossfade tables are made
 * separately, from a transform description and the mode parameters.
 */
#include "wideband/rx_sizing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "drivers/hardware.h"
#include "frame/fatal.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/ui_params.h"
#include "graphs/screen_thread.h"
#include "io/replay.h"
#include "io/sound_streams.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/mix1.h"
#include "platform/console.h"
#include "wideband/calibration.h"
#include "wideband/fft_implementations.h"
#include "wideband/rx_buffers.h"
#include "wideband/fft2_step.h"
#include "wideband/selective_limiter.h"

RxChainSizes rx_chain_sizes;

namespace {

// Limits of what a network peer may hand us: the fft1 tables cannot be made
// beyond 65536 points, and an input block above 16 MiB would push the rings
// past 32-bit sizes.
constexpr int32_t NET_FFT1_MIN = 64;
// Samples the selective limiter keeps unpublished behind timf2_wr at most:
// its pulse window, the rescan before its scan position and the widening.
constexpr int32_t TIMF2_LIMITER_MARGIN = 1024;
constexpr int32_t NET_FFT1_MAX = 65536;
constexpr int32_t BLOCK_BYTES_MIN = 16;
constexpr int32_t BLOCK_BYTES_MAX = 1 << 24;

// Gives 10 for 1000 but 11 for 1024, so the exponent of a power of two is the result less one.
// Zero and negative values give 0.
int32_t bit_length(int64_t value) {
  int32_t bits = 0;
  while (value > 0) {
    bits++;
    value >>= 1;
  }
  return bits;
}

// Clearing the lowest set bit leaves zero only for a power of two; the sign test keeps out 0 and
// negative sizes.
bool is_power_of_two(int64_t value) { return value > 0 && (value & (value - 1)) == 0; }

// Truncation toward zero of a value that may lie outside the int range.
int64_t trunc_clamped(double value, double limit = 1073741824.0) {
  if (!(value > 0)) return 0;  // also NaN
  // The clamp comes before the cast because converting a double that int64_t cannot hold is
  // undefined. A quotient that became infinite ends up as the limit, by default 2^30.
  return static_cast<int64_t>(std::min(value, limit));
}

// Arguments that the format does not use are ignored, so messages with one, two or three numbers
// share this helper. Text beyond 159 characters is cut off.
std::string format_text(const char* format, int32_t a, int32_t b = 0, int32_t c = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

struct RateConstants {
  int32_t new_points;
  float ratio;
  float bandwidth;
  float seconds;
};

// Real input has half the sampling rate as bandwidth, so each new point takes two samples. With
// size 4096, overlap 2048 and rate 96000, new data lasts 2048 / 96000 = 21.3 ms for IQ and 42.7 ms
// for real input.
RateConstants rate_constants(int32_t size, int32_t overlap, int32_t rate, bool iq) {
  RateConstants r;
  r.new_points = size - overlap;
  r.ratio = static_cast<float>(overlap) / static_cast<float>(size);
  r.bandwidth = iq ? static_cast<float>(rate) : static_cast<float>(rate) * 0.5f;
  r.seconds = static_cast<float>(r.new_points) / r.bandwidth;
  return r;
}

void apply_rate_constants(RxSizes& s, int32_t rate, bool iq) {
  RateConstants r = rate_constants(s.fft1_size, s.interleave_points, rate, iq);
  s.fft1_new_points = r.new_points;
  s.interleave_ratio = r.ratio;
  s.fft1_bandwidth = r.bandwidth;
  s.fft1_seconds = r.seconds;
}

int32_t fft1_yield_for(const RxSizingInput& in, bool second_fft, int32_t n) {
  if (n < 13) return 0;
  return second_fft ? in.ui.max_blocked_cpus < 3 : in.ui.max_blocked_cpus <= 0;
}

// The fft1 size within what the implementation's tables allow.
bool size_fft1(const RxSizingInput& in, RxSizes& s, bool second_fft) {
  const GenparmRecord& g = s.genparm;
  const double rate = in.ui.rx_ad_speed;
  const bool iq = (in.ui.rx_input_mode & IQ_DATA) != 0;
  int32_t window_length;
  // Each pass halves the transform until its tables fit. With real = 1 and kind2 = 2 the
  // bit-reverse table has four entries per point: 65536 points ask for 262144 entries, 32768 for
  // 131072, and 16384 for 65536, which passes unless FFT version 5 forces one more halving.
  for (;;) {
    // Chosen again in each pass, since the answer depends on the exponent that the end of the loop
    // lowers.
    s.fft1_yield = fft1_yield_for(in, second_fft, s.fft1_n);
    s.fft1_implementation = fft1_implementation_of(s.fft1mode, g[GENPARM_FIRST_FFT_VERSION]);
    if (s.fft1_implementation < 0) {
      s.refusal = "FFT1 version incompatible with A/D mode";
      return false;
    }
    const Fft1Implementation& impl = fft_implementations[s.fft1_implementation];
    if (impl.gpu != 0) {
      s.error_code = impl.gpu == 1 ? 1459 : 1460;
      return false;
    }
    s.fft1_transforms_per_call = (impl.real + 1) * impl.side_by_side;
    int32_t w = (impl.real + 1) * s.fft1_size;
    bool too_large;
    if (in.rx_mode == MODE_TUNE) {
      s.fft1_bitrev_size = w;
      s.fft1_sincos_size = w;
      window_length = w;
      // The bit-reverse table maker stops the run beyond 65536 entries.
      too_large = s.fft1_bitrev_size > 65536;
    } else {
      if (impl.kind2 == 2) {
        s.fft1_bitrev_size = 2 * w;
        s.fft1_sincos_size = w;
        window_length = w + 16;
      } else {
        s.fft1_bitrev_size = w;
        s.fft1_sincos_size = w / 2;
        window_length = w;
      }
      too_large = s.fft1_bitrev_size > 65536 || (s.fft1_bitrev_size > 32768 && g[GENPARM_FIRST_FFT_VERSION] == 5);
    }
    if (!too_large) break;
    s.fft1_n--;
    s.fft1_size /= 2;
  }
  // Only the size the tables allow is multiplied out: a size asked for by
  // a fast input and a narrow bandwidth would overflow.
  s.fft1_transform_floats = s.fft1_size * s.floats_per_bin;
  s.fft1_call_floats = s.fft1_transforms_per_call * s.fft1_transform_floats;
  s.fft1_window_size = g[GENPARM_FIRST_FFT_WINDOW] != 0 ? window_length : 0;
  s.fft1_blockbytes = 4 * s.fft1_transform_floats;
  s.framesize = in.ui.rx_ad_channels * ((in.ui.rx_input_mode & DWORD_INPUT) ? 4 : 2);
  // Rounds to an even number of points: 2047.3 becomes 2048 and 2048.5 also 2048. Without the
  // second FFT this is provisional, because the mixer sizing replaces it.
  s.interleave_points = static_cast<int32_t>(s.fft1_size * s.interleave_ratio + 1) & ~1;
  // Transforms per second, here for real input and doubled below for IQ. At 96000 IQ, 4096 points
  // and half overlap: 23.4, then 46.9, the inverse of the 21.3 ms of new data.
  s.fft1_rate = static_cast<float>(rate * 0.5 / ((1 - s.interleave_ratio) * s.fft1_size));
  if (iq) s.fft1_rate *= 2;
  return true;
}

// Without the second FFT: mix1 reads fft1.
void size_mix1_on_fft1(const RxSizingInput& in, RxSizes& s) {
  const GenparmRecord& g = s.genparm;
  s.fft2_n = 0;
  s.fft2_size = 0;
  s.fft2_yield = 0;
  s.mix1_yield = 0;
  // Each reduction step halves the mixer's transform, with 8 points as the floor. An fft1_n of 12
  // and a reduction of 6 give 64 points.
  s.mix1_n = std::max(3, s.fft1_n - g[GENPARM_MIX1_BANDWIDTH_REDUCTION]);
  s.mix1_size = 1 << s.mix1_n;
  s.timf2_samples = 0;
  s.timf2_values = 0;
  s.timf2_mask = 0;
  s.timf2_sample_mask = 0;
  s.timf2_fft2_limit = 0;
  s.timf2_step = 0;
  s.timf2_block_count = 0;
  s.fft2_stored_transforms = 0;
  s.fft2_interleave_points = 0;
  s.fft2_new_points = 0;
  s.fft2_seconds = 0;
  s.fft2_mmx_switch_pass = 0;
  // Rounded down to even, which can shrink the overlap noticeably for a short mixer. With 64
  // points and a ratio of 1/3, 21.3 becomes 20; for a 4096-point fft1 the overlap is then 20 * 64
  // = 1280 points.
  s.mix1_overlap_points = static_cast<int32_t>(s.mix1_size * s.interleave_ratio) & ~1;
  s.mix1_new_points = s.mix1_size - s.mix1_overlap_points;
  // The fft1 overlap is a whole number of mix1 overlaps.
  s.interleave_points = s.mix1_overlap_points * (s.fft1_size / s.mix1_size);
  // The overlap has just moved, so the values derived from it must follow, the ratio included:
  // 1280 of 4096 points makes it 0.3125 instead of 1/3. The mix1_source fields below read the new
  // values.
  apply_rate_constants(s, in.ui.rx_ad_speed, (in.ui.rx_input_mode & IQ_DATA) != 0);
  s.mix1_source_seconds = s.fft1_seconds;
  s.mix1_source_new_fraction = static_cast<float>(s.fft1_new_points) / static_cast<float>(s.fft1_size);
  s.mix1_source_hz_per_point = s.fft1_bandwidth / static_cast<float>(s.fft1_size);
  s.mix1_output_values = in.ui.rx_rf_channels * s.mix1_new_points * 4;
}

// With the second FFT: fft2, timf2 and mix1 reading fft2.
void size_fft2(const RxSizingInput& in, RxSizes& s) {
  const GenparmRecord& g = s.genparm;
  const UiParams& u = in.ui;
  const double rate = u.rx_ad_speed;
  const bool iq = (u.rx_input_mode & IQ_DATA) != 0;
  const int32_t rf = u.rx_rf_channels;
  // Must come first: the transform rate and the timf2 length below are computed from the new
  // points and the bandwidth set here.
  apply_rate_constants(s, u.rx_ad_speed, iq);
  s.transforms_per_second =
      std::max<int32_t>(1, trunc_clamped((rate + s.fft1_new_points / 2) / s.fft1_new_points));
  float r2 = window_overlap_factor(g[GENPARM_SECOND_FFT_WINDOW]);
  auto fft2_transforms_per_second = [&](int32_t n) {
    double t = rate * 0.5 / ((1 - r2) * std::ldexp(1.0, n));
    return iq ? 2 * t : t;
  };
  s.fft2_n = s.fft1_n;
  const double wanted = 1.5 * s.fft1_rate;
  // Doubles fft2 until its transform rate times 2^factor drops below 1.5 times the fft1 rate. With
  // equal overlaps and a factor of 3, the scaled rate runs 8, 4, 2, 1 times the fft1 rate, so fft2
  // ends 8 times longer than fft1. A factor of 0 keeps the sizes equal.
  while (s.fft2_n < 26 && fft2_transforms_per_second(s.fft2_n) * std::ldexp(1.0, g[GENPARM_SECOND_FFT_BANDWIDTH_FACTOR]) >= wanted)
    s.fft2_n++;
  s.fft2_size = 1 << s.fft2_n;
  s.fft2_yield = s.fft2_n > 12 && u.max_blocked_cpus == 0;

  double v = (in.mode_exit_code == -6 ? g[GENPARM_FIRST_FFT_STORAGE_TIME] : 2) * static_cast<double>(s.fft1_bandwidth);
  // At least eight fft2 transforms are asked for, but the ceiling below is applied later and can
  // undercut this. That is why timf2_holds_its_work checks the result.
  v = std::max(v, 8.0 * s.fft2_size);
  while (v < 2.0 * rf * in.screen_width) v *= 2;
  // A sample has four values per RF channel, counted here as 16 bytes. Below 2^27 bytes the length
  // is rounded up to a power of two; otherwise it is fixed at 2^25 values, which is 2^23 samples
  // for one channel and 2^22 for two.
  if (16.0 * rf * v < 134217728.0)
    s.timf2_samples = round_to_power_of_two(trunc_clamped(v));
  else
    s.timf2_samples = (1 << 25) / (4 * rf);
  s.timf2_values = s.timf2_samples * rf * 4;
  // Valid as a mask because the sample count is a power of two and rf is 1 or 2, which
  // compute_rx_sizes has checked.
  s.timf2_mask = s.timf2_values - 1;
  s.timf2_sample_mask = s.timf2_samples - 1;
  s.timf2_fft2_limit = s.timf2_mask - s.fft2_size;
  s.timf2_step = s.fft1_new_points * rf * 4;
  s.timf2_block_count = round_to_power_of_two(
      trunc_clamped(2.0 * g[GENPARM_BASEBAND_STORAGE_TIME] * s.fft1_bandwidth / s.fft1_new_points));

  s.mix1_n = std::max(3, s.fft2_n - g[GENPARM_MIX1_BANDWIDTH_REDUCTION]);
  s.mix1_size = 1 << s.mix1_n;
  s.mix1_yield = s.mix1_n >= 13 && u.max_blocked_cpus <= 3;
  s.mix1_overlap_points = static_cast<int32_t>(s.mix1_size * r2) & ~1;
  s.mix1_new_points = s.mix1_size - s.mix1_overlap_points;
  // The same whole-number relation as between fft1 and mix1: the fft2 overlap is the mixer's even
  // overlap scaled by the size ratio, so it can differ slightly from r2 times the size.
  s.fft2_interleave_points = s.mix1_overlap_points * (s.fft2_size / s.mix1_size);
  s.fft2_new_points = s.fft2_size - s.fft2_interleave_points;
  s.fft2_seconds = static_cast<float>(s.fft2_new_points) / s.fft1_bandwidth;
  int32_t stored = round_to_power_of_two(trunc_clamped(g[GENPARM_SECOND_FFT_STORAGE_TIME] / s.fft2_seconds));
  // The ring limit below is applied after this minimum and wins over it. With two RF channels and
  // 2^26 points a transform has 2^28 floats, so only 2 are kept.
  stored = std::max(stored, 4);
  // The fft2 ring stays within 2^29 floats.
  stored = std::min(stored, (1 << 29) / (s.floats_per_bin * s.fft2_size));
  s.fft2_stored_transforms = stored;
  s.mix1_source_seconds = s.fft2_seconds;
  s.mix1_source_new_fraction = static_cast<float>(s.fft2_new_points) / static_cast<float>(s.fft2_size);
  s.mix1_source_hz_per_point = s.fft1_bandwidth / static_cast<float>(s.fft2_size);
  s.mix1_output_values = rf * s.fft2_new_points * 4;
  // Bits of radix-4 passes per step of the fft2 machine.
  const int32_t per_fft1 = std::max(1, s.fft2_new_points / std::max(1, s.fft1_new_points));
  // Rounded up to an even number, as a radix-4 pass handles two bits. With fft2_n = 14 and four
  // fft1 blocks per fft2 block, 14 / 4 = 3 becomes 4 bits per step, and four steps cover 16 bits,
  // enough for 14.
  s.fft2_passes_per_step = std::max(2, (s.fft2_n / per_fft1 + 1) & ~1);
}

// timf2 must hold one fft2 transform, one back-transformed block and the
// limiter's look-ahead with its smallest pass, or the threads stall.
bool timf2_holds_its_work(const RxSizingInput& in, RxSizes& s) {
  const int32_t p = s.interleave_points;
  // Without overlap or with exactly half, a whole fft1 length counts as the block; otherwise only
  // the points outside the overlap do.
  const int64_t block = (p == 0 || p == s.fft1_size / 2) ? s.fft1_size : s.fft1_size - p;
  const int64_t pass = static_cast<int64_t>(in.ui.rx_ad_speed * s.block_time);
  // With fft2 at 32768 points, fft1 at 4096 with half overlap, and 0.1 s at 96000 samples per
  // second: 32768 + 4096 + 9600 + 1024 = 47488 samples. The sum is 64-bit and is clamped only for
  // the message.
  const int64_t needed = int64_t{s.fft2_size} + block + pass + TIMF2_LIMITER_MARGIN;
  if (s.timf2_samples >= needed) return true;
  s.refusal = format_text("timf2 too short for the second FFT (%d samples, %d needed): lower the second FFT bandwidth factor",
                          s.timf2_samples, static_cast<int32_t>(std::min<int64_t>(needed, INT32_MAX)));
  return false;
}

// The input block of every RX source.
bool size_input_block(const RxSizingInput& in, RxSizes& s) {
  const UiParams& u = in.ui;
  const double rate = u.rx_ad_speed;
  int32_t frames = round_to_power_of_two(trunc_clamped(rate * s.block_time));
  int32_t max_dma = u.max_dma_rate;
  if (u.rx_ad_device_no == RXDEV_PERSEUS) max_dma = std::min(max_dma, 800);
  if (u.rx_ad_device_no == RXDEV_KESTRELON) max_dma = std::min(max_dma, 400);
  frames = std::max(frames, 8);
  // No input block beyond BLOCK_BYTES_MAX, whatever the rate limits ask.
  const int32_t max_frames = std::max(8, round_to_power_of_two(BLOCK_BYTES_MAX / s.framesize + 1) / 2);
  frames = std::min(frames, max_frames);
  float irate = static_cast<float>(rate / frames);
  // The minimum rate is met first by halving the block, then the maximum by doubling it. Where the
  // two limits conflict, the maximum wins because it is applied last, as with the target further
  // down.
  while (irate < u.min_dma_rate && frames > 8) {
    frames /= 2;
    irate *= 2;
  }
  while (irate > max_dma && frames < max_frames) {
    frames *= 2;
    irate /= 2;
  }
  int32_t bytes;
  const int32_t send = u.network_flag & 0xffff;
  if (u.network_flag & NET_RECEIVE_MASK) {
    bytes = in.net_block_bytes;
    // The peer decides the block here, so the rate limits above do not apply. Since the byte count
    // is a power of two, the whole-frames test also demands a frame size that is a power of two.
    if (!is_power_of_two(bytes) || bytes < BLOCK_BYTES_MIN || bytes > BLOCK_BYTES_MAX ||
        bytes % s.framesize != 0) {
      s.refusal = format_text("Input block size from the network not usable: %d", bytes);
      return false;
    }
    frames = bytes / s.framesize;
    irate = static_cast<float>(rate / frames);
  } else if ((u.rx_ad_device_no == RXDEV_SDR14 || u.rx_ad_device_no == RXDEV_SDRIQ) && in.replay_state != 2) {
    frames = 2048;
    bytes = 8192;
    irate = static_cast<float>(rate / 2048);
  } else {
    bytes = frames * s.framesize;
    int32_t target;
    if (u.tx_enable)
      target = 400;
    else if (send & 0x07)
      target = 200;
    else if (send & 0x38)
      target = 400;
    else
      target = 10;
    target = std::max(target, u.min_dma_rate);
    target = std::min(target, max_dma);
    // Halves the block while twice the rate is still under the target. With 96000 samples per
    // second, 16384 frames and the transmit target of 400, the rate climbs from 5.9 to 375 per
    // second and the block shrinks to 256 frames. The other branch goes the opposite way and
    // lengthens blocks until at most 200 come per second.
    if (in.replay_state == 0 || in.replay_state == 1 || send != 0) {
      while (2 * irate < target && frames > 8) {
        frames /= 2;
        bytes /= 2;
        irate *= 2;
      }
    } else {
      while (irate > 200 && frames < max_frames) {
        frames *= 2;
        bytes *= 2;
        irate /= 2;
      }
    }
  }
  s.block_frames = frames;
  s.block_bytes = bytes;
  s.interrupt_rate = irate;
  // Counts 18 of every 32 bits when samples are 32-bit words, so 8192 bytes become 4608; 16-bit
  // input keeps its size.
  s.raw18_block_bytes = (u.rx_input_mode & DWORD_INPUT) ? static_cast<int32_t>(int64_t{bytes} * 18 / 32) : bytes;
  return true;
}

// timf3, the time function of each mix1 channel.
void size_timf3(const RxSizingInput& in, RxSizes& s, bool second_fft) {
  const GenparmRecord& g = s.genparm;
  const int32_t channels = std::max(1, g[GENPARM_MIX1_CHANNELS]);
  const int32_t source = second_fft ? s.fft2_size : s.fft1_size;
  const int32_t storage = second_fft ? g[GENPARM_SECOND_FFT_STORAGE_TIME] : g[GENPARM_FIRST_FFT_STORAGE_TIME];
  double t = source / static_cast<double>(s.fft1_bandwidth) + storage + 5;
  double x = t * s.timf3_sampling_speed;
  // Limits the request before rounding. Rounding up and the screen minimum can both raise it
  // again, hence the second limit at the end.
  if (channels * x * s.floats_per_bin * 8 > 2147483648.0) x = 2147483647.0 / (channels * s.floats_per_bin * 8);
  int64_t points = round_to_power_of_two(trunc_clamped(x));
  while (points < 2 * int64_t{in.screen_width}) points *= 2;
  int64_t size = points * s.floats_per_bin;
  int64_t total = channels * size;
  // Size and total are halved together so that total stays channels times size. A total of 2^28
  // gives 2^31 here, just over the limit, and is cut to 2^27.
  while (8.0 * total > 2147483392.0) {
    size /= 2;
    total /= 2;
  }
  s.timf3_size = static_cast<int32_t>(size);
  s.timf3_total = static_cast<int32_t>(total);
}

// The fft1 ring.
void size_fft1_ring(RxSizes& s, bool second_fft) {
  const GenparmRecord& g = s.genparm;
  const int64_t transform_bytes = int64_t{s.fft1_size} * s.floats_per_bin * 4;
  int64_t count = second_fft ? 8 : round_to_power_of_two(trunc_clamped(g[GENPARM_FIRST_FFT_STORAGE_TIME] / s.fft1_seconds));
  count = std::max<int64_t>(count, 8);
  if (count * transform_bytes > (int64_t{1} << 30)) count = (int64_t{1} << 30) / transform_bytes;
  int64_t points = count * s.fft1_size;
  int64_t k = 8;
  // Blocks above 500000 bytes need fewer than eight in reserve, down to one. For 2097152 bytes:
  // 2097152 / 500000 = 4, and 8 / 4 = 2 blocks. The condition also keeps the inner quotient at 1
  // or more, so there is no division by zero.
  if (8 * int64_t{s.block_bytes} > 4000000) k = std::max<int64_t>(1, 8 / (s.block_bytes / 500000));
  points = std::max(points, k * s.block_bytes);
  // The masks need a power of two, also when the input block decided.
  points = round_to_power_of_two(points);
  s.fft1_stored_transforms = static_cast<int32_t>(points / s.fft1_size);
  s.fft1_slot_mask = s.fft1_stored_transforms - 1;
  s.fft1_mask = static_cast<int32_t>(points * s.floats_per_bin - 1);
  s.fft1_bytes = static_cast<int32_t>(points * s.floats_per_bin * 4);
}

// The power-spectrum ring, a power of two of rows within 2^26 bytes.
void size_power_ring(const RxSizingInput& in, RxSizes& s, bool second_fft) {
  const GenparmRecord& g = s.genparm;
  int64_t c = trunc_clamped((g[GENPARM_FIRST_FFT_STORAGE_TIME] + 1) / s.fft1_seconds);
  if (in.rx_mode == MODE_RADAR) {
    c = std::min<int64_t>(10 * c, static_cast<int64_t>(1e8 / s.fft1_size));
    c = round_to_power_of_two(c);
  } else {
    // Takes the power of two above a fifth of the stored transforms. Nine seconds of storage with
    // 21.3 ms per transform gives 468, a fifth is 93, and the ring gets 128 rows.
    c = int64_t{1} << bit_length(c / 5);
    if (c < 64) c = s.fft1_stored_transforms;
  }
  const int64_t max_rows = (int64_t{1} << 26) / (4 * int64_t{s.fft1_size});
  c = std::min(c, max_rows);
  int64_t floats = round_to_power_of_two(c * s.fft1_size);
  if (floats > 0x3ffffff) floats /= 2;
  s.fft1_power_floats = static_cast<int32_t>(floats);
  // The index of the last row, so 127 for 128 rows.
  s.max_fft1_sumsq = static_cast<int32_t>(floats / s.fft1_size) - 1;
  s.fft1_power_mask = s.fft1_power_floats - 1;
  // The per-transform powers serve the AFC and the spur code alike.
  s.fft1_afc_spur = !second_fft && g[GENPARM_ENABLE_AFC_SPUR_DECODE] != 0 &&
                    (g[GENPARM_AFC_LOCK_RANGE] != 0 || g[GENPARM_MAX_SPURS] != 0);
}

// Worker threads and the timf1 ring.
void size_timf1(const RxSizingInput& in, RxSizes& s) {
  const GenparmRecord& g = s.genparm;
  // One processor is kept out of the count, so a single-processor machine gets no workers whatever
  // the parameter says.
  s.fft1_worker_count = std::max(0, std::min(g[GENPARM_FIRST_FFT_THREADS], in.no_of_processors - 1));
  int64_t a = 4 * int64_t{s.fft1_blockbytes};
  if (s.fft1_worker_count >= 2) a *= s.fft1_worker_count;
  // The floor is four input blocks, two transforms' worth of frames and one frame more, however
  // small the fft1 blocks are.
  a = std::max(a, 2 * (int64_t{s.block_bytes} + int64_t{s.fft1_size} * s.framesize) + 2 * int64_t{s.block_bytes}) +
      s.framesize;
  // Two seconds of input, up to 32 million bytes. With 8-byte frames at 96000 per second that is
  // 1536000 bytes, rounded up to 2097152.
  double b = std::min(32e6, 2.0 * s.framesize * in.ui.rx_ad_speed);
  int64_t bytes = round_to_power_of_two(std::max(a, trunc_clamped(b)));
  // Reads the fft1 ring size, so size_fft1_ring must have run, and size_work_and_sources must not
  // yet have raised fft1_bytes to the work size: the mask below needs the ring's power of two.
  if (in.rx_mode == MODE_TUNE) bytes = std::min<int64_t>(2 * int64_t{s.fft1_bytes}, int64_t{1} << 30);
  s.timf1_bytes = static_cast<int32_t>(bytes);
  s.timf1_mask = s.timf1_bytes - 1;
}

// Work buffers and what the mixer and the strong-signal
// search read.
void size_work_and_sources(const RxSizingInput& in, RxSizes& s, bool second_fft) {
  GenparmRecord& g = s.genparm;
  const int32_t rf = in.ui.rx_rf_channels;
  const Fft1Implementation& impl = fft_implementations[s.fft1_implementation];
  int64_t work = int64_t{impl.real + 1} * s.fft1_blockbytes * impl.side_by_side;
  if (second_fft) {
    int32_t back = back_fft1_implementation_of(rf, g[GENPARM_FIRST_BACKWARD_FFT_VERSION]);
    if (back < 0 || !fft_implementations[back].mmx) work *= 2;
  }
  work = std::max<int64_t>(work, s.block_bytes);
  s.fft1_work_size = static_cast<int32_t>(work);
  s.mix1_work_size = std::max(8 * rf * s.mix1_size, s.fft1_work_size);
  // Raises only the byte count. The masks computed earlier still describe the ring itself.
  s.fft1_bytes = std::max(s.fft1_bytes, s.fft1_work_size);

  float points_per_hz = 1 / s.fft1_hz_per_bin;
  const float fft1_points_per_hz = points_per_hz;
  if (second_fft) {
    s.mix1_source_size = s.fft2_size;
    s.mix1_source_transforms = s.fft2_stored_transforms;
    points_per_hz *= static_cast<float>(s.fft2_size) / static_cast<float>(s.fft1_size);
    s.fft2_mmx_switch_pass = s.fft2_n - g[GENPARM_SECOND_FFT_ATT] - 1;
  } else {
    s.mix1_source_size = s.fft1_size;
    s.mix1_source_transforms = s.fft1_stored_transforms;
  }
  s.mix1_bins_per_hz = points_per_hz;
  // The count starts from the number of fft1 bins in 500 Hz. With 23.4 Hz per bin that is 21,
  // rounded up to 32 segments of 128 bins for 4096 points. The upper limit of one segment per 16
  // bins wins over the minimum of 16: 64 points give 4 segments.
  int64_t segments = std::max<int64_t>(16, trunc_clamped(500.0 * fft1_points_per_hz));
  segments = round_to_power_of_two(std::min<int64_t>(segments, s.fft1_size / 16));
  s.strong_seg_count = static_cast<int32_t>(segments);
  s.strong_seg_width = s.fft1_size / s.strong_seg_count;
  if (s.strong_seg_width == 0) {
    s.strong_seg_count = s.fft1_size;
    s.strong_seg_width = 1;
  }
  // These settings depend on AFC. They are cleared in the record's copy, which replaces the
  // program's parameters when the sizes are published.
  if (g[GENPARM_ENABLE_AFC_SPUR_DECODE] == 0) {
    g[GENPARM_MAX_SPURS] = 0;
    g[GENPARM_AFC_LOCK_RANGE] = 0;
    g[GENPARM_ENABLE_MORSE_DECODING] = 0;
  }
}

// True when the mixer reduction changed and the mixer must be sized again.
bool adjust_mix1_reduction(const RxSizingInput& in, RxSizes& s) {
  GenparmRecord& g = s.genparm;
  if (in.rx_mode == MODE_TXTEST) {
    // The accepted range is wider than a factor of two, so the loop cannot swing back and forth:
    // halving from above 5300 stays above 2650, and doubling from below 2550 stays below 5100. For
    // example, 256 points of 23.4 Hz give 6000 Hz, and one step brings 3000.
    float bandwidth = s.mix1_size * s.fft1_hz_per_bin;
    // Only steps that change mix1 can help; beyond them the loop would
    // never end.
    if (bandwidth > 5300 && s.mix1_n > 3) {
      g[GENPARM_MIX1_BANDWIDTH_REDUCTION]++;
      return true;
    }
    if (bandwidth < 2550 && g[GENPARM_MIX1_BANDWIDTH_REDUCTION] > 0 && s.mix1_size < 32768) {
      g[GENPARM_MIX1_BANDWIDTH_REDUCTION]--;
      return true;
    }
  }
  if (s.mix1_size > 32768) {
    g[GENPARM_MIX1_BANDWIDTH_REDUCTION]++;
    return true;
  }
  return false;
}

}  // namespace

int32_t round_to_power_of_two(int64_t value) {
  int64_t p = 1;
  // Sizes beyond 2^30 are capped before they get here.
  while (p < value && p < (int64_t{1} << 30)) p <<= 1;
  return static_cast<int32_t>(p);
}

// The bound on n keeps the shift within 32 bits; values of 1 or less give 0.
int32_t log2_of_power_of_two(int32_t value) {
  int32_t n = 0;
  while (n < 30 && (1 << n) < value) n++;
  return n;
}

float window_overlap_factor(int32_t window_type) {
  if (window_type == 0) return 0;
  if (window_type == 8) return 0.8f;
  if (window_type == 9) return 0.625f;
  if (window_type < 0) return 0;
  // The fraction r for which sin(pi * r / 2), raised to the power window_type, equals one half.
  // Type 1 gives 1/3, type 2 gives 1/2 and type 4 about 0.64.
  return static_cast<float>(2 / M_PI * std::asin(std::pow(0.5, 1.0 / window_type)));
}

float get_window_overlap_factor(int32_t index) { return window_overlap_factor(genparm[index]); }

RxSizes compute_rx_sizes(const RxSizingInput& in) {
  // Starts all zero, so an error code of 0 and an empty refusal mean success unless a step sets
  // one of them.
  RxSizes s{};
  s.genparm = in.genparm;
  GenparmRecord& g = s.genparm;
  const UiParams& u = in.ui;
  const double rate = u.rx_ad_speed;
  const bool iq = (u.rx_input_mode & IQ_DATA) != 0;
  const bool second_fft = g[GENPARM_ENABLE_SECOND_FFT] != 0;
  const int32_t rf = u.rx_rf_channels;

  // Other RF channel counts would break the masks, which need floats per bin to be a power of two.
  if (rate < 1 || (rf != 1 && rf != 2) || u.rx_ad_channels < 1 || u.rx_ad_channels > 64) {
    s.refusal = format_text("RX input settings not usable (speed %d, rf channels %d, ad channels %d)",
                            u.rx_ad_speed, rf, u.rx_ad_channels);
    return s;
  }
  s.fft1mode = (u.rx_input_mode & 6) / 2;
  s.rx_daout_bytes = (g[GENPARM_OUTPUT_MODE] & 1) ? 2 : 1;
  s.rx_daout_channels = std::max(u.rx_min_da_channels, (g[GENPARM_OUTPUT_MODE] & 2) ? 2 : 1);
  s.floats_per_bin = 2 * rf;
  s.interleave_ratio = window_overlap_factor(g[GENPARM_FIRST_FFT_WINDOW]);

  if (u.network_flag & NET_RECEIVE_FFT1) {
    if (!is_power_of_two(in.net_fft1_size) || in.net_fft1_size < NET_FFT1_MIN || in.net_fft1_size > NET_FFT1_MAX) {
      s.refusal = format_text("FFT1 size from the network not usable: %d", in.net_fft1_size);
      return s;
    }
    s.fft1_size = in.net_fft1_size;
    s.fft1_n = bit_length(s.fft1_size) - 1;
  } else {
    double n_points = 65536;
    if (g[GENPARM_FIRST_FFT_BANDWIDTH] != 0)
      n_points = std::trunc(0.3536 * rate / ((1 - s.interleave_ratio) * g[GENPARM_FIRST_FFT_BANDWIDTH]));
    if (iq) n_points *= 2;
    // Picks the power of two strictly above the wanted points, with 64 as the smallest. At 96000
    // IQ, half overlap and a bandwidth of 20: 3394 doubles to 6788 and gives 8192; exactly 4096
    // would give 8192 too.
    s.fft1_n = std::max(7, 1 + bit_length(trunc_clamped(n_points))) - 1;
    s.fft1_size = 1 << s.fft1_n;
  }

  for (;;) {
    if (!size_fft1(in, s, second_fft)) return s;
    // With the second FFT and no calibration, fft1 stays within 2^15 points. The tables, window
    // and rates depend on the size, so size_fft1 runs again after the halving.
    if (second_fft && in.calibration_active == 0 && s.fft1_n > 15) {
      s.fft1_n--;
      s.fft1_size /= 2;
      continue;
    }
    break;
  }

  for (;;) {
    if (second_fft)
      size_fft2(in, s);
    else
      size_mix1_on_fft1(in, s);
    s.timf3_sampling_speed = s.mix1_source_hz_per_point * s.mix1_size;
    const int32_t last_size = second_fft ? s.fft2_size : s.fft1_size;
    // A third of the time the last transform spans, at most 0.1 s. For 4096 points at 96000 Hz
    // bandwidth that is 14.2 ms. The input block is sized from this, so it has to be set before
    // the call below.
    s.block_time = std::min(0.1f, static_cast<float>(last_size / (3.0 * s.fft1_bandwidth)));
    if (!size_input_block(in, s)) return s;
    if (second_fft && !timf2_holds_its_work(in, s)) return s;

    // Needed by size_work_and_sources and by the bandwidth test that decides whether this loop
    // runs again.
    s.fft1_hz_per_bin = static_cast<float>(rate / s.fft1_size);
    if (!iq) s.fft1_hz_per_bin *= 0.5f;
    // Real input needs two frames for each new point, IQ input one.
    s.timf1_blockbytes = s.framesize * s.fft1_new_points * (iq ? 1 : 2) * s.fft1_transforms_per_call;
    s.timf1_wake_bytes = std::max(s.block_bytes, s.timf1_blockbytes);
    // The timf3 oscilloscope follows about ten times a second.
    s.timf3_display_floats = static_cast<int32_t>(trunc_clamped(s.timf3_sampling_speed * 0.1)) * s.floats_per_bin;
    for (int k = 1; k <= 8; k++) {
      float step = static_cast<float>(in.screen_height) / static_cast<float>(s.floats_per_bin + 2);
      s.timf3_display_levels[k - 1] = static_cast<int32_t>(in.screen_height - k * step);
    }

    size_timf3(in, s, second_fft);
    s.mix1_new_floats = s.mix1_new_points * s.floats_per_bin;
    s.mix1_screen_offset = (s.mix1_new_points + in.screen_width / 2) * s.floats_per_bin + s.timf3_display_floats;
    size_fft1_ring(s, second_fft);
    size_power_ring(in, s, second_fft);
    size_timf1(in, s);
    size_work_and_sources(in, s, second_fft);
    if (!adjust_mix1_reduction(in, s)) break;
  }
  // Copies and halves are taken after the loop, when the values they come from no longer change.
  s.raw_block_bytes = s.block_bytes;
  s.timf1_half_bytes = s.timf1_bytes / 2;
  s.fft1_half_size = s.fft1_size / 2;
  s.fft1_last_bin_index = s.fft1_size - 1;
  return s;
}

RxSizingInput current_rx_sizing_input() {
  RxSizingInput in{};
  in.ui = ui;
  in.genparm = genparm;
  in.rx_mode = rx_mode;
  in.mode_exit_code = mode_exit_code;
  in.no_of_processors = no_of_processors;
  in.screen_width = screen_width;
  in.screen_height = screen_height;
  in.replay_state = replay_state;
  in.calibration_active = calibration_active;
  // These two globals are also overwritten when sizes are published, so a peer's values must be in
  // place before each sizing. Without the matching network flags they are carried along but not
  // used.
  in.net_fft1_size = fft1_size;
  in.net_block_bytes = snd[RXAD].block_bytes;
  return in;
}

namespace {

void publish_rx_sizes(const RxSizes& s) {
  // Copies just the RxChainSizes part of the record. The global names are references into this
  // object, so they all show the new sizes at once.
  rx_chain_sizes = s;
  genparm = s.genparm;
  rx_output_bytes = s.rx_daout_bytes;
  rx_output_channels = s.rx_daout_channels;
  snd[RXAD].framesize = s.framesize;
  snd[RXAD].block_frames = s.block_frames;
  snd[RXAD].block_bytes = s.block_bytes;
  snd[RXAD].interrupt_rate = s.interrupt_rate;
  mix1.n = s.mix1_n;
  mix1.size = s.mix1_size;
  mix1.overlap_points = s.mix1_overlap_points;
  mix1.new_points = s.mix1_new_points;
}

}  // namespace

void compute_rx_buffer_sizes() {
  // An allocated chain was built with the current sizes; replacing them now would leave its
  // buffers and masks in disagreement.
  if (fft1_block != nullptr) {
    tmverr(1002);
    return;
  }
  RxSizes s = compute_rx_sizes(current_rx_sizing_input());
  if (s.error_code != 0) {
    tmverr(s.error_code);
    return;
  }
  // Nothing has been published at this point, so the earlier sizes and parameters stay in force
  // and the exit code reports the failure.
  if (!s.refusal.empty()) {
    platform::console_error("%s\n", s.refusal.c_str());
    mode_exit_code = 1;
    return;
  }
  publish_rx_sizes(s);
  fft2_transform_time = s.fft2_seconds;
  reset_rx_positions();
  reset_fft2_ring();
  mix1_fft2_slot = 0;
  timf3_wr = 0;
  timf3_fft3_rd = 0;
  reset_limiter_state();
  for (int i = 0; i < SCREEN_REQUEST_COUNT; i++) {
    screen_request[i] = 0;
    screen_done[i] = 0;
  }
}

void update_fft1_rate_constants() {
  // Size and overlap are unchanged, so only bandwidth and seconds follow the new rate. The results
  // go through the global references straight into rx_chain_sizes; ring sizes and masks keep their
  // values.
  RateConstants r = rate_constants(fft1_size, interleave_points, ui.rx_ad_speed, (ui.rx_input_mode & IQ_DATA) != 0);
  fft1_new_points = r.new_points;
  interleave_ratio = r.ratio;
  fft1_bandwidth = r.bandwidth;
  fft1_seconds = r.seconds;
}

void make_fft_window_tables(FftSpec& spec, int32_t index) {
  const int32_t type = genparm[index];
  const int32_t size = static_cast<int32_t>(spec.size);
  if (!(type == 0 || (type == 2 && rx_mode != MODE_TXTEST))) make_window(WINDOW_INVERSE, size, type, spec.window);
  make_fft_tables(0, static_cast<int32_t>(spec.n), size, spec.sincos, spec.bitrev);
  // Cleared before the early return, so that types 0 and 2 do not keep a crossfade length from an
  // earlier call.
  spec.window_edge_points = 0;
  if (type == 0 || type == 2) return;
  const int32_t overlap = static_cast<int32_t>(spec.overlap_points);
  const int32_t new_points = static_cast<int32_t>(spec.new_points);
  int32_t count = 0;
  if (type == 9) {
    count = size / 8;
  } else if (type == 8) {
    count = size / 16;
  } else {
    // Entries, from half the overlap toward the edge, where the window stays
    // above a thirtieth of its value there.
    int32_t start = overlap / 2;
    if (start > 0 && spec.window[start] > 0) {
      // The table holds reciprocals, which grow toward the edge, so a thirtieth of the window is
      // thirty times the entry. Zero or negative entries at the start are skipped and leave the
      // count at 0.
      const float limit = 30 * spec.window[start];
      for (int32_t i = start; i >= 0 && spec.window[i] < limit; i--) count++;
    }
    count = std::min(count, static_cast<int32_t>(0.75 * new_points));
    count = std::min(count, overlap / 2);
  }
  if (count <= 0) return;
  const float d = 1.0f / count;
  // Angles sit at the middle of each step: for a count of 4 they are 11.25, 33.75, 56.25 and 78.75
  // degrees. The squared cosine and sine add up to 1 at each of them.
  float angle = static_cast<float>(M_PI / 4) * d;
  const float step = static_cast<float>(M_PI / 2) * d;
  const int32_t centre = (size - new_points) / 2;
  for (int32_t i = 0; i < count; i++) {
    float c = std::cos(angle);
    float s = std::sin(angle);
    // The cosine half walks down through the window and the sine half up, around the middle of the
    // overlap. For type 9 with 4096 points and 1536 new ones, count is 512 and centre 1280: the
    // cosine reads entries 1536 down to 1025, the sine 1024 up to 1535.
    spec.window_edge_cos[i] = c * c * spec.window[centre + count / 2 - i];
    spec.window_edge_sin[i] = s * s * spec.window[centre - count / 2 + i];
    angle += step;
  }
  spec.window_edge_points = count;
}
