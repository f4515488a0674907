// The parameters of the current receive mode, 35 signed 32-bit words in the
// key order of par_<mode>; stages read them by index. Their limits and
// per-mode defaults, and their files. Reading and checking them at a
// mode's start, and their screens, are app/mode_parameters.h.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "frame/par_files.h"
#include "frame/run_state.h"

// Index of each value, in the order of the file's keys.
enum GenparmIndex : int32_t {
  GENPARM_FIRST_FFT_BANDWIDTH = 0,
  GENPARM_FIRST_FFT_WINDOW = 1,
  GENPARM_FIRST_FFT_VERSION = 2,
  GENPARM_FIRST_FFT_THREADS = 3,
  GENPARM_FIRST_FFT_STORAGE_TIME = 4,
  GENPARM_FIRST_FFT_AMPLITUDE = 5,
  GENPARM_MAIN_WATERFALL_SATURATE = 6,
  GENPARM_ENABLE_CORRELATION = 7,
  GENPARM_ENABLE_SECOND_FFT = 8,
  GENPARM_FIRST_BACKWARD_FFT_VERSION = 9,
  GENPARM_SELLIM_MAXLEVEL = 10,
  GENPARM_FIRST_BACKWARD_FFT_ATT = 11,
  GENPARM_SECOND_FFT_BANDWIDTH_FACTOR = 12,
  GENPARM_SECOND_FFT_WINDOW = 13,
  GENPARM_SECOND_FFT_VERSION = 14,
  GENPARM_SECOND_FFT_ATT = 15,
  GENPARM_SECOND_FFT_STORAGE_TIME = 16,
  GENPARM_ENABLE_AFC_SPUR_DECODE = 17,
  GENPARM_AFC_LOCK_RANGE = 18,
  GENPARM_AFC_MAX_DRIFT = 19,
  GENPARM_ENABLE_MORSE_DECODING = 20,
  GENPARM_MAX_SPURS = 21,
  GENPARM_SPUR_TIMECONSTANT = 22,
  GENPARM_MIX1_BANDWIDTH_REDUCTION = 23,
  GENPARM_MIX1_CHANNELS = 24,
  GENPARM_THIRD_FFT_WINDOW = 25,
  GENPARM_BASEBAND_STORAGE_TIME = 26,
  GENPARM_OUTPUT_DELAY_MARGIN = 27,
  GENPARM_OUTPUT_SPEED = 28,
  GENPARM_OUTPUT_MODE = 29,
  GENPARM_AUDIO_EXPANDER = 30,
  GENPARM_BASEBAND_WATERFALL_SATURATE = 31,
  GENPARM_METER_AVERAGES = 32,
  GENPARM_AD_SPEED = 33,
  GENPARM_CHECK_INDEX = 34,
};
constexpr int GENPARM_COUNT = 35;
constexpr int GENPARM_TUNABLES = 33;
constexpr int32_t GENPARM_CHECK = 415;

struct AltParfileHeader;

using GenparmRecord = std::array<int32_t, GENPARM_COUNT>;
static_assert(sizeof(GenparmRecord) == GENPARM_COUNT * 4);

extern GenparmRecord genparm;
extern const char* const genparm_keys[GENPARM_COUNT];
extern const int32_t genparm_min[GENPARM_TUNABLES];
extern const int32_t genparm_max[GENPARM_TUNABLES];
extern const int32_t genparm_defaults[MODE_COUNT][GENPARM_TUNABLES];

// The output mode's channel bit held to what the RX output device takes.
void update_output_mode();
// A reason text of a check, printf-formatted.
std::string format_reason(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Reads the 35 keys from `data` into `record` (values are stored as they are
// read); returns "" or the fault: "Error: <key>  " or "Premature end of file",
// with the line (counted from `data`) and what was wrong in `fault`.
std::string parse_genparm_text(const char* data, GenparmRecord& record, ParFault* fault = nullptr);
// The 35 lines (after the header line when one is given) and the trailer.
bool write_genparm_file(const std::string& path, const GenparmRecord& record, const AltParfileHeader* header,
                        bool wav);

// The header line of the replay's alternative parameter file.
struct AltParfileHeader {
  int32_t mode;         // 0..10
  int32_t repeat;       // 0 or 1
  int32_t wav_iq;       // .wav only: stereo taken as I/Q
  int32_t wav_invert;   // .wav only: frequency scale inverted
  int32_t freq_ppb;     // centre-frequency correction
  int32_t rate_ppb;     // sampling-rate correction
};
// The corrections the replay questions accept, in parts per billion.
constexpr int32_t REPLAY_PPB_LIMIT = 900000;
// Reads the header line from `text` (at most `length` bytes); returns the
// bytes it took, or -1 when the header is bad, with the reason in `why`.
// `header` is changed only by a good line.
int32_t parse_alt_parfile_header(const char* text, int32_t length, bool wav, AltParfileHeader& header,
                                 std::string* why = nullptr);
void write_alt_parfile_header(std::FILE* file, bool wav, const AltParfileHeader& header);
