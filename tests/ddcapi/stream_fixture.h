// What the stream tests share: a callback object that keeps what the
// device delivered, and the strength of a tone in a block.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <functional>
#include <mutex>
#include <numbers>
#include <vector>

#include "ddcapi/device.h"

// Keeps counts of every notification and the last samples of each stream;
// hooks run on the stream's own thread.
class RecordingCallback : public IVT84RXDeviceCallback {
 public:
  // Holds the newest block alone, since assign drops the one before; the other streams build up a
  // history through keep().
  void OnIF(IVT84RXDevice*, const short* samples, DWORD count, WORD header, DWORD rate) override {
    std::lock_guard lock(mutex);
    if_blocks++;
    if_header = header;
    if_rate = rate;
    if_samples.assign(samples, samples + count);
  }
  void OnDDC1Stream(IVT84RXDevice*, const void* samples, DWORD count, DWORD bits) override {
    {
      std::lock_guard lock(mutex);
      ddc1_blocks++;
      ddc1_samples += count;
      ddc1_bits = bits;
      keep_ddc1(samples, count, bits);
    }
    // The hook runs after the lock is released, so it may call last_ddc1(), which takes the same
    // non-recursive mutex and would deadlock otherwise.
    if (on_ddc1) on_ddc1();
  }
  // A sample is an I/Q pair of bits-wide integers, so 1024 samples of 32 bits clear 8192 bytes.
  // With no playback_answer set, the reply is TRUE.
  BOOL OnDDC1PlaybackStream(IVT84RXDevice*, void* samples, DWORD count, DWORD bits) override {
    playback_requests++;
    memset(samples, 0, size_t{count} * 2 * bits / 8);
    return playback_answer ? playback_answer() : TRUE;
  }
  void OnDDC2Stream(IVT84RXDevice*, DWORD channel, const float* samples, DWORD count) override {
    {
      std::lock_guard lock(mutex);
      ddc2_samples[channel] += count;
      // Counts are in pairs but the buffer is in floats, so both the length and the limit double:
      // 32768 kept samples are 65536 floats.
      keep(ddc2[channel], samples, 2 * count, 2 * keep_samples);
    }
    if (on_ddc2) on_ddc2(channel);
  }
  void OnDDC2PreprocessedStream(IVT84RXDevice*, DWORD channel, const float* samples, DWORD count, float,
                                float) override {
    std::lock_guard lock(mutex);
    keep(preprocessed[channel], samples, 2 * count, 2 * keep_samples);
  }
  void OnAudioStream(IVT84RXDevice*, DWORD channel, const float* audio, const float* filtered,
                     DWORD count) override {
    {
      std::lock_guard lock(mutex);
      audio_blocks[channel]++;
      audio_block_size[channel] = count;
      keep(this->audio[channel], audio, count, keep_samples);
      keep(this->filtered[channel], filtered, count, keep_samples);
    }
    if (on_audio) on_audio(channel);
  }
  // playback_tone gets the index within the block, starting again from 0 each time, so a tone that
  // must run on across blocks has to keep its own phase.
  BOOL OnAudioPlaybackStream(IVT84RXDevice*, DWORD channel, float* audio, DWORD count) override {
    audio_playback_requests[channel]++;
    for (DWORD i = 0; i < count; ++i) audio[i] = playback_tone(i);
    return TRUE;
  }

  // Returns a copy made under the lock, so a test can analyse it while the stream thread goes on
  // appending.
  std::vector<float> last_audio(DWORD channel) {
    std::lock_guard lock(mutex);
    return audio[channel];
  }
  std::vector<float> last_ddc2(DWORD channel) {
    std::lock_guard lock(mutex);
    return ddc2[channel];
  }
  std::vector<std::complex<double>> last_ddc1() {
    std::lock_guard lock(mutex);
    return ddc1;
  }

  // Guards the sample vectors and the plain fields beside them; the atomic counters can be polled
  // without it.
  std::mutex mutex;
  size_t keep_samples = 32768;
  std::atomic<int> if_blocks{0};
  WORD if_header = 0;
  DWORD if_rate = 0;
  std::vector<short> if_samples;
  std::atomic<int> ddc1_blocks{0};
  std::atomic<uint64_t> ddc1_samples{0};
  DWORD ddc1_bits = 0;
  std::vector<std::complex<double>> ddc1;
  std::atomic<int> playback_requests{0};
  std::function<BOOL()> playback_answer;
  std::atomic<uint64_t> ddc2_samples[3] = {};
  std::vector<float> ddc2[3], preprocessed[3];
  std::atomic<int> audio_blocks[3] = {};
  DWORD audio_block_size[3] = {};
  std::vector<float> audio[3], filtered[3];
  std::atomic<int> audio_playback_requests[3] = {};
  std::function<float(DWORD)> playback_tone = [](DWORD) { return 0.0f; };
  std::function<void()> on_ddc1;
  std::function<void(DWORD)> on_ddc2;
  std::function<void(DWORD)> on_audio;

 private:
  // Appends, then trims from the front so that the newest samples stay: 30000 held plus 5000 new
  // at a limit of 32768 drops the oldest 2232. The caller holds the mutex.
  template <typename T>
  static void keep(std::vector<T>& into, const T* from, size_t count, size_t limit) {
    into.insert(into.end(), from, from + count);
    if (into.size() > limit) into.erase(into.begin(), into.end() - static_cast<std::ptrdiff_t>(limit));
  }
  // Scales integers to the range from -1 to just under 1, so a 16-bit 16384 becomes 0.5. A width
  // other than 32 is read as 16 bits.
  void keep_ddc1(const void* samples, DWORD count, DWORD bits) {
    std::vector<std::complex<double>> block(count);
    for (DWORD i = 0; i < count; ++i) {
      if (bits == 32) {
        auto* s = static_cast<const int32_t*>(samples);
        block[i] = {s[2 * i] / 2147483648.0, s[2 * i + 1] / 2147483648.0};
      } else {
        auto* s = static_cast<const int16_t*>(samples);
        block[i] = {s[2 * i] / 32768.0, s[2 * i + 1] / 32768.0};
      }
    }
    keep(ddc1, block.data(), block.size(), keep_samples);
  }
};

// Amplitude of the component at `hz` of complex samples, Hann-windowed.
inline double tone_amplitude(const std::vector<std::complex<double>>& x, double rate, double hz) {
  std::complex<double> sum = 0;
  double weight = 0;
  const size_t n = x.size();
  for (size_t k = 0; k < n; ++k) {
    // Dividing by the summed window weights undoes the window's loss, so a complex tone of
    // amplitude 0.5 at exactly `hz` measures 0.5. A real tone from real_of() measures about half
    // its amplitude, because the other half lies at the negative frequency.
    double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * k / n);
    sum += w * x[k] * std::polar(1.0, -2 * std::numbers::pi * hz * k / rate);
    weight += w;
  }
  return std::abs(sum) / weight;
}

inline std::vector<std::complex<double>> pairs_of(const std::vector<float>& interleaved) {
  std::vector<std::complex<double>> x(interleaved.size() / 2);
  for (size_t k = 0; k < x.size(); ++k) x[k] = {interleaved[2 * k], interleaved[2 * k + 1]};
  return x;
}

inline std::vector<std::complex<double>> real_of(const std::vector<float>& values) {
  return std::vector<std::complex<double>>(values.begin(), values.end());
}

// The strongest frequency of a block, searched in `step` Hz steps.
inline double strongest_frequency(const std::vector<std::complex<double>>& x, double rate, double from, double to,
                                  double step) {
  // Starting below zero lets the first frequency win even in silence, and on a tie the lower
  // frequency stays. `step` must be positive or the loop does not end.
  double best = from, best_amplitude = -1;
  for (double f = from; f <= to; f += step) {
    double a = tone_amplitude(x, rate, f);
    if (a > best_amplitude) best_amplitude = a, best = f;
  }
  return best;
}

// The demo device opened and powered, its notifications kept.
class PoweredDemoDevice : public ::testing::Test {
 protected:
  void SetUp() override {
    d = new TDevice;
    ASSERT_TRUE(d->Open(nullptr));
    ASSERT_TRUE(d->SetPower(TRUE));
    d->SetCallbackObject(&callback);
  }
  // GoogleTest calls this even when an assertion in SetUp failed. The device is closed here while
  // the callback member still exists.
  void TearDown() override {
    d->Close();
    d->Release();
  }
  TDevice* d = nullptr;
  RecordingCallback callback;
};
