// The parameters of the current receive mode, 35 signed 32-bit words in the
// key order of par_<mode>; stages read them by index.
#pragma once

#include <array>
#include <cstdint>

using GenparmRecord = std::array<int32_t, 35>;

enum GenparmIndex : int32_t {
  GENPARM_FIRST_FFT_WINDOW = 1,
  GENPARM_FIRST_FFT_VERSION = 2,
  GENPARM_ENABLE_SECOND_FFT = 8,
  GENPARM_FIRST_BACKWARD_FFT_VERSION = 9,
  GENPARM_SECOND_FFT_VERSION = 14,
};

extern GenparmRecord genparm;
