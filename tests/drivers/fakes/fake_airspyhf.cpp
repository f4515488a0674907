// libairspyhf for the tests: receivers with serials 0xB0000001:0x22345601
// and on, opened one after the other, a call log, and two carriers as
// complex floats from a thread of the started receiver. Script: devices=N,
// open_fails, samplerate_fails, dsp_fails, agc_fails, start_fails,
// close_fails, firmware=<text number: 301 gives "R3.0.1">, stall_after=N, short.
#include <libairspyhf/airspyhf.h>

#include <vector>

#include "fake_kit.h"
#include "two_carriers.h"

namespace {
// Imitates the receiver library with up to eight units, whose open flags are shared under one
// lock. A caller opens a unit, sets its rate and starts it; a thread then builds blocks of complex
// floats and passes them to the callback until the unit is stopped or closed. Unlike a close, a
// stop keeps the unit open, and it can be started again. The configuration calls do not alter the
// samples, apart from the rate: they log their arguments, and some return a scripted error.
const uint32_t fake_rates[] = {192000, 384000};
std::mutex units_lock;
bool unit_open[8];
}  // namespace

struct airspyhf_device {
  explicit airspyhf_device(int k) : unit(k) {}
  int unit;
  uint32_t rate = fake_rates[0];
  // Atomic because the caller's thread sets it while the stream thread is running.
  std::atomic<bool> stop{false};
  std::thread stream;
};

extern "C" {
EXPORT void airspyhf_lib_version(airspyhf_lib_version_t* version) {
  version->major_version = 1;
  version->minor_version = 6;
  version->revision = 8;
}
EXPORT int airspyhf_open(airspyhf_device_t** device) {
  std::lock_guard guard(units_lock);
  if (fake_fault("open_fails")) return AIRSPYHF_ERROR;
  for (int k = 0; k < fake_device_count() && k < 8; k++) {
    // Takes the lowest unit not in use, so a unit that was closed is handed out again before
    // higher ones.
    if (unit_open[k]) continue;
    unit_open[k] = true;
    *device = new airspyhf_device(k);
    fake_log("open %d", k);
    return AIRSPYHF_SUCCESS;
  }
  return AIRSPYHF_ERROR;
}
// Shared by stop and close, and harmless when no stream was started or it has already been joined.
// It must not run on the stream thread, for example from the callback, since a thread cannot join
// itself.
static void stop_stream(airspyhf_device_t* device) {
  device->stop = true;
  if (device->stream.joinable()) device->stream.join();
}
EXPORT int airspyhf_close(airspyhf_device_t* device) {
  fake_log("close %d", device->unit);
  // The stream has to be over before the unit is offered again and the device deleted, as its
  // thread holds the device pointer.
  stop_stream(device);
  {
    std::lock_guard guard(units_lock);
    unit_open[device->unit] = false;
  }
  delete device;
  return fake_fault("close_fails") ? AIRSPYHF_ERROR : AIRSPYHF_SUCCESS;
}
EXPORT int airspyhf_version_string_read(airspyhf_device_t*, char* version, uint8_t length) {
  const long n = fake_setting("firmware", 307);
  // The last two digits become the minor parts and the rest the major one: the default 307 gives
  // "R3.0.7" and 1234 would give "R12.3.4". snprintf cuts the text to the caller's length.
  snprintf(version, length, "R%ld.%ld.%ld", n / 100, n / 10 % 10, n % 10);
  return AIRSPYHF_SUCCESS;
}
EXPORT int airspyhf_board_partid_serialno_read(airspyhf_device_t* device, airspyhf_read_partid_serialno_t* id) {
  id->part_id = 1;
  // The serial sits in words 0 and 1 and steps with the unit, so unit 1 reads 0xB0000002 and
  // 0x22345602.
  id->serial_no[0] = 0xB0000001u + device->unit;
  id->serial_no[1] = 0x22345601u + device->unit;
  id->serial_no[2] = id->serial_no[3] = 0;
  return AIRSPYHF_SUCCESS;
}
EXPORT int airspyhf_get_samplerates(airspyhf_device_t*, uint32_t* buffer, const uint32_t len) {
  // Length 0 is the question for the count, answered in buffer[0]; any other length gets at most
  // the two rates.
  if (len == 0) {
    buffer[0] = 2;
    return AIRSPYHF_SUCCESS;
  }
  for (uint32_t k = 0; k < len && k < 2; k++) buffer[k] = fake_rates[k];
  return AIRSPYHF_SUCCESS;
}
EXPORT int airspyhf_set_samplerate(airspyhf_device_t* device, uint32_t rate) {
  fake_log("set_samplerate %u", rate);
  if (fake_fault("samplerate_fails")) return AIRSPYHF_ERROR;
  // Values below 2 are indexes into the rate list, others are taken as the rate itself: 1 gives
  // 384000 and 96000 stays 96000. A running stream keeps the carriers it was built with, so the
  // rate belongs before the start.
  device->rate = rate < 2 ? fake_rates[rate] : rate;
  return AIRSPYHF_SUCCESS;
}
EXPORT int airspyhf_start(airspyhf_device_t* device, airspyhf_sample_block_cb_fn callback, void* context) {
  fake_log("start");
  if (fake_fault("start_fails")) return AIRSPYHF_ERROR;
  // An earlier stop leaves the flag set, and without this reset a restarted stream would be told
  // to end at once. The earlier thread must have been joined by then, because std::thread cannot
  // be assigned over while joinable.
  device->stop = false;
  device->stream = std::thread([device, callback, context] {
    TwoCarriers signal(device->rate);
    std::vector<airspyhf_complex_float_t> samples(2048);
    fake_pace(device->rate, 2048, device->stop, [&](int frames) {
      for (int f = 0; f < frames; f++) {
        double i, q;
        signal.next(i, q);
        samples[f].re = static_cast<float>(i);
        samples[f].im = static_cast<float>(q);
      }
      airspyhf_transfer_t transfer{};
      transfer.device = device;
      transfer.ctx = context;
      transfer.samples = samples.data();
      transfer.sample_count = frames;
      // The library's callback returns 0 to go on, so anything else becomes false here.
      return callback(&transfer) == 0;
    });
    fake_log("stream ends");
  });
  return AIRSPYHF_SUCCESS;
}
EXPORT int airspyhf_stop(airspyhf_device_t* device) {
  fake_log("stop");
  stop_stream(device);
  return AIRSPYHF_SUCCESS;
}
EXPORT int airspyhf_set_freq(airspyhf_device_t*, const uint32_t freq_hz) {
  fake_log("set_freq %u", freq_hz);
  return AIRSPYHF_SUCCESS;
}
// Accepted without a log line, unlike the other setters.
EXPORT int airspyhf_set_optimal_iq_correction_point(airspyhf_device_t*, float) { return AIRSPYHF_SUCCESS; }
EXPORT int airspyhf_iq_balancer_configure(airspyhf_device_t*, int a, int b, int c, int d) {
  fake_log("iq_balancer_configure %d %d %d %d", a, b, c, d);
  return AIRSPYHF_SUCCESS;
}
EXPORT int airspyhf_set_lib_dsp(airspyhf_device_t*, const uint8_t flag) {
  // The call is logged even when the script makes it fail, so a test can tell a refused setting
  // from one never tried.
  fake_log("set_lib_dsp %d", flag);
  return fake_fault("dsp_fails") ? AIRSPYHF_ERROR : AIRSPYHF_SUCCESS;
}
EXPORT int airspyhf_set_hf_agc(airspyhf_device_t*, uint8_t flag) {
  fake_log("set_hf_agc %d", flag);
  return fake_fault("agc_fails") ? AIRSPYHF_ERROR : AIRSPYHF_SUCCESS;
}
EXPORT int airspyhf_set_hf_agc_threshold(airspyhf_device_t*, uint8_t flag) {
  fake_log("set_hf_agc_threshold %d", flag);
  return AIRSPYHF_SUCCESS;
}
EXPORT int airspyhf_set_hf_att(airspyhf_device_t*, uint8_t value) {
  fake_log("set_hf_att %d", value);
  return AIRSPYHF_SUCCESS;
}
EXPORT int airspyhf_set_hf_lna(airspyhf_device_t*, uint8_t flag) {
  fake_log("set_hf_lna %d", flag);
  return AIRSPYHF_SUCCESS;
}
}
