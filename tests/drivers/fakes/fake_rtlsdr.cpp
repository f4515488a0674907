// librtlsdr for the tests: dongles FAKE0001.., a call log, and two carriers
// as unsigned bytes delivered from rtlsdr_read_async at the set rate.
// Script: no device (devices=0), open_fails, rate_fails, direct_fails,
// reset_fails, gain_mode_result=N, stall_after=N, short.
#include <rtl-sdr.h>

#include "fake_kit.h"
#include "two_carriers.h"

struct rtlsdr_dev {
  uint32_t index;
  // Used for streaming and reported back until rtlsdr_set_sample_rate succeeds.
  uint32_t rate = 2048000;
  // Atomic, as the cancel arrives while rtlsdr_read_async is blocking. It is never cleared, so a
  // cancelled handle cannot stream again and has to be reopened.
  std::atomic<bool> cancelled{false};
};

namespace {
const int gains[] = {0, 9, 14, 27, 37, 77, 87, 125, 144, 157, 166, 197};
}

extern "C" {
EXPORT uint32_t rtlsdr_get_device_count(void) {
  fake_log("get_device_count");
  return static_cast<uint32_t>(fake_device_count());
}
EXPORT const char* rtlsdr_get_device_name(uint32_t) { return "Fake RTL2838UHIDIR"; }
EXPORT int rtlsdr_get_device_usb_strings(uint32_t index, char* manufact, char* product, char* serial) {
  // The count is asked for afresh, and the three buffers stay untouched for an index beyond it.
  if (static_cast<int>(index) >= fake_device_count()) return -1;
  strcpy(manufact, "Realtek");
  strcpy(product, "RTL2838UHIDIR");
  strcpy(serial, fake_serial(static_cast<int>(index)).c_str());
  return 0;
}
EXPORT int rtlsdr_open(rtlsdr_dev_t** dev, uint32_t index) {
  fake_log("open %u", index);
  // The attempt is already logged at this point, so failed opens show too. On failure dev is not
  // written.
  if (fake_fault("open_fails") || static_cast<int>(index) >= fake_device_count()) return -1;
  *dev = new rtlsdr_dev{index};
  return 0;
}
EXPORT int rtlsdr_close(rtlsdr_dev_t* dev) {
  fake_log("close");
  delete dev;
  return 0;
}
EXPORT int rtlsdr_set_sample_rate(rtlsdr_dev_t* dev, uint32_t rate) {
  fake_log("set_sample_rate %u", rate);
  // A failed call leaves the earlier rate in place, which rtlsdr_get_sample_rate then still
  // reports.
  if (fake_fault("rate_fails")) return -1;
  dev->rate = rate;
  return 0;
}
EXPORT uint32_t rtlsdr_get_sample_rate(rtlsdr_dev_t* dev) { return dev->rate; }
EXPORT int rtlsdr_set_agc_mode(rtlsdr_dev_t*, int on) {
  fake_log("set_agc_mode %d", on);
  return 0;
}
EXPORT int rtlsdr_set_direct_sampling(rtlsdr_dev_t*, int on) {
  fake_log("set_direct_sampling %d", on);
  return fake_fault("direct_fails") ? -1 : 0;
}
EXPORT int rtlsdr_reset_buffer(rtlsdr_dev_t*) {
  fake_log("reset_buffer");
  return fake_fault("reset_fails") ? -1 : 0;
}
EXPORT int rtlsdr_set_center_freq(rtlsdr_dev_t*, uint32_t freq) {
  fake_log("set_center_freq %u", freq);
  return 0;
}
EXPORT int rtlsdr_get_tuner_gains(rtlsdr_dev_t*, int* out) {
  // Defaults to the 12 entries of the table. A larger gain_count is returned as it is, but no more
  // than 12 values are written; a null out asks for the count alone.
  const int count = static_cast<int>(fake_setting("gain_count", sizeof gains / sizeof gains[0]));
  if (out)
    for (int k = 0; k < count && k < 12; k++) out[k] = gains[k];
  return count;
}
EXPORT int rtlsdr_set_tuner_gain_mode(rtlsdr_dev_t*, int manual) {
  fake_log("set_tuner_gain_mode %d", manual);
  // Without a script entry the value 32 gives 5 and any other gives 0. A gain_mode_result replaces
  // both.
  return static_cast<int>(fake_setting("gain_mode_result", manual == 32 ? 5 : 0));
}
EXPORT int rtlsdr_set_tuner_gain(rtlsdr_dev_t*, int gain) {
  fake_log("set_tuner_gain %d", gain);
  return 0;
}
EXPORT int rtlsdr_set_tuner_bandwidth(rtlsdr_dev_t*, uint32_t bw) {
  fake_log("set_tuner_bandwidth %u", bw);
  return 0;
}
#ifndef OMIT_rtlsdr_get_tuner_bandwidths
EXPORT int rtlsdr_get_tuner_bandwidths(rtlsdr_dev_t*, uint32_t* out) {
  static const uint32_t bandwidths[] = {300000, 1000000, 2000000};
  // The first call may pass null to learn the count; the second needs room for three values.
  if (out)
    for (int k = 0; k < 3; k++) out[k] = bandwidths[k];
  return 3;
}
#endif
EXPORT int rtlsdr_read_async(rtlsdr_dev_t* dev, rtlsdr_read_async_cb_t cb, void* ctx, uint32_t buf_num,
                             uint32_t buf_len) {
  fake_log("read_async %u %u", buf_num, buf_len);
  // A cancel that came before the read ends it at once with -1. The log then has the read_async
  // line but no "read_async returns".
  if (dev->cancelled) return -1;
  TwoCarriers signal(dev->rate);
  std::vector<unsigned char> buffer(buf_len);
  // Two bytes make a frame, so a buffer of 16384 bytes holds 8192 frames. The buffer and signal
  // are locals, valid because the call does not return before the pacing ends.
  fake_pace(dev->rate, static_cast<int>(buf_len / 2), dev->cancelled, [&](int frames) {
    for (int f = 0; f < frames; f++) {
      double i, q;
      signal.next(i, q);
      // Adding 128 moves signed values into the unsigned range of the format: -128 becomes 0,
      // silence 128 and 127 becomes 255.
      buffer[2 * f] = static_cast<unsigned char>(TwoCarriers::to_integer(i, 128) + 128);
      buffer[2 * f + 1] = static_cast<unsigned char>(TwoCarriers::to_integer(q, 128) + 128);
    }
    // Only the bytes filled in this round are announced, which may be fewer than buf_len.
    cb(buffer.data(), static_cast<uint32_t>(2 * frames), ctx);
    return true;
  });
  fake_log("read_async returns");
  return 0;
}
EXPORT int rtlsdr_cancel_async(rtlsdr_dev_t* dev) {
  // Logged before the flag is set, so this line comes ahead of the "read_async returns" it brings
  // about. Every call is logged, repeated ones too.
  fake_log("cancel_async");
  dev->cancelled = true;
  return 0;
}
}
