// A receive channel: its share of the DDC1 stream, its processing thread
// and the settings and state of every stage of its chain.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "ddcapi/demodulator.h"
#include "ddcapi/fir_f32.h"
#include "ddcapi/fir_f32_2ch.h"
#include "ddcapi/nco_mixer.h"
#include "ddcapi/stage_kernels.h"
#include "ddcapi/tunable_fir.h"
#include "platform/sync.h"
#include "platform/thread.h"

class TDevice;

constexpr int ddc2_pool_blocks = 4;
constexpr int blanker_line = 1024;

struct TDDC2Channel {
  TDDC2Channel();
  ~TDDC2Channel();
  TDDC2Channel(const TDDC2Channel&) = delete;
  TDDC2Channel& operator=(const TDDC2Channel&) = delete;

  DWORD Index = 0;
  TDevice* Device = nullptr;
  std::atomic<uint32_t> Running{0};
  bool Stage1Used = false;
  TFIR_F32_2CH Stage1;
  bool Stage2Used = false;
  TFIR_F32_2CH Stage2;
  std::mutex RunningLock;

  std::vector<float*> PoolBlocks;
  float* Work = nullptr;  // the thread's buffer of samples per buffer pairs
  std::deque<float*> Filled;
  std::deque<float*> Free;
  platform::ThreadHandle Thread;
  std::atomic<std::thread::id> ThreadId{};
  platform::ManualEvent StopEvent;
  platform::ManualEvent DataEvent;
  std::mutex QueueLock;

  int DDC2Frequency = 0;
  NcoState DDC2Nco;
  DWORD SamplesPerBuffer = 0;
  std::recursive_mutex ParameterLock;
  TFIR_F32_2CH DemodulatorFilter;
  NcoState Mixers[4];
  int DemodulatorFrequency = 0;
  DWORD FilterBandwidth = 6000;
  int FilterShift = 0;
  TDemodulator Demodulator;

  bool AGCOn = false;
  double AGCAttack = 0.025;
  double AGCDecay = 0.25;
  double AGCReference = -15.0;
  double MaxAGCGain = 100.0;
  double Gain = 0.0;
  float FixedGain = 1.0f;  // Gf
  AgcState Agc;

  // Audio stage.
  std::atomic<uint32_t> AudioOn{0};
  std::atomic<uint32_t> PlaybackActive{0};
  std::atomic<uint32_t> PlaybackPaused{0};
  bool ResamplerOn = false;
  TFIR_F32 Resampler;
  float* ResamplerOutput = nullptr;
  DWORD ResamplerBlock = 0;  // input values the output has room for
  DWORD AudioSamplesPerBuffer = 0;
  float* AudioBuffers = nullptr;  // input, then output: 2 x n
  DWORD AudioFill = 0;
  double AudioGain = 0.0;
  float AudioGainLinear = 1.0f;
  bool AudioFilterOn = false;
  TFFIR_F32 AudioFilter;
  DWORD AudioFilterLength = 512;  // the alignment length
  float* AlignmentRing = nullptr;
  int AlignmentIndex = 0;
  int AudioDelayIndex = 0;
  float* PlaybackBuffer = nullptr;  // the playback thread's block
  platform::ThreadHandle PlaybackThread;
  std::atomic<std::thread::id> PlaybackThreadId{};
  platform::ManualEvent PlaybackStop;
  platform::ManualEvent PlaybackResume;

  bool NotchOn = false;
  int NotchFrequency = 0;
  DWORD NotchBandwidth = 2000;
  TFFIR_F32_2CH NotchFilter;
  int NotchDelayIndex = 0;

  float LevelScale = 0.0f;
  float Level1 = 0.0f;
  float Level2 = 0.0f;

  bool NoiseBlankerOn = false;
  float BlankerI[blanker_line] = {};
  float BlankerQ[blanker_line] = {};
  int BlankerWrite = 768, BlankerTest = 512, BlankerRead = 256;
  float BlankerLevel = 0;
  float SmoothingCoefficient = 0, SmoothingRest = 1;
  double DebugCutoffHz = 5.0;  // the blanker's level cut-off
  double NoiseBlankerThreshold = 140.0;
  float ThresholdFactor = 1.4f;
  DWORD DebugCount = 3;  // the blanker's window
  float Excess = 0;

  void reset_settings();
};

// The stages the chain runs on every block (count complex samples in place).
void BlankDDC2Noise(TDDC2Channel& c, float* block, int count);
void RunMixer(NcoState& mixer, float* block, int count);
// Steps a to l of one full work buffer; the callback object is set.
void ProcessDDC2Buffer(TDDC2Channel& c, IVT84RXDeviceCallback& callback, float* buffer);
// The DDC2 work of one DDC1 block taken from the filled queue.
void ProcessDDC1Block(TDDC2Channel& c, IVT84RXDeviceCallback& callback, float* block, float* work, DWORD& fill,
                      DWORD ddc1_samples);
// The audio stage; called by the demodulator and the playback thread.
void OutputAudio(TDDC2Channel& c, const float* values, DWORD count);
// The demodulator's hand-over: nothing while playback runs, else through
// the resampler when it is on.
void ReleaseAudioStream(TDDC2Channel& c, const float* values, DWORD count);
bool ConfigureAudioResampler(TDDC2Channel& c);
void UpdateChannelMixers(TDDC2Channel& c);
void UpdateAGC(TDDC2Channel& c);
// The blanker's smoothing from its cut-off at the DDC2 rate.
void UpdateBlankerSmoothing(TDDC2Channel& c);
DWORD ddc2_rate(const TDDC2Channel& c);
// The delay of a tunable filter of that length: the ring that stands in
// for it while it is off.
inline DWORD tunable_fir_delay(DWORD length) { return length / 2; }
