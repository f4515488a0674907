// libbladeRF 2.x for the tests, as a bladeRF 1 board: devices with 32-letter
// serials "FAKEBLADE...0001" and on, a call log, and two carriers as 12-bit
// I/Q words streamed from bladerf_stream at the set rate. Script: devices=N,
// list_fails, long_serial, open_fails, fpga_size=<kLE> (40 when not given),
// fpga_size_fails, fpga_error, fpga_unloaded, fpga_version_fails,
// firmware_fails, sampling_fails (as on a bladeRF 2.0), rate_fails,
// rate_differs, init_stream_fails, stall_after=N (transfers then time out),
// short.
#include <libbladeRF.h>

#include <vector>

#include "fake_kit.h"
#include "two_carriers.h"

// Acts as the board's library, with streaming done on the caller's own thread. A caller fetches
// the device list, opens an entry, sets the rate, lets bladerf_init_stream() allocate the buffers
// and then calls bladerf_stream(), which returns only when the callback gives back a null buffer
// or the transfers stop. The stream object owns the buffers and refers to the device, so it has to
// be released before the device is closed. Most other calls only log their arguments or return a
// scripted error.
struct bladerf {
  int index;
  unsigned int rate = 1000000;
};

// Keeps the sample storage together with the pointer table the caller sees, so both live until
// bladerf_deinit_stream().
struct bladerf_stream {
  struct bladerf* device;
  bladerf_stream_cb callback;
  std::vector<std::vector<int16_t>> buffers;
  std::vector<void*> pointers;
  size_t samples;
  void* user;
};
// The type's name is also the library's function's.
using FakeStream = struct bladerf_stream;

extern "C" {
EXPORT int bladerf_get_device_list(struct bladerf_devinfo** devices) {
  fake_log("get_device_list");
  if (fake_fault("list_fails")) return BLADERF_ERR_UNEXPECTED;
  const int count = fake_device_count();
  // An empty bus is reported as an error and not as a count of 0, and *devices is left untouched.
  if (count == 0) return BLADERF_ERR_NODEV;
  auto* list = new bladerf_devinfo[count]{};
  for (int k = 0; k < count; k++) {
    list[k].backend = BLADERF_BACKEND_LIBUSB;
    // The remainder keeps the number at three digits, so the text is the same length for every
    // device: the first ends in 001, the second in 002.
    snprintf(list[k].serial, sizeof list[k].serial, "FAKEBLADE00000000000000000000%03d", (k + 1) % 1000);
    // Fills the whole field and leaves no terminating zero, so a reader has to limit itself to the
    // field's size.
    if (fake_fault("long_serial")) memset(list[k].serial, 'X', sizeof list[k].serial);
    list[k].usb_bus = 1;
    list[k].usb_addr = static_cast<uint8_t>(k + 2);
    // bladerf_open_with_devinfo() takes the device's index from this field.
    list[k].instance = static_cast<unsigned>(k);
  }
  *devices = list;
  return count;
}
// Pairs with the new[] in bladerf_get_device_list().
EXPORT void bladerf_free_device_list(struct bladerf_devinfo* devices) { delete[] devices; }
EXPORT int bladerf_open_with_devinfo(struct bladerf** device, struct bladerf_devinfo* info) {
  fake_log("open %u", info->instance);
  // The attempt is already logged here, so a failed open shows in the log too.
  if (fake_fault("open_fails")) return BLADERF_ERR_NODEV;
  *device = new bladerf{static_cast<int>(info->instance)};
  return 0;
}
EXPORT void bladerf_close(struct bladerf* device) {
  fake_log("close");
  delete device;
}
EXPORT int bladerf_enable_module(struct bladerf*, bladerf_channel ch, bool enable) {
  fake_log("enable_module %d %d", ch, enable);
  return 0;
}
EXPORT int bladerf_set_sample_rate(struct bladerf* device, bladerf_channel ch, bladerf_sample_rate rate,
                                   bladerf_sample_rate* actual) {
  fake_log("set_sample_rate %d %u", ch, rate);
  if (fake_fault("rate_fails")) return BLADERF_ERR_INVAL;
  device->rate = rate;
  // With rate_differs a request for 1000000 reports 1000001, while the stream still runs at the
  // requested rate. The caller may pass null when it does not want the result.
  if (actual) *actual = fake_fault("rate_differs") ? rate + 1 : rate;
  return 0;
}
EXPORT int bladerf_set_sampling(struct bladerf*, bladerf_sampling sampling) {
  fake_log("set_sampling %d", sampling);
  return fake_fault("sampling_fails") ? BLADERF_ERR_UNSUPPORTED : 0;
}
EXPORT int bladerf_set_lna_gain(struct bladerf*, bladerf_lna_gain gain) {
  fake_log("set_lna_gain %d", gain);
  return 0;
}
EXPORT int bladerf_set_rxvga1(struct bladerf*, int gain) {
  fake_log("set_rxvga1 %d", gain);
  return 0;
}
EXPORT int bladerf_set_rxvga2(struct bladerf*, int gain) {
  fake_log("set_rxvga2 %d", gain);
  return 0;
}
EXPORT int bladerf_set_bandwidth(struct bladerf*, bladerf_channel ch, bladerf_bandwidth bandwidth,
                                 bladerf_bandwidth* actual) {
  fake_log("set_bandwidth %d %u", ch, bandwidth);
  if (actual) *actual = bandwidth;
  return 0;
}
EXPORT int bladerf_select_band(struct bladerf*, bladerf_channel ch, bladerf_frequency frequency) {
  fake_log("select_band %d %llu", ch, static_cast<unsigned long long>(frequency));
  return 0;
}
EXPORT int bladerf_set_lpf_mode(struct bladerf*, bladerf_channel ch, bladerf_lpf_mode mode) {
  fake_log("set_lpf_mode %d %d", ch, mode);
  return 0;
}
EXPORT int bladerf_set_frequency(struct bladerf*, bladerf_channel ch, bladerf_frequency frequency) {
  fake_log("set_frequency %d %llu", ch, static_cast<unsigned long long>(frequency));
  return 0;
}
EXPORT int bladerf_init_stream(struct bladerf_stream** stream, struct bladerf* device, bladerf_stream_cb callback,
                               void*** buffers, size_t num_buffers, bladerf_format format, size_t samples_per_buffer,
                               size_t num_transfers, void* user_data) {
  fake_log("init_stream %zu %d %zu %zu", num_buffers, format, samples_per_buffer, num_transfers);
  if (fake_fault("init_stream_fails")) return BLADERF_ERR_MEM;
  auto* s = new FakeStream{device, callback, {}, {}, samples_per_buffer, user_data};
  for (size_t k = 0; k < num_buffers; k++) {
    // Two words a sample, so 8192 samples take 16384 words. When the outer vector grows it moves
    // the inner ones, which keeps their storage in place, so the pointers collected below stay
    // valid.
    s->buffers.emplace_back(2 * samples_per_buffer);
    s->pointers.push_back(s->buffers.back().data());
  }
  *buffers = s->pointers.data();
  *stream = s;
  return 0;
}
EXPORT int bladerf_stream(struct bladerf_stream* stream, bladerf_channel_layout layout) {
  fake_log("stream %d", layout);
  TwoCarriers signal(stream->device->rate);
  // fake_pace() wants a stop flag, but this one stays false: the stream ends from inside, through
  // the callback's answer or a scripted stall.
  std::atomic<bool> never{false};
  // The first block goes into buffer 0, so the stream needs at least one buffer; after that the
  // callback chooses.
  void* buffer = stream->pointers[0];
  const bool delivered = fake_pace(
      stream->device->rate, static_cast<int>(stream->samples), never,
      [&](int frames) {
        auto* words = static_cast<int16_t*>(buffer);
        for (int f = 0; f < frames; f++) {
          double i, q;
          signal.next(i, q);
          // 12-bit values in the low bits, the rest as the hardware leaves
          // it.
          words[2 * f] = static_cast<int16_t>(TwoCarriers::to_integer(i, 2048) & 0x0FFF);
          // The mask cuts off the sign extension: -1 becomes 0x0FFF and -1024 becomes 0x0C00, so
          // the reader has to extend bit 11 itself.
          words[2 * f + 1] = static_cast<int16_t>(TwoCarriers::to_integer(q, 2048) & 0x0FFF);
        }
        // The callback receives the filled buffer and returns the one to fill next; null ends the
        // stream as a normal finish.
        buffer = stream->callback(stream->device, stream, nullptr, buffer, static_cast<size_t>(frames), stream->user);
        return buffer != nullptr;
      },
      1000);
  fake_log("stream returns");
  // A callback that ends the stream yields 0, and transfers that stop arriving yield the timeout
  // error.
  return delivered ? 0 : BLADERF_ERR_TIMEOUT;
}
EXPORT void bladerf_deinit_stream(struct bladerf_stream* stream) {
  fake_log("deinit_stream");
  delete stream;
}
EXPORT int bladerf_get_fpga_size(struct bladerf*, bladerf_fpga_size* size) {
  if (fake_fault("fpga_size_fails")) return BLADERF_ERR_IO;
  *size = static_cast<bladerf_fpga_size>(fake_setting("fpga_size", BLADERF_FPGA_40KLE));
  return 0;
}
// The text is a string literal, so the pointer stays valid after the call and nobody has to free
// it.
static void fill_version(struct bladerf_version* version, uint16_t major, uint16_t minor, uint16_t patch) {
  version->major = major;
  version->minor = minor;
  version->patch = patch;
  version->describe = "fake";
}
EXPORT int bladerf_fw_version(struct bladerf*, struct bladerf_version* version) {
  if (fake_fault("firmware_fails")) return BLADERF_ERR_IO;
  fill_version(version, 2, 4, 0);
  return 0;
}
EXPORT int bladerf_is_fpga_configured(struct bladerf*) {
  // Three outcomes share the return value: negative for an error, 0 for no FPGA image loaded and 1
  // for a loaded one.
  if (fake_fault("fpga_error")) return BLADERF_ERR_IO;
  return fake_fault("fpga_unloaded") ? 0 : 1;
}
EXPORT int bladerf_fpga_version(struct bladerf*, struct bladerf_version* version) {
  if (fake_fault("fpga_version_fails")) return BLADERF_ERR_IO;
  fill_version(version, 0, 15, 0);
  return 0;
}
EXPORT const char* bladerf_strerror(int) { return "fake failure"; }
EXPORT void bladerf_version(struct bladerf_version* version) { fill_version(version, 2, 5, 0); }
EXPORT int bladerf_calibrate_dc(struct bladerf*, bladerf_cal_module module) {
  fake_log("calibrate_dc %d", module);
  return 0;
}
#ifndef OMIT_bladerf_expansion_attach
// Defining the OMIT_ macro builds the library without this symbol, so a lookup of it by name
// fails.
EXPORT int bladerf_expansion_attach(struct bladerf*, bladerf_xb xb) {
  fake_log("expansion_attach %d", xb);
  return 0;
}
#endif
EXPORT int bladerf_xb200_set_filterbank(struct bladerf*, bladerf_channel ch, bladerf_xb200_filter filter) {
  fake_log("xb200_set_filterbank %d %d", ch, filter);
  return 0;
}
EXPORT int bladerf_set_loopback(struct bladerf*, bladerf_loopback lb) {
  fake_log("set_loopback %d", lb);
  return 0;
}
}
