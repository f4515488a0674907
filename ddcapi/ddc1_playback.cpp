// DDC1 playback: the caller's DDC1 blocks, paced at the type's rate, take
// the place of the receiver's.
#include "ddcapi/ddc1_stream.h"
#include "ddcapi/device.h"
#include "ddcapi/kernel_memory.h"
#include "platform/performance_counter.h"

// Playback shares the DDC1 thread, stop event and block settings with reception, so a running
// stream is stopped before these are changed. Zero bits means the sample size of the current type.
BOOL TDevice::StartDDC1Playback(DWORD samples, DWORD bits) {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (samples == 0) return result_of(ERROR_INVALID_PARAMETER);
  if (!PowerOn) return result_of(ERROR_NOT_READY);
  if (Disconnected()) return result_of(ERROR_DEVICE_NOT_CONNECTED);
  if (bits != 0 && bits != 16 && bits != 32) return result_of(ERROR_INVALID_PARAMETER);
  StopDDC1();
  DDC1StreamBits = bits ? bits : DDC1Info.BitsPerSample;
  DDC1SamplesPerBuffer = round_up_64(samples);
  if (!BuildDDC2UnitTable()) return result_of(ERROR_OUTOFMEMORY);
  FreeKernelBlock(DDC1PlaybackBlock);
  // Two parts per sample: 64 samples at 32 bits take 64 * 2 * 32 / 8 = 512 bytes.
  DDC1PlaybackBlock = AllocateKernelBlock(size_t{DDC1SamplesPerBuffer} * 2 * DDC1StreamBits / 8, 16);
  if (!DDC1PlaybackBlock) return result_of(ERROR_OUTOFMEMORY);
  // Set before the thread starts, because the thread picks its loop by this flag.
  DDC1Playback = true;
  DDC1Paused = false;
  if (DWORD error = StartDDC1Thread()) {
    DDC1Playback = false;
    FreeKernelBlock(DDC1PlaybackBlock);
    DDC1PlaybackBlock = nullptr;
    return result_of(error);
  }
  DDC1Running = true;
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::PauseDDC1Playback() {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (DDC1Playback && DDC1Running && !DDC1Paused) {
    // The event is reset before the flag is set: a thread that sees DDC1Paused must find the event
    // unsignalled, or it would run on.
    platform::manual_event_reset(DDC1Resume);
    DDC1Paused = true;
  }
  return result_of(ERROR_SUCCESS);
}

BOOL TDevice::ResumeDDC1Playback() {
  if (!OpenFlag) return result_of(ERROR_INVALID_HANDLE);
  if (DDC1Playback && DDC1Running && DDC1Paused) {
    DDC1Paused = false;
    platform::manual_event_set(DDC1Resume);
  }
  return result_of(ERROR_SUCCESS);
}

void TDevice::PlayDDC1Thread() {
  const DWORD samples = DDC1SamplesPerBuffer, bits = DDC1StreamBits;
  void* block = DDC1PlaybackBlock;
  // One block's worth of credit up front sends the first block without delay.
  double account = samples;
  double t = platform::performance_seconds();
  for (;;) {
    while (account >= samples) {
      CallbackSemaphore.acquire();
      bool delivered_all = true;
      if (CallbackObject) {
        BOOL filled = CallbackObject->OnDDC1PlaybackStream(this, block, samples, bits);
        DistributeDDC1(block, samples, bits);
        CallbackObject->OnDDC1Stream(this, block, samples, bits);
        delivered_all = filled != FALSE;
      }
      CallbackSemaphore.release();
      // A FALSE leaves the block on the account, so the caller is asked again after the next 5 ms
      // wait.
      if (!delivered_all) break;
      account -= samples;
    }
    if (platform::manual_event_wait(DDC1Stop, 5)) return;
    if (DDC1Paused) {
      platform::ManualEvent* events[2] = {&DDC1Stop, &DDC1Resume};
      if (platform::manual_event_wait_first(events, 2, -1) == 0) return;
      // Restarting the clock leaves the pause uncredited; otherwise 10 s at 48000 Hz would release
      // 480000 samples in one burst.
      t = platform::performance_seconds();
    }
    double now = platform::performance_seconds();
    // Elapsed time becomes samples owed: 5 ms at 48000 Hz adds 240.
    account += (now - t) * DDC1Info.SampleRate;
    t = now;
  }
}
