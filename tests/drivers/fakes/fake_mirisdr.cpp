// libmirisdr for the tests: dongles FAKE0001.., a call log, and two carriers
// as signed bytes (format 504_S8) or 16-bit values from mirisdr_read_async at
// the set rate. The full build has the three names of the flavour library
// and its three-argument open; OMIT_mirisdr_get_band builds the older
// library with the two-argument open. Script: devices=N, open_fails,
// rate_fails, gain_count=N, reset_fails, stall_after=N, short.
#include <mirisdr.h>

#include <vector>

#include "fake_kit.h"
#include "two_carriers.h"

struct mirisdr_dev {
  uint32_t index;
  // The rate that holds until mirisdr_set_sample_rate succeeds.
  uint32_t rate = 2000000;
  // Chooses the frame size in mirisdr_read_async: 2 bytes when set, otherwise 4.
  bool bytes = false;
  // Atomic because mirisdr_read_async blocks, so the cancel has to come from another thread or
  // from the callback. Nothing clears it again for this handle.
  std::atomic<bool> cancelled{false};
};

namespace {
const int gains[] = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 102};

// Both forms of mirisdr_open end here, after logging their own arguments. On failure dev is not
// written; on success the caller owns the object until mirisdr_close.
int open_device(mirisdr_dev_t** dev, uint32_t index) {
  if (fake_fault("open_fails") || static_cast<int>(index) >= fake_device_count()) return -1;
  *dev = new mirisdr_dev{index};
  return 0;
}
}  // namespace

extern "C" {
EXPORT uint32_t mirisdr_get_device_count(void) { return static_cast<uint32_t>(fake_device_count()); }
EXPORT const char* mirisdr_get_device_name(uint32_t) { return "Fake Mirics MSi2500"; }
EXPORT int mirisdr_get_device_usb_strings(uint32_t index, char* manufact, char* product, char* serial) {
  if (static_cast<int>(index) >= fake_device_count()) return -1;
  strcpy(manufact, "Mirics");
  strcpy(product, "MSi2500");
  strcpy(serial, fake_serial(static_cast<int>(index)).c_str());
  return 0;
}
#ifndef OMIT_mirisdr_get_band
// The asm label exports this function as mirisdr_open while the source knows it by another name.
// That lets it take three arguments without clashing with a two-argument declaration of
// mirisdr_open.
EXPORT int mirisdr_open_with_flavour(mirisdr_dev_t** dev, int flavour, uint32_t index) __asm__("mirisdr_open");
EXPORT int mirisdr_open_with_flavour(mirisdr_dev_t** dev, int flavour, uint32_t index) {
  fake_log("open %u flavour %d", index, flavour);
  return open_device(dev, index);
}
EXPORT int mirisdr_get_band(mirisdr_dev_t*) { return 0; }
EXPORT int mirisdr_set_mixbuffer_gain(mirisdr_dev_t*, int) { return 0; }
EXPORT int mirisdr_get_mixbuffer_gain(mirisdr_dev_t*) { return 0; }
#else
EXPORT int mirisdr_open(mirisdr_dev_t** dev, uint32_t index) {
  fake_log("open %u", index);
  return open_device(dev, index);
}
#endif
EXPORT int mirisdr_close(mirisdr_dev_t* dev) {
  fake_log("close");
  delete dev;
  return 0;
}
EXPORT int mirisdr_reset_buffer(mirisdr_dev_t*) {
  fake_log("reset_buffer");
  return fake_fault("reset_fails") ? -1 : 0;
}
EXPORT int mirisdr_get_tuner_gains(mirisdr_dev_t*, int* out) {
  // The script may claim any number of gains. With gain_count=20 the call returns 20 but fills 11
  // entries, the length of the table; with 3 it fills 3.
  const int count = static_cast<int>(fake_setting("gain_count", 11));
  // A null out asks for the count alone, so a caller can size its array first.
  if (out)
    for (int k = 0; k < count && k < 11; k++) out[k] = gains[k];
  return count;
}
EXPORT int mirisdr_set_tuner_gain(mirisdr_dev_t*, int gain) {
  fake_log("set_tuner_gain %d", gain);
  return 0;
}
EXPORT int mirisdr_set_sample_rate(mirisdr_dev_t* dev, uint32_t rate) {
  fake_log("set_sample_rate %u", rate);
  // The request is logged even when it fails, and the old rate stays in force.
  if (fake_fault("rate_fails")) return -1;
  dev->rate = rate;
  return 0;
}
EXPORT uint32_t mirisdr_get_sample_rate(mirisdr_dev_t* dev) { return dev->rate; }
EXPORT int mirisdr_set_center_freq(mirisdr_dev_t*, uint32_t freq) {
  fake_log("set_center_freq %u", freq);
  return 0;
}
EXPORT int mirisdr_set_transfer(mirisdr_dev_t*, char* name) {
  fake_log("set_transfer %s", name);
  return 0;
}
EXPORT int mirisdr_set_bandwidth(mirisdr_dev_t*, uint32_t bandwidth) {
  fake_log("set_bandwidth %u", bandwidth);
  return 0;
}
EXPORT int mirisdr_set_if_freq(mirisdr_dev_t*, uint32_t freq) {
  fake_log("set_if_freq %u", freq);
  return 0;
}
EXPORT int mirisdr_set_sample_format(mirisdr_dev_t* dev, char* name) {
  fake_log("set_sample_format %s", name);
  // Any name other than 504_S8 selects 16-bit values.
  dev->bytes = strcmp(name, "504_S8") == 0;
  return 0;
}
EXPORT int mirisdr_read_async(mirisdr_dev_t* dev, mirisdr_read_async_cb_t cb, void* ctx, uint32_t buf_num,
                              uint32_t buf_len) {
  fake_log("read_async %u %u", buf_num, buf_len);
  // The rate is read when the stream starts, so the signal keeps it even if the rate is set again
  // during the read.
  TwoCarriers signal(dev->rate);
  std::vector<unsigned char> buffer(buf_len);
  const int frame_bytes = dev->bytes ? 2 : 4;
  // The call stays in here while buffers are delivered, which is what makes it safe for the lambda
  // to use the local signal and buffer by reference.
  fake_pace(dev->rate, static_cast<int>(buf_len) / frame_bytes, dev->cancelled, [&](int frames) {
    for (int f = 0; f < frames; f++) {
      double i, q;
      signal.next(i, q);
      if (dev->bytes) {
        buffer[2 * f] = static_cast<unsigned char>(TwoCarriers::to_integer(i, 128));
        buffer[2 * f + 1] = static_cast<unsigned char>(TwoCarriers::to_integer(q, 128));
      } else {
        const int16_t values[2] = {static_cast<int16_t>(TwoCarriers::to_integer(i, 32768)),
                                   static_cast<int16_t>(TwoCarriers::to_integer(q, 32768))};
        memcpy(&buffer[4 * f], values, 4);
      }
    }
    // The length follows the frames of this round and not buf_len: 1000 frames of 4 bytes are
    // announced as 4000.
    cb(buffer.data(), static_cast<uint32_t>(frames * frame_bytes), ctx);
    return true;
  });
  fake_log("read_async returns");
  return 0;
}
EXPORT int mirisdr_cancel_async(mirisdr_dev_t* dev) {
  // Tested before the flag is set, so repeated cancels leave one line in the log.
  if (!dev->cancelled) fake_log("cancel_async");
  dev->cancelled = true;
  return 0;
}
EXPORT int mirisdr_read_sync(mirisdr_dev_t*, void* buf, int len, int* n_read) {
  fake_log("read_sync %d", len);
  // Answers at once with silence and reports the full length; it neither paces nor looks at the
  // cancel flag.
  memset(buf, 0, static_cast<size_t>(len));
  *n_read = len;
  return 0;
}
}
