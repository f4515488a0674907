// The channel's audio stage at 48,000 Hz and the audio playback thread.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "ddcapi/ddc1_stream.h"
#include "ddcapi/device.h"
#include "ddcapi/kernel_memory.h"
#include "platform/performance_counter.h"

namespace {

// Cuts a channel's demodulated values into blocks of AudioSamplesPerBuffer and hands each block to
// the callback object twice, as plain and as filtered audio with matching delay.
// ReleaseAudioStream takes the demodulator's values, resamples them to 48,000 Hz if needed and
// passes them to OutputAudio. During playback it steps aside, and PlayAudioThread feeds
// OutputAudio with blocks it asks the callback object for, paced by the clock. Start calls set the
// block size before they allocate. ParameterLock guards the buffers, and StopAudio joins the
// playback thread before it frees them.
struct ResamplerRow {
  uint32_t up, down, taps, cutoff;
};
// Indexed by DDC2Type, with larger types using the last row. Up over down brings the input to
// 48,000 Hz: 48/25 fits 25,000 Hz, 3/5 fits 80,000 Hz. Each cutoff lies below half of the lower of
// the two rates, as 11,000 does below 12,500.
const ResamplerRow resampler_rows[6] = {
    {48, 25, 4096, 11000}, {3, 2, 384, 15000}, {6, 5, 768, 18500},
    {24, 25, 4096, 22500}, {96, 125, 16384, 22500}, {3, 5, 768, 22500},
};

constexpr DWORD audio_rate = 48000;

// Every value passes the ring: swapped with the entry at the index, which
// steps down; so the values come out length values later.
void pass_ring(float* values, DWORD count, float* ring, DWORD length, int& index) {
  // Without this a zero delay would still swap through entry 0 and then set the index to -1.
  if (length == 0) return;
  for (DWORD i = 0; i < count; ++i) {
    std::swap(values[i], ring[index]);
    index = index == 0 ? static_cast<int>(length) - 1 : index - 1;
  }
}

}  // namespace

// Sets ResamplerOn and prepares the resampler for the demodulator's output. If the allocation
// fails, ResamplerOn stays true with a null output, a state in which ReleaseAudioStream drops its
// input.
bool ConfigureAudioResampler(TDDC2Channel& c) {
  delete[] c.ResamplerOutput;
  c.ResamplerOutput = nullptr;
  TDemodulator& d = c.Demodulator;
  if (d.OutputRate == audio_rate || d.OutputRate == 0) {
    c.ResamplerOn = false;
    return true;
  }
  c.ResamplerOn = true;
  const DWORD fs = ddc2_rate(c);
  const DWORD block = std::max<DWORD>(c.SamplesPerBuffer, 64);
  // Room for one block after resampling, with a margin: at 25,000 Hz and a block of 64 this gives
  // 187 entries where about 123 values come out. The 64-bit product keeps large blocks from
  // wrapping.
  c.ResamplerOutput = new (std::nothrow) float[(uint64_t{fs} + audio_rate - 1) * block / fs + 1];
  if (!c.ResamplerOutput) return false;
  c.ResamplerBlock = block;
  const ResamplerRow& row = resampler_rows[std::min<DWORD>(c.Device->DDC2Type, 5)];
  c.Resampler.SetResampling(1, 1);
  c.Resampler.SetTapCount(128);
  c.Resampler.SetInputRate(fs);
  c.Resampler.SetTapCount(row.taps);
  c.Resampler.SetResampling(row.up, row.down);
  c.Resampler.SetHighCutoff(row.cutoff);
  return true;
}

// Collects values until a block is full; AudioFill carries the remainder to the next call and
// stays below n between calls. The block holds two halves of n values, input first and output
// second. Both sources of audio must not run at once, since they would share AudioFill.
void OutputAudio(TDDC2Channel& c, const float* values, DWORD count) {
  const DWORD n = c.AudioSamplesPerBuffer;
  if (!c.AudioBuffers || n == 0) return;
  float* input = c.AudioBuffers;
  float* output = c.AudioBuffers + n;
  // With n 64, AudioFill 40 and 100 new values, the first pass takes 24, the second takes 64, and
  // the last 12 wait for the next call.
  while (count >= n - c.AudioFill) {
    const DWORD take = n - c.AudioFill;
    memcpy(input + c.AudioFill, values, sizeof(float) * take);
    values += take;
    count -= take;
    // The gain works in place before the filter, so both halves carry it. 0 dB is a factor of 1
    // and needs no pass.
    if (c.AudioGain != 0) ApplyAudioGain(input, static_cast<int>(n), c.AudioGainLinear);
    TFFIR_F32& filter = c.AudioFilter;
    if (c.AudioFilterOn) {
      filter.RedesignIfOutOfDate();
      FfirF32Kernel(&filter, output, input, static_cast<int>(n));
    } else {
      memcpy(output, input, sizeof(float) * n);
      // With the filter off, its history serves as a delay ring, so the output keeps the filter's
      // delay and stays in step with the input half.
      if (filter.history) pass_ring(output, n, filter.history, tunable_fir_delay(filter.length), c.AudioDelayIndex);
    }
    // Must follow the filter or the copy, because it overwrites the input with older values. The
    // delay must not exceed the ring's AudioFilterLength / 2 entries.
    pass_ring(input, n, c.AlignmentRing, tunable_fir_delay(c.AudioFilterLength), c.AlignmentIndex);
    c.Device->CallbackObject->OnAudioStream(c.Device, c.Index, input, output, n);
    c.AudioFill = 0;
  }
  memcpy(input + c.AudioFill, values, sizeof(float) * count);
  c.AudioFill += count;
}

void ReleaseAudioStream(TDDC2Channel& c, const float* values, DWORD count) {
  // During playback the playback thread is the source for OutputAudio, so the demodulated values
  // are dropped.
  if (c.PlaybackActive) return;
  if (c.ResamplerOn) {
    if (!c.ResamplerOutput) return;
    // In pieces the output has room for.
    for (DWORD done = 0; done < count;) {
      // ResamplerOutput is sized for ResamplerBlock inputs. With a block of 64, a count of 150
      // goes through as 64, 64 and 22.
      const DWORD piece = std::min(count - done, c.ResamplerBlock);
      int m = c.Resampler.FilterF32ToF32(&c.Resampler, c.ResamplerOutput, values + done, static_cast<int>(piece));
      OutputAudio(c, c.ResamplerOutput, static_cast<DWORD>(m));
      done += piece;
    }
  } else {
    OutputAudio(c, values, count);
  }
}

// The null AudioBuffers left here also tells OutputAudio to do nothing. ResamplerOutput and
// PlaybackBuffer stay until the next start replaces them.
void TDevice::FreeAudioBuffers(TDDC2Channel& c) {
  FreeKernelBlock(c.AudioBuffers);
  c.AudioBuffers = nullptr;
  delete[] c.AlignmentRing;
  c.AlignmentRing = nullptr;
}

// Needs AudioSamplesPerBuffer and AudioFilterLength set beforehand. It gets both buffers or keeps
// neither.
bool TDevice::AllocateAudioBuffers(TDDC2Channel& c) {
  FreeAudioBuffers(c);
  c.AudioBuffers = static_cast<float*>(AllocateKernelBlock(sizeof(float) * 2 * c.AudioSamplesPerBuffer, 4096));
  // Zeroed, so the delay begins with silence.
  c.AlignmentRing = new (std::nothrow) float[c.AudioFilterLength / 2]();
  if (!c.AudioBuffers || !c.AlignmentRing) {
    FreeAudioBuffers(c);
    return false;
  }
  c.AlignmentIndex = 0;
  c.AudioDelayIndex = 0;
  c.AudioFill = 0;
  return true;
}

BOOL TDevice::StartAudio(DWORD channel, DWORD samples) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (channel >= 3 || samples == 0) return result_of(ERROR_INVALID_PARAMETER);
  TDDC2Channel& c = Channels[channel];
  samples = round_up_64(samples);
  if (c.AudioOn) {
    // The same rounded size leaves the running stream alone, so its partly filled block survives.
    // A new size or a switch from playback needs new buffers.
    if (samples == c.AudioSamplesPerBuffer && !c.PlaybackActive) return result_of(ERROR_SUCCESS);
    // Called before the lock is taken here, since StopAudio takes ParameterLock itself.
    StopAudio(channel);
  }
  if (!c.Running) return result_of(ERROR_NOT_READY);
  std::lock_guard lock(c.ParameterLock);
  c.AudioSamplesPerBuffer = samples;
  if (!ConfigureAudioResampler(c) || !AllocateAudioBuffers(c)) {
    FreeAudioBuffers(c);
    return result_of(ERROR_OUTOFMEMORY);
  }
  // Set last, once the resampler and the buffers are ready.
  c.AudioOn = 1;
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::StopAudio(DWORD channel) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (channel >= 3) return result_of(ERROR_INVALID_PARAMETER);
  TDDC2Channel& c = Channels[channel];
  if (!c.AudioOn) return result_of(ERROR_SUCCESS);
  {
    std::lock_guard lock(c.ParameterLock);
    c.AudioOn = 0;
  }
  if (c.PlaybackActive) {
    // The join happens without ParameterLock: the playback thread takes that lock for each block,
    // so waiting for it while holding the lock would deadlock. The stop event also wakes a paused
    // thread.
    platform::manual_event_set(c.PlaybackStop);
    platform::thread_join(c.PlaybackThread);
    c.PlaybackThread = nullptr;
    c.PlaybackActive = 0;
  }
  std::lock_guard lock(c.ParameterLock);
  FreeAudioBuffers(c);
  ConfigureDemodulator(c.Demodulator, false);
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::StartAudioPlayback(DWORD channel, DWORD samples) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (channel >= 3 || samples == 0) return result_of(ERROR_INVALID_PARAMETER);
  TDDC2Channel& c = Channels[channel];
  StopAudio(channel);
  // Playback needs the power on but not a running channel, unlike StartAudio.
  if (!PowerOn) return result_of(ERROR_NOT_READY);
  {
    std::lock_guard lock(c.ParameterLock);
    c.AudioSamplesPerBuffer = round_up_64(samples);
    FreeKernelBlock(c.PlaybackBuffer);
    c.PlaybackBuffer = static_cast<float*>(AllocateKernelBlock(sizeof(float) * c.AudioSamplesPerBuffer, 16));
    if (!c.PlaybackBuffer || !AllocateAudioBuffers(c)) return result_of(ERROR_OUTOFMEMORY);
  }
  c.PlaybackPaused = 0;
  // The event keeps its state after an earlier StopAudio; left set, it would end the new thread at
  // its first wait.
  platform::manual_event_reset(c.PlaybackStop);
  platform::manual_event_reset(c.PlaybackResume);
  c.PlaybackThread = platform::thread_create([this, &c] {
    c.PlaybackThreadId = std::this_thread::get_id();
    PlayAudioThread(c);
    c.PlaybackThreadId = std::thread::id{};
    return 0;
  });
  if (!c.PlaybackThread) {
    std::lock_guard lock(c.ParameterLock);
    FreeAudioBuffers(c);
    return result_of(ERROR_NOT_ENOUGH_MEMORY);
  }
  std::lock_guard lock(c.ParameterLock);
  c.AudioOn = 1;
  c.PlaybackActive = 1;
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::PauseAudioPlayback(DWORD channel) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (channel >= 3) return result_of(ERROR_INVALID_PARAMETER);
  TDDC2Channel& c = Channels[channel];
  if (c.PlaybackActive && !c.PlaybackPaused) {
    // Reset before the flag is raised, or the thread could see the pause while the event is still
    // set from the last resume and run straight on.
    platform::manual_event_reset(c.PlaybackResume);
    c.PlaybackPaused = 1;
  }
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::ResumeAudioPlayback(DWORD channel) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (channel >= 3) return result_of(ERROR_INVALID_PARAMETER);
  TDDC2Channel& c = Channels[channel];
  if (c.PlaybackActive && c.PlaybackPaused) {
    // Cleared before the event is set, so the woken thread no longer finds itself paused.
    c.PlaybackPaused = 0;
    platform::manual_event_set(c.PlaybackResume);
  }
  return result_of(ERROR_SUCCESS);
}

// Keeps an account of values owed at 48,000 per second of measured time, and asks for a block
// whenever a whole one is owed. With n 1024, five waits of exactly 5 ms add 1,200, which pays for
// one block and leaves 176.
void TDevice::PlayAudioThread(TDDC2Channel& c) {
  const DWORD n = c.AudioSamplesPerBuffer;
  float* buffer = c.PlaybackBuffer;
  // Starts with one block owed, so the first request comes without delay.
  double owed = n;
  double t = platform::performance_seconds();
  for (;;) {
    while (owed >= n) {
      CallbackSemaphore.acquire();
      bool filled = true;
      if (CallbackObject) {
        filled = CallbackObject->OnAudioPlaybackStream(this, c.Index, buffer, n) != FALSE;
        // The stage's buffers change only under this lock (filter length).
        std::lock_guard lock(c.ParameterLock);
        OutputAudio(c, buffer, n);
      }
      CallbackSemaphore.release();
      if (!filled) break;
      owed -= n;
    }
    // Serves as both the pacing wait and the stop check. A late wakeup does no harm to the rate,
    // because the time is measured.
    if (platform::manual_event_wait(c.PlaybackStop, 5)) return;
    if (c.PlaybackPaused) {
      platform::ManualEvent* events[2] = {&c.PlaybackStop, &c.PlaybackResume};
      if (platform::manual_event_wait_first(events, 2, -1) == 0) return;
      // Restarts the clock, so the paused time is not owed and no burst of blocks follows.
      t = platform::performance_seconds();
    }
    double now = platform::performance_seconds();
    owed += (now - t) * audio_rate;
    t = now;
  }
}

BOOL TDevice::SetAudioFilter(DWORD channel, BOOL on) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (channel >= 3) return result_of(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(Channels[channel].ParameterLock);
  Channels[channel].AudioFilterOn = on != FALSE;
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::GetAudioFilter(DWORD channel, BOOL* on) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (channel >= 3 || !on) return result_of(ERROR_INVALID_PARAMETER);
  *on = Channels[channel].AudioFilterOn ? TRUE : FALSE;
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::SetAudioFilterParams(DWORD channel, DWORD low, DWORD high, double deemphasis) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  // NaN must be refused here, because clamp would let it through.
  if (channel >= 3 || std::isnan(deemphasis)) return result_of(ERROR_INVALID_PARAMETER);
  // 24,000 Hz is half the audio rate; the low edge below stops 1 Hz short of it.
  high = std::clamp<DWORD>(high, 1, 24000);
  deemphasis = std::clamp(deemphasis, -9.9, 0.0);
  TDDC2Channel& c = Channels[channel];
  std::lock_guard lock(c.ParameterLock);
  c.AudioFilter.SetLowFrequency(std::min<DWORD>(low, 23999));
  c.AudioFilter.SetHighFrequency(high);
  c.AudioFilter.SetDeemphasis(deemphasis);
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::GetAudioFilterParams(DWORD channel, DWORD* low, DWORD* high, double* deemphasis) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (channel >= 3) return result_of(ERROR_INVALID_PARAMETER);
  const TFFIR_F32& f = Channels[channel].AudioFilter;
  if (low) *low = static_cast<DWORD>(f.low_frequency);
  if (high) *high = static_cast<DWORD>(f.high_frequency);
  if (deemphasis) *deemphasis = f.deemphasis;
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::SetAudioFilterLength(DWORD channel, DWORD length) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (channel >= 3) return result_of(ERROR_INVALID_PARAMETER);
  TDDC2Channel& c = Channels[channel];
  // A length of 100 becomes 128. The upper limit is a multiple of 64 already, so rounding cannot
  // pass it.
  DWORD value = round_up_64(std::clamp<DWORD>(length, 64, 32768));
  if (value == c.AudioFilterLength) return result_of(ERROR_SUCCESS);
  {
    std::lock_guard lock(c.ParameterLock);
    bool ok = c.AudioFilter.SetLength(value);
    if (ok) {
      c.AudioFilterLength = c.AudioFilter.length;
      // An index from a longer filter could point past the end of the shorter delay.
      c.AudioDelayIndex = 0;
      // With audio off there is no ring to replace; AllocateAudioBuffers makes one of the new
      // length at the next start.
      if (!c.AudioOn) return result_of(ERROR_SUCCESS);
      delete[] c.AlignmentRing;
      c.AlignmentRing = new (std::nothrow) float[c.AudioFilterLength / 2]();
      c.AlignmentIndex = 0;
      if (c.AlignmentRing) return result_of(ERROR_SUCCESS);
    }
  }
  // Reached when either allocation step fails. The lock's scope has ended, as StopAudio needs the
  // lock.
  StopAudio(channel);
  return result_of(ERROR_OUTOFMEMORY);
}

BOOL TDevice::GetAudioFilterLength(DWORD channel, DWORD* length) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (channel >= 3 || !length) return result_of(ERROR_INVALID_PARAMETER);
  *length = Channels[channel].AudioFilterLength;
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::SetAudioGain(DWORD channel, double db) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (channel >= 3) return result_of(ERROR_INVALID_PARAMETER);
  TDDC2Channel& c = Channels[channel];
  if (db != c.AudioGain) {
    std::lock_guard lock(c.ParameterLock);
    c.AudioGain = db;
    // 20 dB gives a factor of 10, -20 dB gives 0.1. Both forms change under one lock, so
    // OutputAudio cannot pair a new one with an old one.
    c.AudioGainLinear = static_cast<float>(std::pow(10.0, db * 0.05));
  }
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::GetAudioGain(DWORD channel, double* db) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (channel >= 3 || !db) return result_of(ERROR_INVALID_PARAMETER);
  *db = Channels[channel].AudioGain;
  return result_of(ERROR_SUCCESS);
}
