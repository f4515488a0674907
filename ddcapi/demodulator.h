// A channel's demodulator: complex DDC2 blocks in, real audio out.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "ddcapi/VT84RXAPI.h"
#include "ddcapi/cpu_features.h"
#include "ddcapi/drm_records.h"
#include "ddcapi/fir_f32.h"
#include "ddcapi/tunable_fir.h"

struct TDDC2Channel;
class TDevice;

enum DemodulatorMode : DWORD {
  DEMOD_CW = 0,
  DEMOD_AM = 1,
  DEMOD_FM = 2,
  DEMOD_LSB = 4,
  DEMOD_USB = 5,
  DEMOD_AMS = 8,
  DEMOD_DRM = 18,
};

enum DemodulatorParamCode : DWORD {
  DEMOD_PARAM_PLL_SIDEBAND = 1,
  DEMOD_PARAM_PLL_RANGES = 2,
  DEMOD_PARAM_BFO = 3,
  DEMOD_PARAM_DRM_AUDIO_SERVICE = 4,
  DEMOD_PARAM_DRM_DATA_SERVICE = 5,
};

enum DemodulatorStateCode : DWORD {
  DEMOD_STATE_PLL_LOCKED = 1,
  DEMOD_STATE_PLL_OFFSET = 2,
  DEMOD_STATE_DEPTH = 3,
  DEMOD_STATE_TUNING_OFFSET = 4,
  DEMOD_STATE_DRM = 5,
  DEMOD_STATE_FM_DEVIATION = 6,
};

constexpr DWORD drm_state_record_size = 8740;

struct TDemodulator;
using DemodulatorRoutine = void (*)(TDemodulator& d, float* block, int count);

// The envelope detector's running values.
struct EnvelopeState {
  float mean = 0;
  float depth = 0;
};

// (magnitudes or values in, count, ...): the two routines with SSE forms.
using AmDetectorFn = void (*)(const float* block, float* out, int count, float y, EnvelopeState& state);
using FmStatsFn = void (*)(const float* values, int count, float g, float& mean, float& spread);

extern AmDetectorFn AmDetectorKernel;
extern FmStatsFn FmStatsKernel;
// [0] SSE with SSE3, [1] SSE, [2] plain.
extern const AmDetectorFn am_detector_forms[3];
// [0] SSE, [1] plain.
extern const FmStatsFn fm_stats_forms[2];

void InitDemodulatorKernels(CpuFeatureFlags flags);

// The most stereo frames one reply of the bridge may carry.
constexpr int drm_max_frames = 38400;

// A channel's DRM bridge process and the block being filled for it.
struct DrmBridge {
  int ReplyPipe = -1;  // the bridge's standard output
  int BlockPipe = -1;  // its standard input
  pid_t Process = 0;
  std::string Folder;
  std::string Program;
  bool Stopped = true;
  DrmSampleBlock Block{};
  uint32_t Fill = 0;
  DrmStatus KeptStatus{};  // the last valid one; Valid 0 when none
  bool ResetFlag = false;
  // One reply's stereo int16 frames, converted in place to one f32 each.
  union {
    int16_t Pairs[2 * drm_max_frames];
    float Values[drm_max_frames];
  } Frames;
};

DWORD StartDrmBridge(TDemodulator& d);
void StopDrmBridge(TDemodulator& d);
// One block to the bridge and its reply taken in; false when the exchange
// failed (the kept status is then invalid).
bool ExchangeDrmBlock(TDemodulator& d);
void ConvertDrmStatus(const DrmStatus& status, uint8_t* record);

struct TDemodulator {
  TDemodulator();
  ~TDemodulator();
  TDemodulator(const TDemodulator&) = delete;
  TDemodulator& operator=(const TDemodulator&) = delete;

  DWORD SamplesPerBlock = 0;
  DWORD Rate = 0;        // fs
  DWORD OutputRate = 0;  // 48,000 in DRM, else fs
  TDDC2Channel* Channel = nullptr;
  TDevice* Device = nullptr;

  DWORD Mode = DEMOD_AM;
  bool Fm = false;
  DemodulatorRoutine Routine = nullptr;
  float* Scratch = nullptr;  // 2 x samples per block
  const float* LoTable = nullptr;
  int LoIndex = 0;
  int LoStep = 0;
  int Bfo = 800;

  float MeanY = 0, MeanRest = 1;
  EnvelopeState Envelope;     // AM and the PLL's carrier
  float PllMean = 0;          // mean of the PLL output
  float DepthWeights[2] = {0.5f, 0.5f};

  float Lock = 0;
  float LockZ = 0, LockRest = 1;
  float LowerLimit = 0, UpperLimit = 0;
  float K1 = 0, K2 = 0;
  float Phase = 0, Frequency = 0;
  DWORD Subtype = 3;
  DWORD CaptureRange = 3000, NarrowRange = 100;
  bool Narrowed = false;
  int Countdown = 0;
  float DelayRing[512] = {};
  int DelayIndex = 0;
  TFFIR_F32 Hilbert;
  DemodulatorRoutine Output = nullptr;
  DemodulatorRoutine SubRoutine = nullptr;

  float PreviousI = 0, PreviousQ = 0;
  float FmMean = 0, FmSpread = 0;
  float FmG = 0, FmRest = 1;

  DWORD DrmAudioService = 1;
  DWORD DrmDataService = 0;
  TFIR_F32 DrmResampler;
  TFIR_F32 DrmHighPass;
  bool DrmMixOn = false;
  int DrmMixIndex = 0;
  float* DrmValues = nullptr;  // the resampler's output, 48 kHz
  DrmBridge Bridge;
};

void ConfigureDemodulator(TDemodulator& d, bool reset);
bool SelectDemodulator(TDemodulator& d, DWORD mode);
void RunDemodulator(TDemodulator& d, float* block, int count);
void ResetPll(TDemodulator& d);
void SetPllSubtype(TDemodulator& d, DWORD subtype);
void SetBfoOffset(TDemodulator& d, int bfo);
