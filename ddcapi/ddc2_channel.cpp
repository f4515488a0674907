// The receive channels: their DDC2 streams, processing threads and the
// frequency plan of their chains.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ddcapi/ddc1_stream.h"
#include "ddcapi/device.h"
#include "ddcapi/kernel_memory.h"

namespace {

// Turns blocks of DDC1 samples into buffers at the DDC2 rate and runs them through a channel's
// chain on the channel's own thread. Blocks pass from the filled queue through up to two
// decimating filters into a work buffer; each full buffer is mixed, blanked, filtered, levelled
// and demodulated, with callbacks on the way. StartDDC2 configures the stages before it starts the
// thread, and StopDDC2 joins the thread before freeing its memory. ParameterLock guards the
// settings and filter state, QueueLock the block queues, RunningLock the running flag and the DDC2
// oscillator.
struct DecimatorStage {
  uint32_t taps, up, down, cutoff;
};
struct DecimatorRow {
  DecimatorStage stage1, stage2;
};

// Indexed by DDC1 type; a stage with equal up and down factors is left out. From type 6 on the
// ratios bring the rate to 80000, the rate of type 5: type 20 gives 2500000 x 1/25 = 100000, then
// x 4/5 = 80000.
const DecimatorRow DDC2DecimatorTable[21] = {
    {{0, 1, 1, 10000}, {0, 1, 1, 10000}},     {{0, 1, 1, 10000}, {0, 1, 1, 10000}},
    {{0, 1, 1, 10000}, {0, 1, 1, 10000}},     {{0, 1, 1, 10000}, {0, 1, 1, 10000}},
    {{0, 1, 1, 10000}, {0, 1, 1, 10000}},     {{0, 1, 1, 10000}, {0, 1, 1, 10000}},
    {{512, 4, 5, 32467}, {0, 1, 1, 32000}},   {{800, 16, 25, 33491}, {0, 1, 1, 32500}},
    {{400, 1, 2, 32240}, {0, 1, 1, 32000}},   {{512, 2, 5, 32467}, {0, 1, 1, 32000}},
    {{128, 2, 5, 48000}, {512, 4, 5, 32467}}, {{696, 8, 25, 45000}, {512, 4, 5, 32467}},
    {{300, 4, 15, 50000}, {582, 3, 4, 32329}}, {{128, 1, 5, 46000}, {548, 4, 5, 32436}},
    {{544, 4, 25, 45000}, {696, 4, 5, 32343}}, {{300, 2, 15, 50000}, {522, 3, 4, 32367}},
    {{256, 2, 15, 60000}, {666, 3, 5, 32359}}, {{700, 2, 25, 50000}, {668, 4, 5, 32358}},
    {{350, 2, 25, 60000}, {534, 3, 5, 32448}}, {{400, 1, 20, 46000}, {740, 4, 5, 32323}},
    {{512, 1, 25, 47000}, {780, 4, 5, 32306}},
};

void configure_stage(TFIR_F32_2CH& f, const DecimatorStage& s, double input_rate) {
  f.SetInputRate(input_rate);
  f.SetTapCount(s.taps);
  f.SetResampling(s.up, s.down);
  f.SetHighCutoff(s.cutoff);
}

}  // namespace

// Filter types and windows are set once here; reset_settings changes lengths and frequencies but
// leaves these alone.
TDDC2Channel::TDDC2Channel() {
  for (TFIR_F32_2CH* stage : {&Stage1, &Stage2}) {
    stage->SetFilterType(FIR_LOWPASS);
    stage->SetWindowType(FIR_WINDOW_BLACKMAN_NUTTALL);
  }
  DemodulatorFilter.SetFilterType(FIR_LOWPASS);
  DemodulatorFilter.SetWindowType(FIR_WINDOW_BLACKMAN);
  NotchFilter.SetFilterType(FIR_HIGHPASS);
  NotchFilter.SetWindowType(FIR_WINDOW_BLACKMAN);
  AudioFilter.SetFilterType(FIR_BANDPASS);
  AudioFilter.SetWindowType(FIR_WINDOW_BLACKMAN);
  AudioFilter.SetSampleRate(48000);
  Resampler.SetFilterType(FIR_LOWPASS);
  Resampler.SetWindowType(FIR_WINDOW_BLACKMAN_NUTTALL);
  reset_settings();
}

// The blocks are freed without a thread being joined first, so processing and playback must have
// ended before a channel is destroyed.
TDDC2Channel::~TDDC2Channel() {
  for (float* block : PoolBlocks) FreeKernelBlock(block);
  FreeKernelBlock(Work);
  FreeKernelBlock(PlaybackBuffer);
  FreeKernelBlock(AudioBuffers);
  delete[] AlignmentRing;
  delete[] ResamplerOutput;
}

void TDDC2Channel::reset_settings() {
  std::lock_guard lock(ParameterLock);
  DDC2Frequency = 0;
  DDC2Nco = {};
  DemodulatorFrequency = 0;
  FilterBandwidth = 6000;
  FilterShift = 0;
  DemodulatorFilter.SetTapCount(512);
  DemodulatorFilter.SetHighCutoff(FilterBandwidth * 0.5);
  for (NcoState& mixer : Mixers) mixer = {};
  AGCOn = false;
  AGCAttack = 0.025;
  AGCDecay = 0.25;
  AGCReference = -15.0;
  MaxAGCGain = 100.0;
  Gain = 0.0;
  FixedGain = 1.0f;
  Agc = {};
  NotchOn = false;
  NotchFrequency = 0;
  NotchBandwidth = 2000;
  NotchFilter.SetLength(256);
  NotchFilter.SetLowFrequency(NotchBandwidth * 0.5);
  NotchDelayIndex = 0;
  NoiseBlankerOn = false;
  NoiseBlankerThreshold = 140.0;
  ThresholdFactor = 1.4f;
  DebugCutoffHz = 5.0;
  DebugCount = 3;
  BlankerLevel = 0;
  std::fill(std::begin(BlankerI), std::end(BlankerI), 0.0f);
  std::fill(std::begin(BlankerQ), std::end(BlankerQ), 0.0f);
  // The three positions start 256 slots apart in the line of 1024, with read 512 behind write, so
  // they have to be reset together.
  BlankerWrite = 768;
  BlankerTest = 512;
  BlankerRead = 256;
  AudioFilterOn = false;
  AudioGain = 0.0;
  AudioGainLinear = 1.0f;
  AudioFilter.SetLength(512);
  AudioFilter.SetLowFrequency(300);
  AudioFilter.SetHighFrequency(3000);
  AudioFilter.SetDeemphasis(0);
  AudioFilterLength = 512;
  LevelScale = std::sqrt(0.05f);
  Level1 = Level2 = 0;
  // The mode is noted before the switch overwrites it. AM is selected first, so the DRM routine is
  // no longer in use when its bridge stops.
  const bool drm = Demodulator.Mode == DEMOD_DRM;
  if (Demodulator.Mode != DEMOD_AM) SelectDemodulator(Demodulator, DEMOD_AM);
  if (drm) StopDrmBridge(Demodulator);
  Demodulator.Bfo = 800;
  Demodulator.Subtype = 3;
}

DWORD ddc2_rate(const TDDC2Channel& c) { return c.Device->DDC2Info.SampleRate; }

void RunMixer(NcoState& mixer, float* block, int count) {
  if (mixer.step != 0) MixerKernelF32(block, block, count, mixer);
}

// Each value is the frequency a mixer brings to zero: first the carrier, then the middle of the
// passband, so one lowpass serves every mode. The last two undo the centring, by way of the notch
// frequency if that is on. USB with a = 10000, w = 3000, s = 0 gives 10000, 1500, -1500, 0; a
// notch at 11000 makes the last two -500 and -1000. Either way the sum is a.
void UpdateChannelMixers(TDDC2Channel& c) {
  std::lock_guard lock(c.ParameterLock);
  const int a = c.DemodulatorFrequency, w = static_cast<int>(c.FilterBandwidth), s = c.FilterShift;
  const int n = c.NotchFrequency;
  const DWORD mode = c.Demodulator.Mode;
  const int centre = mode == DEMOD_LSB ? s - w / 2 : mode == DEMOD_USB ? s + w / 2 : s;
  const int frequencies[4] = {a, centre, c.NotchOn ? n - a - centre : -centre, c.NotchOn ? a - n : 0};
  const DWORD rate = ddc2_rate(c);
  for (int i = 0; i < 4; ++i) FrequencyToPhaseStep(frequencies[i], rate, c.Mixers[i]);
}

void ProcessDDC2Buffer(TDDC2Channel& c, IVT84RXDeviceCallback& callback, float* buffer) {
  TDevice& device = *c.Device;
  const int n = static_cast<int>(c.SamplesPerBuffer);
  callback.OnDDC2Stream(&device, c.Index, buffer, n);
  {
    std::lock_guard lock(c.ParameterLock);
    RunMixer(c.Mixers[0], buffer, n);
    BlankDDC2Noise(c, buffer, n);
    RunMixer(c.Mixers[1], buffer, n);
    c.DemodulatorFilter.FilterF32ToF32(&c.DemodulatorFilter, buffer, buffer, n);
    float largest, sum;
    MeasureLevel(buffer, n, largest, sum);
    // The levels are taken after the channel filter but before notch and gain, so those two do not
    // alter the reading.
    c.Level1 = c.LevelScale * std::sqrt(largest);
    c.Level2 = c.LevelScale * std::sqrt(sum / (2.0f * n));
    // Mixer 2 puts the notch frequency at zero, where the highpass removes it, and mixer 3 moves
    // the signal back to its carrier.
    if (c.NotchOn) {
      RunMixer(c.Mixers[2], buffer, n);
      c.NotchFilter.RedesignIfOutOfDate();
      FfirF32x2Kernel(&c.NotchFilter, buffer, buffer, n);
      RunMixer(c.Mixers[3], buffer, n);
    } else {
      // The filter's delay without the filter, so switching it keeps the
      // stream's timing.
      float* ring = c.NotchFilter.history;
      // Each swap stores the new sample and takes out the one from `length` samples ago; a filter
      // length of 256 gives a delay of 128. The ring borrows the filter's own history, and a
      // length of zero must not reach the modulo.
      const int length = static_cast<int>(tunable_fir_delay(c.NotchFilter.length));
      if (ring && length > 0)
        for (int i = 0; i < n; ++i) {
          float* slot = ring + 2 * c.NotchDelayIndex;
          std::swap(slot[0], buffer[2 * i]);
          std::swap(slot[1], buffer[2 * i + 1]);
          c.NotchDelayIndex = (c.NotchDelayIndex + 1) % length;
        }
      RunMixer(c.Mixers[2], buffer, n);
    }
    // AGC takes precedence over the fixed gain. A Gain of 0 stands for a factor of 1, so the
    // buffer is left as it is.
    if (c.AGCOn)
      ApplyAgc(buffer, n, c.Agc);
    else if (c.Gain != 0)
      ApplyFixedGain(buffer, n, c.FixedGain);
  }
  callback.OnDDC2PreprocessedStream(&device, c.Index, buffer, n, c.Level1, c.Level2);
  // The lock was released for the callback, so a setting may change between the filters and the
  // demodulator.
  std::lock_guard lock(c.ParameterLock);
  if (c.AudioOn) RunDemodulator(c.Demodulator, buffer, n);
}

void ProcessDDC1Block(TDDC2Channel& c, IVT84RXDeviceCallback& callback, float* block, float* work, DWORD& fill,
                      DWORD ddc1_samples) {
  int m = static_cast<int>(ddc1_samples);
  if (c.Stage1Used) {
    // The stages write over their input. This fits because every ratio in use is below one, so the
    // output is shorter than the block.
    m = c.Stage1.FilterF32ToF32(&c.Stage1, block, block, m);
    if (c.Stage2Used) m = c.Stage2.FilterF32ToF32(&c.Stage2, block, block, m);
  }
  const DWORD n = c.SamplesPerBuffer;
  DWORD left = static_cast<DWORD>(m);
  const float* from = block;
  while (left > 0) {
    // Buffer boundaries need not match block boundaries, and `fill` carries the remainder to the
    // next block. With n = 1024, fill = 1000 and 100 samples left, 24 complete the buffer and 76
    // begin the next.
    DWORD take = std::min(left, n - fill);
    memcpy(work + 2 * size_t{fill}, from, sizeof(float) * 2 * take);
    from += 2 * size_t{take};
    left -= take;
    fill += take;
    if (fill < n) break;
    ProcessDDC2Buffer(c, callback, work);
    fill = 0;
  }
}

void TDevice::ProcessDDC2Thread(TDDC2Channel& c) {
  float* work = c.Work;
  DWORD fill = 0;
  for (;;) {
    // The stop event comes first in the list, so it wins when data is waiting too.
    platform::ManualEvent* events[2] = {&c.StopEvent, &c.DataEvent};
    if (platform::manual_event_wait_first(events, 2, -1) == 0) break;
    float* block = nullptr;
    {
      std::lock_guard queue(c.QueueLock);
      if (!c.Filled.empty()) {
        block = c.Filled.front();
        c.Filled.pop_front();
      }
      // The event is reset under the same lock as the test for an empty queue. While blocks remain
      // it stays set, and the next wait returns at once.
      if (c.Filled.empty()) platform::manual_event_reset(c.DataEvent);
    }
    if (!block) continue;
    CallbackSemaphore.acquire();
    // Without a callback object the block is dropped unprocessed, but it still goes back to the
    // free queue below.
    if (CallbackObject) ProcessDDC1Block(c, *CallbackObject, block, work, fill, DDC1SamplesPerBuffer);
    CallbackSemaphore.release();
    std::lock_guard queue(c.QueueLock);
    c.Free.push_back(block);
  }
}

DWORD TDevice::StartDDC2Thread(TDDC2Channel& c) {
  c.Work = static_cast<float*>(AllocateKernelBlock(sizeof(float) * 2 * c.SamplesPerBuffer, 16));
  if (!c.Work) return ERROR_OUTOFMEMORY;
  for (int i = 0; i < ddc2_pool_blocks; ++i) {
    auto* block = static_cast<float*>(AllocateKernelBlock(sizeof(float) * 2 * DDC1SamplesPerBuffer, 4096));
    if (!block) {
      StopDDC2Thread(c);
      return ERROR_OUTOFMEMORY;
    }
    c.PoolBlocks.push_back(block);
    c.Free.push_back(block);
  }
  // StopDDC2Thread leaves the stop event set; without this reset a restarted thread would leave
  // its loop at once.
  platform::manual_event_reset(c.StopEvent);
  platform::manual_event_reset(c.DataEvent);
  c.Thread = platform::thread_create([this, &c] {
    c.ThreadId = std::this_thread::get_id();
    platform::set_current_thread_priority(platform::Priority::highest);
    ProcessDDC2Thread(c);
    c.ThreadId = std::thread::id{};
    return 0;
  });
  if (!c.Thread) {
    StopDDC2Thread(c);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return ERROR_SUCCESS;
}

// Also cleans up after a failed start. The join comes before QueueLock is taken, because the
// thread needs that lock to return its last block. PoolBlocks owns the memory and the queues only
// borrow it, so they are cleared without freeing.
void TDevice::StopDDC2Thread(TDDC2Channel& c) {
  platform::manual_event_set(c.StopEvent);
  platform::thread_join(c.Thread);
  c.Thread = nullptr;
  std::lock_guard queue(c.QueueLock);
  c.Filled.clear();
  c.Free.clear();
  for (float* block : c.PoolBlocks) FreeKernelBlock(block);
  c.PoolBlocks.clear();
  FreeKernelBlock(c.Work);
  c.Work = nullptr;
}

BOOL TDevice::StartDDC2(DWORD channel, DWORD samples) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (channel >= 3 || samples == 0) return result_of(ERROR_INVALID_PARAMETER);
  TDDC2Channel& c = Channels[channel];
  if (c.Running) {
    // Sizes are kept rounded up to 64: a channel started with 100 runs with 128, and asking again
    // for 100 or 128 changes nothing. Another size restarts it.
    if (c.SamplesPerBuffer == samples || c.SamplesPerBuffer == round_up_64(samples))
      return result_of(ERROR_SUCCESS);
    StopDDC2(channel);
  } else if (!DDC1Running) {
    return result_of(ERROR_NOT_READY);
  }
  {
    std::lock_guard lock(c.ParameterLock);
    c.SamplesPerBuffer = round_up_64(samples);
    c.Stage1.Reset();
    c.Stage2.Reset();
    c.Agc.gain = 1.0f;
    c.Agc.envelope = 0;
    c.DemodulatorFilter.Reset();
    c.NotchFilter.Reset();
    // Needs the new SamplesPerBuffer, from which it sizes the scratch buffer that is tested next.
    ConfigureDemodulator(c.Demodulator, false);
    if (!c.Demodulator.Scratch) return result_of(ERROR_OUTOFMEMORY);
    const DecimatorRow& row = DDC2DecimatorTable[DDC1Type];
    c.Stage1Used = row.stage1.up != row.stage1.down;
    c.Stage2Used = c.Stage1Used && row.stage2.up != row.stage2.down;
    if (c.Stage1Used) configure_stage(c.Stage1, row.stage1, DDC1Info.SampleRate);
    if (c.Stage2Used) configure_stage(c.Stage2, row.stage2, c.Stage1.output_rate);
  }
  if (DWORD error = StartDDC2Thread(c)) return result_of(error);
  std::lock_guard running(c.RunningLock);
  // Set last, so a channel marked as running has its blocks and its thread. StopDDC2 clears it
  // first for the same reason.
  c.Running = 1;
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::StopDDC2(DWORD channel) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (channel >= 3) return result_of(ERROR_INVALID_PARAMETER);
  TDDC2Channel& c = Channels[channel];
  if (c.Running) {
    {
      std::lock_guard running(c.RunningLock);
      c.Running = 0;
    }
    StopDDC2Thread(c);
    {
      std::lock_guard lock(c.ParameterLock);
      c.Level1 = c.Level2 = 0;
    }
    // Playback uses the audio stage without the DDC2 stream, so audio stays on while it is active.
    if (!c.PlaybackActive) StopAudio(channel);
  }
  return result_of(ERROR_SUCCESS);
}

void TDevice::UpdateDDC1Rates() {
  DDC1Info = DDCTypeTable[DDC1Type];
  for (TDDC2Channel& c : Channels) {
    std::lock_guard running(c.RunningLock);
    c.DDC2Nco.phase = 0;
    FrequencyToPhaseStep(c.DDC2Frequency, DDC1Info.SampleRate, c.DDC2Nco);
  }
  // Types above 5 share the DDC2 rate of type 5, so a change from type 8 to 12 leaves the DDC2
  // settings alone.
  if (std::min<DWORD>(DDC1Type, 5) != DDC2Type) {
    DDC2Type = std::min<DWORD>(DDC1Type, 5);
    UpdateDDC2Rates();
  }
}

void TDevice::UpdateDDC2Rates() {
  DDC2UnitTable = {};
  DDC2Info = DDCTypeTable[DDC2Type];
  const DWORD rate = DDC2Info.SampleRate;
  for (DWORD i = 0; i < 3; ++i) {
    TDDC2Channel& c = Channels[i];
    {
      std::lock_guard lock(c.ParameterLock);
      // The bandwidth is only ever lowered here; a later change to a higher rate does not bring
      // the old value back.
      if (c.FilterBandwidth > DDC2Info.Bandwidth) c.FilterBandwidth = DDC2Info.Bandwidth;
      c.DemodulatorFilter.SetInputRate(rate);
      c.DemodulatorFilter.SetHighCutoff(c.FilterBandwidth * 0.5);
      for (NcoState& mixer : c.Mixers) mixer.phase = 0;
      c.NotchFilter.SetSampleRate(std::max<DWORD>(rate, 2));
      c.NotchFilter.SetLowFrequency(c.NotchBandwidth * 0.5);
    }
    UpdateChannelMixers(c);
    UpdateLevelScale(i);
    UpdateAGC(c);
    std::lock_guard lock(c.ParameterLock);
    ConfigureDemodulator(c.Demodulator, false);
    ConfigureAudioResampler(c);
    c.BlankerLevel = 0;
    UpdateBlankerSmoothing(c);
  }
}

BOOL TDevice::SetFrequency(DWORD channel, DWORD hz) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (channel >= 3) return result_of(ERROR_INVALID_PARAMETER);
  TDDC2Channel& c = Channels[channel];
  const int64_t w = c.FilterBandwidth;
  int64_t lower, upper;
  switch (c.Demodulator.Mode) {
    case DEMOD_LSB: lower = w, upper = 0; break;
    case DEMOD_USB: lower = 0, upper = w; break;
    default: upper = w / 2, lower = w - upper;
  }
  const int64_t limit = 50000000;
  // Keeps the whole passband within 0 to 50 MHz; `lower` and `upper` are the room it needs on each
  // side of the carrier.
  int64_t f = std::clamp<int64_t>(hz, lower, limit - upper);
  const int64_t b1 = DDC1Info.Bandwidth, b2 = DDC2Info.Bandwidth;
  // Tuning goes from coarse to fine, each step taking what the stored result of the last one left
  // over. With bandwidths 80000 and 64000, AM of 6000 wide and f = 10000, DDC1 stops at 40000,
  // DDC2 at -8000, and the demodulator takes the remaining -22000.
  SetDDC1Frequency(static_cast<DWORD>(std::clamp<int64_t>(f, b1 / 2, limit - b1 / 2)));
  int64_t rest = f - DDC1Frequency;
  SetDDC2Frequency(channel, static_cast<int>(std::clamp<int64_t>(rest, -(b1 - b2) / 2, (b1 - b2) / 2)));
  rest = f - DDC1Frequency - c.DDC2Frequency;
  SetDemodulatorFrequency(channel, static_cast<int>(std::clamp<int64_t>(rest, lower - b2 / 2, b2 / 2 - upper)));
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::GetFrequency(DWORD channel, DWORD* hz) {
  if (!hz || channel >= 3) return result_of(ERROR_INVALID_PARAMETER);
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  const TDDC2Channel& c = Channels[channel];
  *hz = static_cast<DWORD>(int64_t{DDC1Frequency} + c.DDC2Frequency + c.DemodulatorFrequency);
  return result_of(ERROR_SUCCESS);
}
