// libairspy for the tests: units FAKE serials 0xA0000001:0x12345601 and on,
// opened one after the other, a call log, and two carriers as 16-bit I/Q or
// real samples from a thread of each started unit. Script: devices=N,
// open_fails, serial_fails, samplerate_fails, bias_fails, type_fails,
// start_fails, start_fails_unit=K (only unit K's), r820t_fails, close_fails,
// stall_after=N, short.
#include <libairspy/airspy.h>

#include <vector>

#include "fake_kit.h"
#include "two_carriers.h"

namespace {
// Stands in for the receiver library with up to eight units whose state lives in this process.
// Opening claims the lowest free unit, the setters log their arguments and may return a scripted
// error, and starting launches a thread that fills blocks of samples and hands them to the
// caller's callback. Closing stops and joins that thread before the unit becomes free again. Rate
// and sample type have to be set before the start, because the stream thread reads them without a
// lock.
const uint32_t fake_rates[] = {600000, 300000};
std::mutex units_lock;
// Guarded by units_lock, since units may be opened and closed from different threads.
bool unit_open[8];
}  // namespace

struct airspy_device {
  explicit airspy_device(int k) : unit(k) {}
  int unit;
  uint32_t rate = fake_rates[0];
  bool real = false;
  std::atomic<bool> stop{false};
  std::thread stream;
};

extern "C" {
EXPORT int airspy_open(struct airspy_device** device) {
  std::lock_guard guard(units_lock);
  // A scripted open failure returns before anything is logged, so the log shows only opens that
  // succeeded.
  if (fake_fault("open_fails")) return AIRSPY_ERROR_NOT_FOUND;
  for (int k = 0; k < fake_device_count() && k < 8; k++) {
    // With devices=2, two opens yield units 0 and 1 and a third finds nothing; after unit 0 is
    // closed, the next open gets 0 again.
    if (unit_open[k]) continue;
    unit_open[k] = true;
    *device = new airspy_device(k);
    fake_log("open %d", k);
    return AIRSPY_SUCCESS;
  }
  return AIRSPY_ERROR_NOT_FOUND;
}
EXPORT int airspy_close(struct airspy_device* device) {
  fake_log("close %d", device->unit);
  device->stop = true;
  // The stream thread uses the device until it returns, so it has to be joined before the unit is
  // released and the device deleted.
  if (device->stream.joinable()) device->stream.join();
  {
    std::lock_guard guard(units_lock);
    unit_open[device->unit] = false;
  }
  delete device;
  // A scripted failure changes only the return value: the unit is already free and the pointer no
  // longer valid.
  return fake_fault("close_fails") ? AIRSPY_ERROR_OTHER : AIRSPY_SUCCESS;
}
EXPORT const char* airspy_error_name(enum airspy_error) { return "AIRSPY_ERROR_NOT_FOUND"; }
EXPORT int airspy_board_partid_serialno_read(struct airspy_device* device, airspy_read_partid_serialno_t* id) {
  if (fake_fault("serial_fails")) return AIRSPY_ERROR_OTHER;
  id->part_id[0] = id->part_id[1] = 0x6906002B;
  id->serial_no[0] = id->serial_no[1] = 0;
  // Words 2 and 3 carry the serial and step with the unit, so unit 1 reads 0xA0000002 and
  // 0x12345602.
  id->serial_no[2] = 0xA0000001u + device->unit;
  id->serial_no[3] = 0x12345601u + device->unit;
  return AIRSPY_SUCCESS;
}
#ifndef OMIT_airspy_get_samplerates
EXPORT int airspy_get_samplerates(struct airspy_device*, uint32_t* buffer, const uint32_t len) {
  // A length of 0 asks for the number of rates, which comes back in buffer[0]; a second call with
  // that length then fetches the rates themselves.
  if (len == 0) {
    buffer[0] = 2;
    return AIRSPY_SUCCESS;
  }
  for (uint32_t k = 0; k < len && k < 2; k++) buffer[k] = fake_rates[k];
  return AIRSPY_SUCCESS;
}
#endif
EXPORT int airspy_set_samplerate(struct airspy_device* device, uint32_t rate) {
  fake_log("set_samplerate %d %u", device->unit, rate);
  if (fake_fault("samplerate_fails")) return AIRSPY_ERROR_INVALID_PARAM;
  // An index, as the old library's 10 and 2.5 MHz are.
  if (rate < 2) device->rate = fake_rates[rate];
  return AIRSPY_SUCCESS;
}
EXPORT int airspy_set_sample_type(struct airspy_device* device, enum airspy_sample_type type) {
  fake_log("set_sample_type %d %d", device->unit, type);
  if (fake_fault("type_fails")) return AIRSPY_ERROR_INVALID_PARAM;
  device->real = type == AIRSPY_SAMPLE_INT16_REAL;
  return AIRSPY_SUCCESS;
}
EXPORT int airspy_set_rf_bias(struct airspy_device* device, uint8_t value) {
  // Logged before the fault is checked, so a refused call still leaves its line.
  fake_log("set_rf_bias %d %d", device->unit, value);
  return fake_fault("bias_fails") ? AIRSPY_ERROR_OTHER : AIRSPY_SUCCESS;
}
EXPORT int airspy_start_rx(struct airspy_device* device, airspy_sample_block_cb_fn callback, void* context) {
  fake_log("start_rx %d", device->unit);
  if (fake_fault("start_fails") || fake_setting("start_fails_unit", -1) == device->unit) return AIRSPY_ERROR_OTHER;
  device->stream = std::thread([device, callback, context] {
    // Real samples run at twice the I/Q rate: a unit set to 600000 delivers 1200000 values a
    // second.
    const double rate = device->real ? 2.0 * device->rate : device->rate;
    TwoCarriers signal(rate);
    // Room for 4096 I/Q pairs; real samples fill only the first half.
    std::vector<int16_t> samples(2 * 4096);
    fake_pace(rate, 4096, device->stop, [&](int frames) {
      for (int f = 0; f < frames; f++) {
        if (device->real) {
          samples[f] = static_cast<int16_t>(TwoCarriers::to_integer(signal.next_real(), 32768));
        } else {
          double i, q;
          signal.next(i, q);
          samples[2 * f] = static_cast<int16_t>(TwoCarriers::to_integer(i, 32768));
          samples[2 * f + 1] = static_cast<int16_t>(TwoCarriers::to_integer(q, 32768));
        }
      }
      // The transfer and its samples are reused or gone after the callback returns, so the
      // callback has to copy what it wants to keep.
      airspy_transfer transfer{};
      transfer.device = device;
      transfer.ctx = context;
      transfer.samples = samples.data();
      transfer.sample_count = frames;
      transfer.sample_type = device->real ? AIRSPY_SAMPLE_INT16_REAL : AIRSPY_SAMPLE_INT16_IQ;
      return callback(&transfer) == 0;
    });
    // Written by the stream thread. When closing is what ends the stream, this line follows the
    // "close" line and is in the log before airspy_close() returns.
    fake_log("stream ends %d", device->unit);
  });
  return AIRSPY_SUCCESS;
}
EXPORT int airspy_set_freq(struct airspy_device* device, const uint32_t freq_hz) {
  fake_log("set_freq %d %u", device->unit, freq_hz);
  return AIRSPY_SUCCESS;
}
EXPORT int airspy_set_lna_gain(struct airspy_device* device, uint8_t value) {
  fake_log("set_lna_gain %d %d", device->unit, value);
  return AIRSPY_SUCCESS;
}
EXPORT int airspy_set_mixer_gain(struct airspy_device* device, uint8_t value) {
  fake_log("set_mixer_gain %d %d", device->unit, value);
  return AIRSPY_SUCCESS;
}
EXPORT int airspy_set_vga_gain(struct airspy_device* device, uint8_t value) {
  fake_log("set_vga_gain %d %d", device->unit, value);
  return AIRSPY_SUCCESS;
}
EXPORT int airspy_r820t_write(struct airspy_device* device, uint8_t register_number, uint8_t value) {
  // The register number is logged in decimal and the value in hex.
  fake_log("r820t_write %d %d 0x%02X", device->unit, register_number, value);
  return fake_fault("r820t_fails") ? AIRSPY_ERROR_OTHER : AIRSPY_SUCCESS;
}
}
