// The FunCube Dongle Pro+ over hidapi: one exchange opens the dongle,
// writes a 65-byte report (report id 0, the command, a 32-bit argument),
// reads the 65-byte answer (the echoed command, 1 when accepted, the data)
// and closes it again.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "drivers/funcube.h"
#include "drivers/hardware.h"
#include "drivers/library_loaders.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/par_files.h"
#include "frame/screen.h"

// Overwritten by every exchange, so it tells only the latest outcome; set_fcdpp_frequency reads it
// straight after its write.
int32_t fcd_exchange_result = FCD_NOT_FOUND;

namespace {

constexpr int32_t REPORT_BYTES = 65;
// A dongle that never answers must not hold the caller.
constexpr int32_t ANSWER_WAIT_MS = 1000;
constexpr double LOWEST_MHZ = 0.15, HIGHEST_MHZ = 2050;

// One exchange; `answer` holds what the dongle sent back (zeros when it
// sent nothing). `caller` names the routine in the console messages.
int32_t exchange(const char* caller, int32_t command, uint32_t argument, unsigned char* answer) {
  // Cleared first so that the early returns leave zeros too, and so that a failed write cannot
  // look like an echo of a nonzero command at the end.
  std::memset(answer, 0, REPORT_BYTES);
  if (hidapi.hid_open == nullptr) return FCD_NOT_FOUND;
  hid_device* device = hidapi.hid_open(FCD_VENDOR_ID, FCD_PRODUCT_ID, nullptr);
  if (device == nullptr) return FCD_NOT_FOUND;
  unsigned char report[REPORT_BYTES] = {0, static_cast<unsigned char>(command)};
  // The argument goes out low byte first: 0x01020304 fills bytes 2 to 5 with 04 03 02 01.
  for (int32_t b = 0; b < 4; b++) report[2 + b] = static_cast<unsigned char>(argument >> (8 * b));
  const int written = hidapi.hid_write(device, report, REPORT_BYTES);
  if (written < 0) {
    std::printf("%s: hid_write=%d\n", caller, written);
  } else {
    const int read = hidapi.hid_read_timeout(device, answer, REPORT_BYTES, ANSWER_WAIT_MS);
    // 0 means that the wait ran out, a negative value that the read failed; both are treated as no
    // answer.
    if (read <= 0) {
      std::printf("%s: hid_read=%d\n", caller, read);
      std::memset(answer, 0, REPORT_BYTES);
    }
  }
  hidapi.hid_close(device);
  // Only the echo counts here. A refused command that was echoed still gives FCD_RUNNING, while a
  // failed write or a timeout gives FCD_BOOT_LOADER because answer[0] is 0.
  return answer[0] == command ? FCD_RUNNING : FCD_BOOT_LOADER;
}

int32_t exchange_and_keep(const char* caller, int32_t command, uint32_t argument, unsigned char* answer) {
  fcd_exchange_result = exchange(caller, command, argument, answer);
  return fcd_exchange_result;
}

bool accepted(int32_t command, const unsigned char* answer) { return answer[0] == command && answer[1] == 1; }

// Cuts Hz above 300 MHz to whole kHz, as the dongle tunes there.
int64_t whole_khz_above_300_mhz(int64_t hz) { return hz > 300000000 ? hz / 1000 * 1000 : hz; }

// Any nonzero setting turns to 0. Only a dongle that cannot be opened prints the message; a
// missing echo passes silently.
void toggle_and_send(int32_t& setting, int32_t command, const char* failure) {
  setting = setting == 0 ? 1 : 0;
  if (write_value_to_fcd(command, setting, nullptr) == FCD_NOT_FOUND) std::printf("%s", failure);
}

}  // namespace

const char* fcd_state_name(int32_t result) {
  switch (result) {
    case FCD_RUNNING: return "Running";
    case FCD_BOOT_LOADER: return "BootLoad";
    default: return "Not Found";
  }
}

int write_value_to_fcd(int command, int value, int* answer) {
  unsigned char reply[REPORT_BYTES];
  const int32_t result = exchange_and_keep("write_value_to_fcd", command, static_cast<uint32_t>(value), reply);
  // The data is low byte first. The top byte is widened to unsigned before its shift, since 0x80
  // or more shifted by 24 does not fit a signed int.
  if (command == FCD_SET_FREQUENCY && answer != nullptr && accepted(command, reply))
    *answer = static_cast<int>(reply[2] | reply[3] << 8 | reply[4] << 16 | static_cast<uint32_t>(reply[5]) << 24);
  return result;
}

int read_value_from_fcd(int command, char* value) {
  unsigned char reply[REPORT_BYTES];
  const int32_t result = exchange_and_keep("read_value_from_fcd", command, 0, reply);
  if (result == FCD_NOT_FOUND) return result;
  // An echoed but refused read is reported as FCD_BOOT_LOADER although fcd_exchange_result stays
  // FCD_RUNNING; `value` is left alone, so callers must test the result before using it.
  if (!accepted(command, reply)) return FCD_BOOT_LOADER;
  *value = static_cast<char>(reply[2]);
  return FCD_RUNNING;
}

void new_fcd_lna_on_off() {
  toggle_and_send(fcdgr_par.lna_on_off, FCD_SET_LNA, "new_fcd_lna_on_off: Failed to change LNA setting\n");
}

void new_fcd_mixer_gain() {
  toggle_and_send(fcdgr_par.mixer_gain_on_off, FCD_SET_MIXER_GAIN,
                  "new_fcd_mixer_gain: Failed to change MixerGain setting\n");
}

void new_fcd_biasT() {
  toggle_and_send(fcdgr_par.bias_t_on_off, FCD_SET_BIAS_T, "new_fcd_biasT: Failed to change BIAS T setting\n");
}

void set_fcdpp_frequency() {
  if (!fcdgr_par.window_active) return;
  fg_par.fq_inc = fcdgr_par.freq_increment * 0.001;
  fcdgr_status_colour = 10;
  // NaN is limited as well.
  if (!(fg_par.center_freq >= LOWEST_MHZ && fg_par.center_freq <= HIGHEST_MHZ)) {
    // NaN compares false here as well and so becomes 0.15 MHz.
    fg_par.center_freq = fg_par.center_freq > HIGHEST_MHZ ? HIGHEST_MHZ : LOWEST_MHZ;
    fcdgr_status_colour = 12;
  }
  const double mhz = fg_par.center_freq;
  int64_t f = whole_khz_above_300_mhz(std::lround(static_cast<float>(mhz * 1e6)));
  // Steps of 100 Hz from 100 MHz up; only a value within 4 Hz below a step is lifted to it, the
  // rest is cut.
  if (f > 99999999) f = (f + 4) / 100 * 100;
  // Steps of 10 Hz from 10 MHz up: 10,000,007 becomes 10,000,010, but 10,000,005 falls to
  // 10,000,000. Multiples of 100 from the line above pass unchanged.
  if (f > 9999999) f = (f + 4) / 10 * 10;
  fcdgr_par.center_freq = static_cast<int32_t>(f);
  // MHz times parts per billion times 0.001 gives Hz: 100 MHz with a correction of 500 is 50 Hz.
  const int64_t e = static_cast<int64_t>(std::trunc(mhz * fcdgr_par.ppb_correction * 0.001));
  // Cut again because the correction can leave the whole kHz: 400,000,000 + 400 goes back to
  // 400,000,000.
  f = whole_khz_above_300_mhz(f + e);
  // Stays -1, no frequency of the dongle, unless it accepted the command.
  int answered = -1;
  write_value_to_fcd(FCD_SET_FREQUENCY, static_cast<int>(f), &answered);
  if (answered != -1 && answered != f) {
    fcdgr_par.center_freq = answered;
    fcdgr_status_colour = 12;
    // The correction is taken off again, as the next call adds it anew.
    fg_par.center_freq = (answered - e) * 1e-6;
  }
  if (fcd_exchange_result != FCD_RUNNING)
    std::printf("fcdpp: FAILED TO SET FCD FREQ! mode: %s, ask:%d, got:%d\n", fcd_state_name(fcd_exchange_result),
                static_cast<int>(f), 0);
  draw_fcdgr_texts();
}

void set_fcdpp_gain() {
  fg_par.gain_inc = 1;
  fg_par.gain = std::clamp(fg_par.gain, 0, 59);
  write_value_to_fcd(FCD_SET_IF_GAIN, fg_par.gain, nullptr);
  char value;
  if (read_value_from_fcd(FCD_READ_IF_GAIN, &value) == FCD_RUNNING)
    fcdgr_par.if_gain = (fcdgr_par.if_gain & ~0xFF) | static_cast<uint8_t>(value);
  // When the read fails, if_gain still holds its earlier value, and that replaces the gain just
  // asked for.
  fg_par.gain = fcdgr_par.if_gain;
}

void init_fcdpp() {
  clear_screen();
  write_text(5, 5, "FCDProPlus selected. (Nothing to do)");
  write_text(5, 7, "Press any key");
  refresh_wait_key();
}
