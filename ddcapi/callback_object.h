// The callback object of a handle: the device's notifications become the
// caller's plain callbacks.
#pragma once

#include <cstring>

#include "ddcapi/library.h"

// Turns the device's notifications into the caller's plain callbacks.
class TCallbackObject final : public IVT84RXDeviceCallback {
 public:
  void OnIF(IVT84RXDevice*, const short* samples, DWORD count, WORD header, DWORD rate) override {
    // The pointer is tested while a permit is held, since replace could otherwise clear it between
    // the test and the call.
    with_callbacks([&] {
      if (callbacks_.IFCallback) callbacks_.IFCallback(samples, count, header, rate, user_);
    });
  }
  void OnDDC1Stream(IVT84RXDevice*, const void* samples, DWORD count, DWORD bits) override {
    with_callbacks([&] {
      if (callbacks_.DDC1StreamCallback) callbacks_.DDC1StreamCallback(samples, count, bits, user_);
    });
  }
  BOOL OnDDC1PlaybackStream(IVT84RXDevice*, void* samples, DWORD count, DWORD bits) override {
    BOOL filled = FALSE;
    with_callbacks([&] {
      if (callbacks_.DDC1PlaybackStreamCallback)
        filled = callbacks_.DDC1PlaybackStreamCallback(samples, count, bits, user_);
      else
        memset(samples, 0, size_t{count} * 2 * bits / 8);
    });
    // Without a callback the buffer holds silence and the result is FALSE.
    return filled;
  }
  void OnDDC2Stream(IVT84RXDevice*, DWORD channel, const float* samples, DWORD count) override {
    with_callbacks([&] {
      if (callbacks_.DDC2StreamCallback) callbacks_.DDC2StreamCallback(channel, samples, count, user_);
    });
  }
  void OnDDC2PreprocessedStream(IVT84RXDevice*, DWORD channel, const float* samples, DWORD count, float level1,
                                float level2) override {
    with_callbacks([&] {
      if (callbacks_.DDC2PreprocessedStreamCallback)
        callbacks_.DDC2PreprocessedStreamCallback(channel, samples, count, level1, level2, user_);
    });
  }
  void OnAudioStream(IVT84RXDevice*, DWORD channel, const float* audio, const float* filtered, DWORD count) override {
    with_callbacks([&] {
      // The order matches OutputAudio: delayed unfiltered audio first, filtered second.
      if (callbacks_.AudioStreamCallback) callbacks_.AudioStreamCallback(channel, audio, filtered, count, user_);
    });
  }
  BOOL OnAudioPlaybackStream(IVT84RXDevice*, DWORD channel, float* audio, DWORD count) override {
    BOOL filled = FALSE;
    with_callbacks([&] {
      if (callbacks_.AudioPlaybackStreamCallback)
        filled = callbacks_.AudioPlaybackStreamCallback(channel, audio, count, user_);
      else
        memset(audio, 0, size_t{count} * 4);
    });
    return filled;
  }

  // Waits until no notification runs, then replaces the callbacks.
  void replace(const VT84RXCallbacks* callbacks, DWORD_PTR user) {
    // Each running notification holds one permit, so holding all 15 means none is running. A
    // callback must not call this, as it would wait for its own permit.
    for (int i = 0; i < 15; ++i) semaphore_.acquire();
    // Null clears all callbacks, which turns later notifications into silent no-ops.
    callbacks_ = callbacks ? *callbacks : VT84RXCallbacks{};
    // Changed along with the callbacks, so no callback receives another set's user value.
    user_ = user;
    semaphore_.release(15);
  }

 private:
  template <typename Call>
  void with_callbacks(Call call) {
    // Up to 15 notifications may run at the same time, from different threads or channels.
    semaphore_.acquire();
    call();
    semaphore_.release();
  }

  VT84RXCallbacks callbacks_{};
  DWORD_PTR user_ = 0;
  // The count must match the 15 permits that replace takes and gives back.
  Semaphore semaphore_{15};
};
