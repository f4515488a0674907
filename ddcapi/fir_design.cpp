/*
 * Computes FIR coefficients in double precision from the stored parameters. A setter that changes
 * a value calls Design, which fills coefficients by the window method or from a sampled response
 * and passes them to the derived filter's SetCoefficients. A new tap count or rate ratio goes
 * through the virtual Init first, because it changes the size or layout of the buffers. The n - 1
 * designed taps lie around a centre tap, with a zero in the last place.
 */
#include "ddcapi/fir_design.h"

#include <cmath>
#include <numbers>

#include "ddcapi/kernel_memory.h"

const double window_parameters[2] = {0.16, 0.4};

namespace {

constexpr double kPi = std::numbers::pi;

double WindowValue(uint32_t type, double n, double d, uint32_t length, const double* parameters) {
  double theta = d > 0 ? 2 * kPi * n / d : 0;
  switch (type) {
    case FIR_WINDOW_RECTANGULAR:
      return 1;
    case FIR_WINDOW_TRIANGULAR:
      return 1 - std::fabs(2 * n - d) / length;
    case FIR_WINDOW_SINE:
      return d > 0 ? std::sin(kPi * n / d) : 1;
    case FIR_WINDOW_HAMMING:
      return 0.54 - 0.46 * std::cos(theta);
    case FIR_WINDOW_BLACKMAN: {
      double a = parameters[0];
      return (1 - a) / 2 - 0.5 * std::cos(theta) + a / 2 * std::cos(2 * theta);
    }
    case FIR_WINDOW_HANN:
      return 0.5 * (1 - std::cos(theta));
    case FIR_WINDOW_LANCZOS: {
      double x = d > 0 ? 2 * n / d - 1 : 0;
      return x == 0 ? 1 : std::sin(kPi * x) / (kPi * x);
    }
    case FIR_WINDOW_GAUSSIAN: {
      if (d == 0) return 1;
      double z = (n - d / 2) / (parameters[1] * d / 2);
      return std::exp(-0.5 * z * z);
    }
    case FIR_WINDOW_BARTLETT_HANN:
      return 0.62 - 0.48 * std::fabs((d > 0 ? n / d : 0) - 0.5) - 0.38 * std::cos(theta);
    case FIR_WINDOW_NUTTALL:
      return 0.355768 - 0.487396 * std::cos(theta) + 0.144232 * std::cos(2 * theta) - 0.012604 * std::cos(3 * theta);
    case FIR_WINDOW_BLACKMAN_HARRIS:
      return 0.35875 - 0.48829 * std::cos(theta) + 0.14128 * std::cos(2 * theta) - 0.01168 * std::cos(3 * theta);
    case FIR_WINDOW_BLACKMAN_NUTTALL:
      return 0.3635819 - 0.4891775 * std::cos(theta) + 0.1365995 * std::cos(2 * theta) -
             0.0106411 * std::cos(3 * theta);
    default:  // FIR_WINDOW_FLAT_TOP
      return 1 - 1.93 * std::cos(theta) + 1.29 * std::cos(2 * theta) - 0.388 * std::cos(3 * theta) +
             0.032 * std::cos(4 * theta);
  }
}

}  // namespace

uint32_t MakeWindow(uint32_t type, uint32_t length, const double* parameters, double* out) {
  if (length == 0 || type > FIR_WINDOW_FLAT_TOP) return 0;
  // The sum is widened so that the largest length does not wrap to a count of 0. For 127 points
  // count is 64 and centre 63, and k walks from the middle back to the first point.
  uint32_t count = static_cast<uint32_t>((uint64_t{length} + 1) / 2);
  double d = static_cast<double>(length) - 1;
  uint32_t centre = count - 1;
  for (uint32_t k = 0; k < count; k++) out[k] = WindowValue(type, centre - k, d, length, parameters);
  return count;
}

void DesignWindowedTaps(uint32_t type, double low, double high, double rate, double gain, const double* w,
                        uint32_t n, double* c) {
  // An even n leaves an odd number of taps and so a true centre: n = 8 gives 7 taps, h = 3, and
  // c[7] stays 0. The window half must hold h + 1 values.
  const uint32_t k_taps = n - 1;
  const uint32_t h = k_taps / 2;
  for (uint32_t i = 0; i < n; i++) c[i] = 0;
  if (!(rate > 0)) type = FIR_PASS;
  switch (type) {
    case FIR_LOWPASS:
    case FIR_HIGHPASS: {
      double fc = (type == FIR_LOWPASS ? high : low) / (rate / 2);
      c[h] = fc;
      for (uint32_t j = 1; j <= h; j++) c[h + j] = c[h - j] = std::sin(kPi * fc * j) * w[j] / (kPi * j);
      long double sum = 0;
      for (uint32_t i = 0; i < k_taps; i++) sum += c[i];
      // Makes the sum of the taps, which is the response at 0 Hz, equal to gain. A cutoff of 0
      // gives a zero sum and zero taps, and the high-pass below then reduces to the pure delay.
      double scale = sum != 0 ? gain / static_cast<double>(sum) : 0;
      for (uint32_t i = 0; i < k_taps; i++) c[i] *= scale;
      // A delay of h samples minus the low-pass leaves the high band; this works because the
      // low-pass is symmetric about c[h].
      if (type == FIR_HIGHPASS) {
        for (uint32_t i = 0; i < n; i++) c[i] = -c[i];
        c[h] += gain;
      }
      break;
    }
    case FIR_BANDPASS:
    case FIR_BANDSTOP: {
      // The sine and cosine product is the difference of two low-passes. For 300 to 5000 Hz at
      // 32000 Hz, g is 0.146875 and the centre 2 g = 0.29375, the same as 5000/16000 - 300/16000.
      double g = (high - low) / rate;
      c[h] = 2 * gain * w[0] * g;
      for (uint32_t j = 1; j <= h; j++) {
        c[h + j] = c[h - j] =
            2 * gain * w[j] * std::sin(kPi * g * j) * std::cos(kPi * (high + low) * j / rate) / (kPi * j);
      }
      if (type == FIR_BANDSTOP) {
        for (uint32_t i = 0; i < k_taps; i++) c[i] = -c[i];
        c[h] += gain;
      }
      break;
    }
    case FIR_HILBERT:
      for (uint32_t j = 1; j <= h; j++) {
        // The factor 1 - cos(pi j) is 2 at odd j and 0 at even j. The Hamming taper is computed
        // here, so w is not used, and the centre tap stays 0.
        double v = gain * (0.54 + 0.46 * std::cos(kPi * j / h)) * (1 - std::cos(kPi * j)) / (kPi * j);
        c[h + j] = v;
        c[h - j] = -v;
      }
      break;
    case FIR_MOVING_AVERAGE:
      for (uint32_t i = 0; i < k_taps; i++) c[i] = gain / k_taps;
      break;
    default:
      c[h] = gain;
      break;
  }
}

void BuildCosineTable(double* table, uint32_t n) {
  for (uint32_t k = 0; k < n; k++) table[k] = std::cos(2 * kPi * k / (n - 1));
}

void DesignFromResponseTaps(const double* response, const double* cosine_table, const double* w, double gain,
                            uint32_t n, double* c) {
  const uint64_t k_taps = n - 1;
  const uint32_t h = static_cast<uint32_t>(k_taps / 2);
  c[k_taps] = 0;
  for (uint32_t i = 0; i <= h; i++) {
    long double even = 0, odd = 0;
    uint64_t index = 0;  // (i * j) mod (n - 1), stepped by i
    for (uint32_t j = 0; j <= h; j += 2) {
      even += response[j] * static_cast<long double>(cosine_table[index]);
      // Reducing at each step keeps index inside one period of the cosine table: with n = 8 and i
      // = 3 it runs 0, 3, 6, 2.
      index = (index + i) % k_taps;
      if (j + 1 > h) break;
      odd += response[j + 1] * static_cast<long double>(cosine_table[index]);
      index = (index + i) % k_taps;
    }
    double v = static_cast<double>(2 * gain * w[i] * (even + odd));
    c[h + i] = c[h - i] = v;
  }
}

TFIRBase::TFIRBase() = default;

TFIRBase::~TFIRBase() { FreeKernelBlock(coefficients); }

bool TFIRBase::Init() {
  FreeKernelBlock(coefficients);
  // Cleared before allocating, so that a failure leaves no pointer into the freed block and Design
  // does nothing until a later Init succeeds.
  coefficients = response_samples = custom_response = cosine_table = window_half = nullptr;
  buffers_ready = false;
  const uint32_t n = tap_count;
  auto* block = static_cast<double*>(AllocateKernelBlock(size_t{5} * n * sizeof(double), alignof(double)));
  if (block == nullptr) {
    last_error = kErrorNotEnoughMemory;
    return false;
  }
  coefficients = block;
  response_samples = block + n;
  custom_response = block + 2 * size_t{n};
  cosine_table = block + 3 * size_t{n};
  window_half = block + 4 * size_t{n};
  for (uint32_t i = 0; i < n / 2; i++) custom_response[i] = 1.0;
  cosine_table_valid = false;
  MakeWindow(window_type, n - 1, window_params, window_half);
  buffers_ready = true;
  return true;
}

void TFIRBase::Design(bool reset) {
  if (!buffers_ready) return;
  if (filter_type == FIR_CUSTOM_RESPONSE) {
    for (uint32_t i = 0; i < tap_count / 2; i++) response_samples[i] = custom_response[i] / tap_count;
    DesignFromResponse();
  } else {
    DesignWindowed();
  }
  SetCoefficients(coefficients, reset);
}

void TFIRBase::DesignWindowed() {
  const bool resampling = interpolation != 1 || decimation != 1;
  uint32_t type = filter_type;
  double low = low_cutoff;
  double high = high_cutoff;
  // When resampling, content above half the lower of the two rates would alias or appear as
  // images, so an open upper edge is closed at that limit: 4000 Hz for 32000 Hz decimated by 4.
  if (resampling) {
    if (type == FIR_PASS) {
      type = FIR_LOWPASS;
      high = nyquist_limit;
    } else if (type == FIR_HIGHPASS) {
      type = FIR_BANDPASS;
      high = nyquist_limit;
    } else if (type == FIR_BANDSTOP) {
      // Stops the band and everything above the nyquist limit.
      const uint32_t q = tap_count / 2;
      // The q samples span 0 Hz to half the design rate. With 128 taps at 32000 Hz, 4000 Hz maps
      // to 4000 * 63 / 16000 = 15.75, cut to point 15.
      const double per_hz = (q - 1) / (design_rate / 2);
      const auto point = [&](double hz) { return static_cast<int64_t>(hz * per_hz); };
      const int64_t d = point(low_cutoff), e = point(high_cutoff), f = point(nyquist_limit);
      for (int64_t i = 0; i < q; i++) {
        bool pass = i <= d || (i >= e && i <= f);
        response_samples[i] = pass ? 1.0 / q : 0.0;
      }
      DesignFromResponse();
      return;
    }
  }
  DesignWindowedTaps(type, low, high, design_rate, design_gain, window_half, tap_count, coefficients);
}

void TFIRBase::DesignFromResponse() {
  if (!cosine_table_valid) {
    BuildCosineTable(cosine_table, tap_count);
    cosine_table_valid = true;
  }
  DesignFromResponseTaps(response_samples, cosine_table, window_half, design_gain, tap_count, coefficients);
}

// For 3/2 at 32000 Hz the output rate is 48000, the design rate 96000 and the limit 16000. Cutoffs
// are only lowered here; they do not return when the limit rises.
void TFIRBase::UpdateRates() {
  output_rate = input_rate * interpolation / decimation;
  design_rate = interpolation >= 2 ? input_rate * interpolation : input_rate;
  nyquist_limit = std::fmin(output_rate, input_rate) * 0.5;
  if (low_cutoff > nyquist_limit) low_cutoff = nyquist_limit;
  if (high_cutoff > nyquist_limit) high_cutoff = nyquist_limit;
}

bool TFIRBase::ComputeRateRatio(uint32_t up, uint32_t down) {
  if (up == 0 || down == 0) {
    last_error = kErrorInvalidParameter;
    return false;
  }
  uint32_t a = up > down ? up : down;
  uint32_t b = up > down ? down : up;
  while (b != 0) {
    uint32_t r = a % b;
    a = b;
    b = r;
  }
  const uint32_t l = up / a, m = down / a;
  if (l == interpolation && m == decimation) {
    last_error = 0;
    return true;
  }
  interpolation = l;
  decimation = m;
  // Interpolation by L leaves one nonzero input in L places, so an output sums only about 1/L of
  // the taps; a gain of L makes up for it.
  design_gain = l >= 2 ? l : 1.0;
  // The rates come first because Design reads them, and Init precedes Design because a new ratio
  // changes the bank's layout.
  UpdateRates();
  if (!Init()) return false;
  polyphase_position = 0;
  Design(true);
  last_error = 0;
  return true;
}

int TFIRBase::SetInputRate(double hz) {
  if (!(hz > 0)) {
    last_error = kErrorInvalidParameter;
    return 0;
  }
  if (hz != input_rate) {
    input_rate = hz;
    UpdateRates();
    Design(true);
  }
  last_error = 0;
  return 1;
}

void TFIRBase::SetHighCutoff(double hz) {
  hz = std::fmax(0.0, std::fmin(hz, nyquist_limit));
  if (hz == high_cutoff) return;
  high_cutoff = hz;
  if (hz < low_cutoff) low_cutoff = hz;
  // The other types do not use the cutoffs. Without a reset the delay line runs on through the
  // change.
  if (filter_type >= FIR_LOWPASS && filter_type <= FIR_BANDSTOP) Design(false);
}

void TFIRBase::SetLowCutoff(double hz) {
  hz = std::fmax(0.0, std::fmin(hz, nyquist_limit));
  if (hz == low_cutoff) return;
  low_cutoff = hz;
  if (hz > high_cutoff) high_cutoff = hz;
  if (filter_type >= FIR_LOWPASS && filter_type <= FIR_BANDSTOP) Design(false);
}

void TFIRBase::SetFilterType(uint32_t type) {
  if (type != filter_type) {
    filter_type = type;
    Design(false);
  }
  last_error = 0;
}

bool TFIRBase::SetTapCount(uint32_t taps) {
  // Counts with the top bit set, such as a negative int, become 4, which also keeps the addition
  // from wrapping. Rounding up (130 gives 132) suits the kernels' 4-wide passes and keeps n even
  // for the design.
  uint32_t n = (taps & 0x80000000u) != 0 || taps < 4 ? 4 : (taps + 3) & ~3u;
  // A filter whose last allocation failed tries again, even at the same
  // count: it must never be left reporting success without its buffers.
  if (n != tap_count || !buffers_ready) {
    tap_count = n;
    if (!Init()) {
      last_error = kErrorNotEnoughMemory;
      return false;
    }
    Design(true);
  }
  last_error = 0;
  return true;
}

void TFIRBase::SetWindowType(uint32_t type) {
  if (type != window_type) {
    window_type = type;
    // The pointer is null after a failed allocation; the next successful Init builds the window
    // from the stored type.
    if (window_half != nullptr) MakeWindow(type, tap_count - 1, window_params, window_half);
    Design(false);
  }
  last_error = 0;
}
