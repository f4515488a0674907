// The processing parameters of the current receive mode (par_<mode>).
#pragma once

#include <cstdint>

// Index of each value, in the order of the file's keys.
enum GenparmIndex : int32_t {
  GP_FFT1_BANDWIDTH = 0,
  GP_FFT1_WINDOW = 1,
  GP_FFT1_VERSION = 2,
  GP_FFT1_THREADS = 3,
  GP_FFT1_STORAGE_TIME = 4,
  GP_FFT1_AMPLITUDE = 5,
  GP_WG_SATURATE = 6,
  GP_CORRELATION = 7,
  GP_SECOND_FFT = 8,
  GP_FFT1_BACK_VERSION = 9,
  GP_SELLIM_MAXLEVEL = 10,
  GP_FFT1_BACK_ATT = 11,
  GP_FFT2_BANDWIDTH_FACTOR = 12,
  GP_FFT2_WINDOW = 13,
  GP_FFT2_VERSION = 14,
  GP_FFT2_ATT = 15,
  GP_FFT2_STORAGE_TIME = 16,
  GP_AFC_SPUR_DECODE = 17,
  GP_AFC_LOCK_RANGE = 18,
  GP_AFC_MAX_DRIFT = 19,
  GP_MORSE_DECODE = 20,
  GP_MAX_SPURS = 21,
  GP_SPUR_TIMECONSTANT = 22,
  GP_MIX1_BANDWIDTH_REDUCTION = 23,
  GP_MIX1_CHANNELS = 24,
  GP_FFT3_WINDOW = 25,
  GP_BASEBAND_STORAGE_TIME = 26,
  GP_OUTPUT_DELAY_MARGIN = 27,
  GP_OUTPUT_SPEED = 28,
  GP_OUTPUT_MODE = 29,
  GP_AUDIO_EXPANDER = 30,
  GP_BG_SATURATE = 31,
  GP_METER_AVERAGES = 32,
  GP_AD_SPEED = 33,
  GP_CHECK = 34,
};
constexpr int GENPARM_COUNT = 35;

struct GenparmRecord {
  int32_t values[GENPARM_COUNT];
  int32_t& operator[](int i) { return values[i]; }
  const int32_t& operator[](int i) const { return values[i]; }
};
static_assert(sizeof(GenparmRecord) == GENPARM_COUNT * 4);

extern GenparmRecord genparm;
