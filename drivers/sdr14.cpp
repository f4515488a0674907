// The SDR-14 and SDR-IQ: an AD6620 down-converter behind an FTDI USB
// interface, reached through the FTDI library.
#include "drivers/sdr14.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "drivers/control_items.h"
#include "drivers/hardware.h"
#include "drivers/sdr_input_common.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/wg_mouse.h"
#include "io/sound_setup.h"
#include "io/sound_streams.h"
#include "platform/dynlib.h"
#include "wideband/block_completion.h"
#include "wideband/fft_kernels.h"
#include "wideband/fft_tables.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

// run_sdr14 reads this array afresh from the parameter file at each start, so values left by an
// abandoned dialogue don't reach the receiver.
int32_t sdr14_par[SDR14_PAR_COUNT];
double sdr_sampling_clock;

namespace {

// The keys stand in the order of Sdr14ParIndex; moving one shifts the meaning of the values after
// it, both in the file and in `sdr14_par`.
const char* const sdr14_keys[SDR14_PAR_COUNT] = {"M_CIC2",  "M_CIC5",  "M_RCF",   "OL_RCF",      "Sampl. clk adjust",
                                                 "Att",     "Inp.sel", "sernum1", "sernum2",     "sernum3",
                                                 "device code", "Check"};
// init_sdr14 stores this value in the file and check_sdr14_parms refuses a file with another one.
// Changing it makes existing parameter files unusable.
constexpr int32_t SDR14_CHECK = 3380201;
constexpr const char* SDR14_PAR_FILE = "par_sdr14";
// In MHz, while the rate limit below is in Hz.
constexpr double SDR14_NOMINAL_CLOCK = 66.66666666;
constexpr int32_t SDR14_MAX_RATE = 3000000;
constexpr int32_t SDR14_BLOCK_BYTES = 8192;

platform::LibraryHandle ftd2xx_library;

// The entry table is reset together with the handle, so that no pointer into the unloaded library
// stays behind. open_sdr14 also relies on this when it tests FT_Close for null.
void free_ftd2xx_library() {
  if (ftd2xx_library) platform::library_free(ftd2xx_library);
  ftd2xx_library = nullptr;
  ftd2xx = Ftd2xxEntries{};
}

// Returns false in every case, so that a failing step of open_sdr14 can show its reason and leave
// in one statement. It waits for a key, which holds up the calling thread.
bool open_screen_error(const std::string& text) {
  clear_screen();
  set_text_colour(7);
  write_text(5, 5, text.c_str());
  log_setup_text(text.c_str());
  log_setup_text("\nopen_sdr14() returned an error.\n");
  write_text(5, 7, "Press any key");
  refresh_wait_key();
  rx_device_state = -1;
  return false;
}

// The address is copied as bytes because standard C++ doesn't guarantee a cast from an object
// pointer to a function pointer. A missing symbol leaves `pointer` null as well as returning
// false.
template <typename F>
bool bind(const char* name, F& pointer) {
  void* address = platform::library_symbol(ftd2xx_library, name);
  memcpy(&pointer, &address, sizeof address);
  return address != nullptr;
}

// `adjust` is in Hz and the clock in MHz: 10000 gives 66.67666666.
double clock_of(int32_t adjust) { return SDR14_NOMINAL_CLOCK + adjust * 1e-6; }

// Output rate in Hz, the clock divided by the product of the three decimations. With 10, 10 and 4
// at the nominal clock it is 66666666.66 / 400, about 166667 Hz. None of the decimations may be
// zero.
double rate_of(const int32_t* p, double clock) {
  return clock * 1e6 / (static_cast<double>(p[SDR14_M_CIC2]) * p[SDR14_M_CIC5] * p[SDR14_M_RCF]);
}

}  // namespace

// FT_OpenEx is bound first and the other entries after a device has answered. The handle goes into
// `sdr14_device` last, once the reset, retry count and timeouts have succeeded, because run_sdr14
// takes a non-null handle as ready for use. The failure paths release the library before their
// screen waits for a key.
bool open_sdr14() {
  const std::string path = platform::library_path("ftd2xx.dll");
  ftd2xx_library = platform::library_load("ftd2xx.dll");
  if (!ftd2xx_library) return open_screen_error("Failed to load " + path);
  log_setup_text(("File " + path + " loaded.\n").c_str());
  if (!bind("FT_OpenEx", ftd2xx.FT_OpenEx)) {
    free_ftd2xx_library();
    return open_screen_error("Could not find FT_OpenEx");
  }
  const char* const names[2] = {"SDR-14", "SDR-IQ"};
  FtHandle handle = nullptr;
  const char* opened = nullptr;
  // With both models attached the SDR-14 wins, since the first successful open stops further
  // attempts.
  for (const char* name : names)
    if (!opened && ftd2xx.FT_OpenEx(const_cast<char*>(name), FT_OPEN_BY_DESCRIPTION, &handle) == 0 && handle)
      opened = name;
  if (!opened) {
    free_ftd2xx_library();
    return open_screen_error(std::string("Could not open any of ") + names[0] + " or " + names[1]);
  }
  log_setup_text((std::string(opened) + " open OK\n").c_str());
  // The && chain stops at the first missing entry and leaves the later ones unbound, hence the
  // null test on FT_Close below.
  const bool bound = bind("FT_Read", ftd2xx.FT_Read) && bind("FT_Write", ftd2xx.FT_Write) &&
                     bind("FT_Close", ftd2xx.FT_Close) && bind("FT_SetTimeouts", ftd2xx.FT_SetTimeouts) &&
                     bind("FT_SetResetPipeRetryCount", ftd2xx.FT_SetResetPipeRetryCount) &&
                     bind("FT_ResetDevice", ftd2xx.FT_ResetDevice) && bind("FT_GetQueueStatus", ftd2xx.FT_GetQueueStatus);
  if (!bound || ftd2xx.FT_ResetDevice(handle) != 0 || ftd2xx.FT_SetResetPipeRetryCount(handle, 100) != 0 ||
      ftd2xx.FT_SetTimeouts(handle, 500, 500) != 0) {
    // The handle is closed before its library goes.
    if (ftd2xx.FT_Close) ftd2xx.FT_Close(handle);
    free_ftd2xx_library();
    return open_screen_error(std::string(bound ? "Could not set up " : "Entry points missing for ") + opened + " in " +
                             path);
  }
  sdr14_device = handle;
  rx_device_state = 1;
  log_setup_text("open_sdr14() sucessful.\n");
  return true;
}

// The library's release is handed over as a function instead of being called here, because the
// library must outlast the closing of the handle.
void close_sdr14() {
  close_sdr14_device(free_ftd2xx_library);
  rx_device_state = -1;
}

void stop_sdr14() {
  sdr14_write(sdr14_message, build_usb_receiver_state(sdr14_message, 0x81, CI_STATE_STOP));
  const double start = current_time();
  uint8_t reply[80];
  // Replies to other items are dropped while waiting. A zero from read_sdr14_reply means a failed
  // read, after which there is nothing more to wait for.
  while (current_time() - start < 0.1) {
    const int32_t item = read_sdr14_reply(reply);
    if (item == CI_RECEIVER_STATE || item == 0) break;
  }
  close_sdr14();
}

namespace {

// Replies are read until the one to `item`; false when a read failed.
bool await_sdr14_reply(int32_t item, uint8_t* reply) {
  for (;;) {
    const int32_t got = read_sdr14_reply(reply);
    if (got == item) return true;
    if (got == 0) return false;
  }
}

// Returns floor(log2((m / 2)^power)) + 1, at most `cap`. For m = 10 and power 2, 5^2 = 25 halves
// to 12, 6, 3, 1, so n = 4 and the result is 5. For m = 32 and power 5, 16^5 = 2^20 would give 21
// and is cut to 20. Within the ranges of check_sdr14_parms the product fits an int32_t; m below 2
// makes it zero and returns 0.
int32_t cic_scale(int32_t m, int32_t power, int32_t cap) {
  const int32_t h = m / 2;
  int32_t b = 1;
  for (int32_t i = 0; i < power; i++) b *= h;
  if (b == 0) return 0;
  int32_t n = 0;
  while (b > 1) {
    b /= 2;
    n++;
  }
  return n + 1 < cap ? n + 1 : cap;
}

// The transforms get the array as a plain pointer to its first `re`, so the two doubles must stay
// adjacent, in this order and without further members.
struct Complex {
  double re, im;
};

// Makes the array real and even about index 0, which removes the small asymmetries and imaginary
// parts that rounding leaves after a transform. Elements 0 and 128 are their own mirror images and
// keep their real part.
void symmetrize(Complex* e) {
  for (int32_t k = 1; k < 128; k++) {
    const double mean = 0.5 * (e[k].re + e[256 - k].re);
    e[k].re = e[256 - k].re = mean;
  }
  for (int32_t k = 0; k < 256; k++) e[k].im = 0;
}

// Moves the centre between index 0, where the transforms expect it, and index 128, where a window
// around it is contiguous. A second call undoes the first.
void swap_halves(Complex* e) {
  for (int32_t k = 0; k < 128; k++) std::swap(e[k], e[k + 128]);
}

}  // namespace

int32_t sdr14_cic2_scale(int32_t m) { return cic_scale(m, 2, 6); }
int32_t sdr14_cic5_scale(int32_t m) { return cic_scale(m, 5, 20); }

// Starts from a Gaussian, transforms it, widens the result with a running sum to get a flat top,
// and transforms back to the coefficients. A higher `m_rcf` gives a narrower sum and so a narrower
// passband. For decimations 10, 10 and 4, `taps` is 400 / 2 = 200; larger products are held at the
// 256 coefficients there are.
int32_t design_sdr14_rcf(int32_t m_cic2, int32_t m_cic5, int32_t m_rcf, int32_t coefficients[256]) {
  const int32_t taps = std::min(m_rcf * m_cic5 * m_cic2 / 2, 256);
  const float g = static_cast<float>(0.5 * std::sqrt(std::exp(0.0000004768380676978268) / taps));
  Complex e[256] = {};
  SinCosDbl table[128];
  uint16_t bitrev[256];
  make_fft_tables_dbl(0, 8, 256, table, bitrev);
  e[0].re = 1;
  for (int32_t k = 1; k < 128; k++) {
    const double x = k * static_cast<double>(g);
    e[k].re = e[256 - k].re = std::exp(-x * x);
  }
  symmetrize(e);
  fft_radix2_dif_inv_dbl(256, 8, &e[0].re, table, bitrev);
  symmetrize(e);
  for (Complex& c : e)
    if (std::fabs(c.re) < 1e-6) c.re = 0;
  // `j` is the first bin where the Gaussian's transform has dropped to 0.3162 of its peak, about
  // -10 dB. It is subtracted from the sum's half-width to allow for the slope the Gaussian itself
  // adds. With 10, 10 and 4, j = 4 and w = 128 / 4 - 4 = 28, a sum over 57 bins.
  int32_t j = 0;
  const double limit = 0.3162 * e[0].re;
  if (limit < e[0].re)
    for (int32_t n = 1; n < 256; n++)
      if (e[n].re <= limit) {
        j = n;
        break;
      }
  // Settings that leave no width take the narrowest sum.
  const int32_t w = std::max(0, static_cast<int32_t>(128 / m_rcf - j));
  swap_halves(e);
  Complex summed[256] = {};
  // These limits keep i - w and i + w within 0 to 255; the bins outside stay zero. The sums go to
  // a separate array because each one needs its neighbours' unsummed values.
  for (int32_t i = w; i <= 255 - w; i++) {
    float sum = 0;
    for (int32_t k = i - w; k <= i + w; k++) sum += static_cast<float>(e[k].re);
    summed[i].re = sum;
  }
  memcpy(e, summed, sizeof e);
  swap_halves(e);
  symmetrize(e);
  fft_radix2_dif_fwd_dbl(256, 8, &e[0].re, table, bitrev);
  symmetrize(e);
  // Scales the centre coefficient to 524287, which is 2^19 - 1, and the others in proportion.
  const float factor = static_cast<float>(524287 / e[0].re);
  for (Complex& c : e) c.re *= factor;
  swap_halves(e);
  for (int32_t i = 0; i < 256; i++) {
    const double v = e[i].re;
    // Values up to 4 in size are cut towards zero and larger ones rounded: 3.7 becomes 3 and 4.6
    // becomes 5. The centre is at index 128 by now, which the tap offset in program_ad6620 depends
    // on.
    coefficients[i] = static_cast<int32_t>(std::fabs(v) > 4 ? std::round(v) : std::trunc(v));
  }
  return taps;
}

// The ranges match the questions in ask_decimations and ask_sdr14_settings, so change them
// together. The clock shift isn't tested here; run_sdr14 does that itself.
bool check_sdr14_parms(const int32_t* p) {
  auto in = [](int32_t v, int32_t low, int32_t high) { return v >= low && v <= high; };
  return p[SDR14_CHECK_KEY] == SDR14_CHECK && in(p[SDR14_M_CIC2], 2, 16) && in(p[SDR14_M_CIC5], 2, 32) &&
         in(p[SDR14_M_RCF], 2, 32) && in(p[SDR14_OL_RCF], 0, 7);
}

// The low seven bits hold 127 x 10^(gain / 20), and bit 7 switches in the 10 dB step, whose share
// is added back to the gain first. With threshold 20, a gain of -19 gives 14, while -20 gives the
// code for -10, 40, plus 128 = 168. The gain must not be above 0, or the value would exceed seven
// bits and wrap.
int32_t sdriq_gain_code(int32_t gain, int32_t threshold) {
  auto code = [](int32_t g) {
    const float power = std::pow(10.0f, -0.05f * static_cast<float>(g));
    return static_cast<int32_t>(127 / power + 0.5f);
  };
  if (gain > -threshold) return code(gain) & 0x7F;
  return (code(gain + 10) & 0x7F) | 0x80;
}

// SDR14_INP_SEL has two meanings: the 10 dB threshold for an SDR-IQ and the direct input choice
// for an SDR-14. The reply isn't read here; run_sdr14 awaits it during start-up and lets its
// streaming loop discard it later.
void set_sdr14_gain() {
  const int32_t g = fg_par.gain;
  if (ui.rx_ad_device_no == RXDEV_SDRIQ)
    build_rf_gain(sdr14_message, 1, sdriq_gain_code(g, sdr14_par[SDR14_INP_SEL]));
  else
    build_rf_gain(sdr14_message, 0, g);
  sdr14_write(sdr14_message, 6);
}

uint32_t sdr14_frequency_word(double mhz, double clock, float* rounding_error) {
  const float f = static_cast<float>(mhz);
  const float k = static_cast<float>(clock);
  // Whole multiples of the clock are taken off and the upper half of the zone is mirrored: at the
  // nominal clock, 70 MHz becomes about 3.33 MHz and 50 MHz about 16.67 MHz.
  float e = k >= f ? f : f - k * std::trunc(f / k);
  if (e > k / 2) e = k - e;
  // Rescales from the real clock to the nominal one and to Hz. With a clock of 66.67666666 MHz, 10
  // MHz gives a word of about 9998500.
  const float v = static_cast<float>(e * SDR14_NOMINAL_CLOCK / k * 1e6);
  const float n = std::round(v);
  if (rounding_error) *rounding_error = v - n;
  return static_cast<uint32_t>(n);
}

void set_sdr14_frequency() {
  const uint32_t n = sdr14_frequency_word(fg_par.center_freq, sdr_sampling_clock, &hw_freq_rounding_error);
  sdr14_write(sdr14_message, build_frequency(sdr14_message, 0, n, 1));
}

// `*line` is advanced before each row, so the first row is one below the value passed in, and on
// return it is the last row used. On an error nothing is drawn and `*line` is unchanged.
int32_t show_sdr14_parms(int32_t* line) {
  const int32_t error = read_par_file(SDR14_PAR_FILE, SDR14_PAR_COUNT, sdr14_keys, sdr14_par);
  if (error != 0) return error;
  set_text_colour(7);
  const char* const formats[6] = {"m cic2             = %i  ", "m cic5             = %i  ",
                                  "m rcf              = %i  ", "ol rcf             = %i  ",
                                  "clock adjust       = %i  ", "input              = %i  "};
  const int32_t keys[6] = {SDR14_M_CIC2, SDR14_M_CIC5, SDR14_M_RCF, SDR14_OL_RCF, SDR14_CLOCK_ADJUST, SDR14_INP_SEL};
  for (int32_t i = 0; i < 6; i++) {
    (*line)++;
    write_textf(24, *line, formats[i], sdr14_par[keys[i]]);
  }
  return 0;
}

namespace {

// The target name's reply, up to four requests; false when none came.
bool ask_target_name(char* name) {
  uint8_t reply[80] = {0};
  // A reply to some other item uses up one of the attempts.
  for (int32_t attempt = 0; attempt < 4; attempt++) {
    sdr14_write(sdr14_message, build_request(sdr14_message, CI_TARGET_NAME));
    if (read_sdr14_reply(reply) == CI_TARGET_NAME) {
      // The terminator bounds the strcpy, so `name` needs room for 80 bytes.
      reply[sizeof reply - 1] = 0;
      strcpy(name, reinterpret_cast<char*>(reply));
      return true;
    }
  }
  name[0] = 0;
  return false;
}

// A version reply's first byte as "%d.%02d".
int32_t ask_version(int32_t item, int32_t parameter) {
  uint8_t reply[80] = {0};
  const int32_t length = parameter < 0 ? build_request(sdr14_message, item)
                                       : build_request_with_parameter(sdr14_message, item, parameter);
  sdr14_write(sdr14_message, length);
  await_sdr14_reply(item, reply);
  return reply[0];
}

// The decimation questions; false when everything stops.
bool ask_decimations(int32_t* p) {
  for (;;) {
    clear_screen();
    set_text_colour(7);
    if (ui.operator_skill == 1) {
      // With these fixed values and 4 to 7 for the last stage the rate is 95 to 167 kHz, well
      // below the limit tested at the end.
      p[SDR14_M_CIC2] = p[SDR14_M_CIC5] = 10;
      for (int32_t r = 4; r <= 7; r++) write_textf(1, r - 3, "RCF= %d  Speed %f kHz", r, 666.6667 / r);
      write_text(1, 6, "Set RCF decimation (4 - 7)");
      p[SDR14_M_RCF] = input_integer(30, 6, 2, 4, 7);
    } else {
      write_text(1, 1, "Set CIC2 decimation (2 - 16)");
      p[SDR14_M_CIC2] = input_integer(32, 1, 2, 2, 16);
      if (kill_all_flag) return false;
      write_textf(40, 1, "clk=%.2f MHz", SDR14_NOMINAL_CLOCK / p[SDR14_M_CIC2]);
      write_text(1, 2, "Set CIC5 decimation (2 - 32)");
      p[SDR14_M_CIC5] = input_integer(32, 2, 2, 2, 32);
      if (kill_all_flag) return false;
      write_textf(40, 2, "clk=%.4f MHz", SDR14_NOMINAL_CLOCK / (p[SDR14_M_CIC2] * p[SDR14_M_CIC5]));
      write_text(1, 3, "Set RCF decimation (2 - 32)");
      p[SDR14_M_RCF] = input_integer(32, 3, 2, 2, 32);
    }
    if (kill_all_flag) return false;
    // Decimations of 2, 2 and 5 give 3.33 MHz and are asked again; 2, 2 and 6 give 2.78 MHz and
    // pass. The clock shift isn't known yet, so run_sdr14 tests the rate again with the adjusted
    // clock.
    if (rate_of(p, SDR14_NOMINAL_CLOCK) <= SDR14_MAX_RATE) return true;
    set_text_colour(12);
    write_text(1, 8, "ERROR The sampling speed is far too high for USB 1.0");
    write_text(1, 9, "Press any key");
    set_text_colour(7);
    refresh_wait_key();
    if (kill_all_flag) return false;
  }
}

// Steps 5 to 10 of the set-up; false when everything stops.
bool ask_sdr14_settings(const char* name) {
  int32_t* p = sdr14_par;
  ui.rx_rf_channels = 1;
  ui.rx_ad_channels = 2;
  ui.rx_ad_mode = 0;
  ui.rx_input_mode = 0x24;
  clear_screen();
  write_textf(1, 1, "%s selected for input", name);
  if (!ask_decimations(p)) return false;
  write_textf(40, 10, "clk=%.2f kHz", rate_of(p, SDR14_NOMINAL_CLOCK) * 0.001);
  write_text(1, 10, "Set RCF output shift (0 - 7)");
  p[SDR14_OL_RCF] = input_integer(32, 10, 1, 0, 7);
  if (kill_all_flag) return false;
  p[SDR14_CLOCK_ADJUST] = 0;
  if (ui.operator_skill != 1) {
    write_text(1, 11, "Set sampling clock shift (Hz)");
    p[SDR14_CLOCK_ADJUST] = input_integer(32, 11, 6, -10000, 10000);
    if (kill_all_flag) return false;
  }
  sdr_sampling_clock = clock_of(p[SDR14_CLOCK_ADJUST]);
  // Computed with the shifted clock, as run_sdr14 does, since it compares the two and stops when
  // they differ by more than 1 %.
  ui.rx_ad_speed = static_cast<int32_t>(rate_of(p, sdr_sampling_clock));
  if (ui.rx_ad_device_no == RXDEV_SDR14) {
    write_text(1, 12, "Select direct input (0 - 1)");
    p[SDR14_INP_SEL] = input_integer(32, 12, 1, 0, 1);
  } else if (ui.operator_skill == 1) {
    p[SDR14_INP_SEL] = 20;
  } else {
    write_text(1, 12, "Attenuation below which to use 10dB (10 - 25)");
    p[SDR14_INP_SEL] = input_integer(48, 12, 2, 10, 25);
  }
  return !kill_all_flag;
}

}  // namespace

// Opens the receiver just for the dialogue and closes it again on each way out after a successful
// open; sdr14_input opens it anew. The file is written after the last answer, so leaving early
// keeps the previous one.
void init_sdr14() {
  clear_screen();
  set_text_colour(12);
  write_text(1, 1, "Looking for SDR-14 or SDR-IQ on USB ports.");
  log_setup_text("Looking for SDR-14 or SDR-IQ on USB ports.\n");
  write_text(1, 2, "Reset CPU, USB and SDR hardware if system hangs here.");
  refresh_screen();
  set_text_colour(7);
  if (!open_sdr14()) {
    log_setup_text("open_sdr14 USB failed.\n");
    clear_screen();
    write_text(1, 1, "No SDR-14 or SDR-IQ device found.");
    write_text(1, 2, "Make sure that the proper kernel module is installed");
    write_text(1, 4, "Press any key");
    refresh_wait_key();
    return;
  }
  log_setup_text("open_sdr14 sucessful.\n");
  write_text(1, 4, "An SDR is detected on the USB port.");
  write_text(1, 5, "Do you want to use it for RX input (Y/N)?");
  if (yes_no_key(false) != 'Y') {
    close_sdr14();
    return;
  }
  char name[80];
  ask_target_name(name);
  write_textf(1, 7, "Target name: %s", name);
  log_setup_text(("Target name: " + std::string(name) + "\n").c_str());
  // The model is decided by the name the receiver reports, not by the USB description it was
  // opened with. ask_sdr14_settings depends on the resulting device number.
  if (strcmp(name, "SDR-14") == 0) {
    ui.rx_ad_device_no = RXDEV_SDR14;
  } else if (strcmp(name, "SDR-IQ") == 0) {
    ui.rx_ad_device_no = RXDEV_SDRIQ;
  } else {
    write_text(1, 9, "Unknown hardware, can not use.");
    write_text(1, 10, "Press any key");
    refresh_wait_key();
    close_sdr14();
    clear_screen();
    return;
  }
  uint8_t reply[80] = {0};
  sdr14_write(sdr14_message, build_request(sdr14_message, CI_SERIAL_NUMBER));
  await_sdr14_reply(CI_SERIAL_NUMBER, reply);
  reply[sizeof reply - 1] = 0;
  write_textf(1, 8, "Serial no: %s", reinterpret_cast<char*>(reply));
  const struct {
    const char* format;
    int32_t item, parameter;
  } versions[3] = {{"Interface version: %d.%02d", CI_INTERFACE_VERSION, -1},
                   {"PIC boot version: %d.%02d", CI_FIRMWARE_VERSION, 0},
                   {"PIC firmware version: %d.%02d", CI_FIRMWARE_VERSION, 1}};
  for (int32_t i = 0; i < 3; i++) {
    const int32_t v = ask_version(versions[i].item, versions[i].parameter);
    write_textf(1, 9 + i, versions[i].format, v / 100, v % 100);
  }
  write_text(1, 13, "PRESS ANY KEY");
  refresh_wait_key();
  if (kill_all_flag || !ask_sdr14_settings(name)) {
    close_sdr14();
    return;
  }
  sdr14_par[SDR14_CHECK_KEY] = SDR14_CHECK;
  const bool written = write_int_par_file(SDR14_PAR_FILE, SDR14_PAR_COUNT, sdr14_keys, sdr14_par);
  close_sdr14();
  if (!written) tmverr(381264);
}

namespace {

void write_register(int32_t reg, uint32_t value, int32_t bytes) {
  build_ad6620_write(sdr14_message, reg, value, bytes);
  write_ad6620_register();
}

// Register 0x300 is set to 1 before the others are loaded, and run_sdr14 sets it to 0 afterwards,
// just before the run state is sent. Counts and decimations are written less one, so 256 taps fit
// a single byte as 255.
void program_ad6620() {
  const int32_t* p = sdr14_par;
  write_register(0x300, 1, 1);
  write_register(0x30D, 0, 4);
  int32_t coefficients[256];
  const int32_t taps = design_sdr14_rcf(p[SDR14_M_CIC2], p[SDR14_M_CIC5], p[SDR14_M_RCF], coefficients);
  for (int32_t i = 0; i < 256; i++) write_register(i, static_cast<uint32_t>(coefficients[i]), 4);
  write_register(0x30C, static_cast<uint32_t>(taps - 1), 1);
  // Centres the used taps on coefficient 128: 200 taps start at 28 and end at 227, and 256 taps
  // start at 0.
  write_register(0x30B, static_cast<uint32_t>((128 - taps / 2) & 0xFF), 1);
  write_register(0x301, 0, 1);
  write_register(0x305, static_cast<uint32_t>(sdr14_cic2_scale(p[SDR14_M_CIC2])), 4);
  write_register(0x306, static_cast<uint32_t>(p[SDR14_M_CIC2] - 1), 4);
  write_register(0x307, static_cast<uint32_t>(sdr14_cic5_scale(p[SDR14_M_CIC5])), 4);
  write_register(0x308, static_cast<uint32_t>(p[SDR14_M_CIC5] - 1), 4);
  write_register(0x30A, static_cast<uint32_t>(p[SDR14_M_RCF] - 1), 4);
  write_register(0x309, static_cast<uint32_t>(p[SDR14_OL_RCF]), 4);
}

enum class RunEnd { stopped, overrun };

// Steps 2 to 13 once: the receiver opened, programmed and streamed until
// the stop or an overrun.
RunEnd run_sdr14(int32_t& overruns, const uint8_t* ack) {
  const int32_t thread = THREAD_SR14;
  ChangeCopies copies;
  // The counters are copied before the gain and frequency are set, so a change made during
  // start-up still shows as a difference in the streaming loop.
  copy_change_counters(copies);
  const double start = current_time();
  int32_t* p = sdr14_par;
  if (read_par_file(SDR14_PAR_FILE, SDR14_PAR_COUNT, sdr14_keys, sdr14_par) != 0 || !check_sdr14_parms(p)) {
    tmverr(1163);
    return RunEnd::stopped;
  }
  while (!sdr14_device.load()) {
    if (kill_all_flag || thread_command[thread] != THRCMD_RUN) return RunEnd::stopped;
    open_sdr14();
    sleep_us(30000);
    write_textf(1, screen_last_line, "Waiting %.2f", current_time() - start);
    refresh_screen();
  }
  char name[80];
  // The settings belong to one model, so the receiver found now must be the one chosen in the
  // dialogue.
  ask_target_name(name);
  const char* wanted = ui.rx_ad_device_no == RXDEV_SDRIQ ? "SDR-IQ" : "SDR-14";
  if (strcmp(name, wanted) != 0) {
    tmverr(1163);
    return RunEnd::stopped;
  }
  uint8_t reply[80];
  // Stops a receiver that may still be streaming, so that the replies awaited below aren't mixed
  // with sample data.
  sdr14_write(sdr14_message, build_usb_receiver_state(sdr14_message, 0x81, CI_STATE_STOP));
  if (!await_sdr14_reply(CI_RECEIVER_STATE, reply)) {
    tmverr(1343);
    return RunEnd::stopped;
  }
  if (std::abs(p[SDR14_CLOCK_ADJUST]) > 10000) {
    tmverr(1163);
    return RunEnd::stopped;
  }
  sdr_sampling_clock = clock_of(p[SDR14_CLOCK_ADJUST]);
  const double rate = rate_of(p, sdr_sampling_clock);
  // Catches a parameter file that no longer fits the stored speed: 166666 Hz against a file giving
  // 133333 Hz ends the run. Smaller differences are accepted and the stored speed follows the
  // file.
  if (std::fabs(rate - ui.rx_ad_speed) > 0.01 * ui.rx_ad_speed) {
    tmverr(1345);
    return RunEnd::stopped;
  }
  ui.rx_ad_speed = static_cast<int32_t>(rate);
  if (ui.rx_ad_speed > SDR14_MAX_RATE) {
    tmverr(1165);
    return RunEnd::stopped;
  }
  set_sdr14_gain();
  if (!await_sdr14_reply(CI_RF_GAIN, reply)) return RunEnd::stopped;
  set_sdr14_frequency();
  if (!await_sdr14_reply(CI_FREQUENCY, reply)) return RunEnd::stopped;
  program_ad6620();
  update_fft1_rate_constants();
  snd[RXAD].block_bytes = SDR14_BLOCK_BYTES;
  snd[RXAD].block_frames = SDR14_BLOCK_BYTES / 4;
  snd[RXAD].interrupt_rate = static_cast<float>(ui.rx_ad_speed) / (SDR14_BLOCK_BYTES / 4);
  write_register(0x300, 0, 1);
  // An SDR-IQ keeps its threshold in the same field, nearly always non-zero, so the device must be
  // tested too.
  const bool direct = ui.rx_ad_device_no == RXDEV_SDR14 && p[SDR14_INP_SEL] != 0;
  sdr14_write(sdr14_message, build_usb_receiver_state(sdr14_message, direct ? 0x80 : 0x81, CI_STATE_RUN));
  // The gate derives the screen's wake interval from `interrupt_rate`, which therefore has to be
  // set before this call.
  if (!pass_sdr_start_gate(thread)) return RunEnd::stopped;
  set_rx_hardware_frequency();
  const float group = snd[RXAD].interrupt_rate * 0.2f;
  // Blocks per acknowledgement, about 0.2 s worth: 166666 Hz gives 81.4 blocks a second and s =
  // 16. The bounds keep the conversion to an integer defined, and slow rates acknowledge every
  // block.
  const int32_t s = group >= 1 && group < 1e9f ? static_cast<int32_t>(group) : 1;
  RateMeasure measure;
  start_sdr_rate_measure(measure);
  int32_t blocks = 0;
  while (thread_body_running(thread)) {
    // Each item starts with two bytes. 0x8000 announces a block of samples; otherwise the low 13
    // bits are the item's length including these two bytes.
    uint8_t word_bytes[2];
    if (sdr14_read(word_bytes, 2) != 2) {
      tmverr(1343);
      return RunEnd::stopped;
    }
    const int32_t word = get_u16(word_bytes);
    if (word == 0x8000) {
      if (blocks % s == 0) sdr14_write(ack, 3);
      blocks++;
      // The samples go straight into the ring at its write position, without a buffer in between.
      if (sdr14_read(timf1_buf + timf1_wr, SDR14_BLOCK_BYTES) != SDR14_BLOCK_BYTES) {
        tmverr(1343);
        return RunEnd::stopped;
      }
      sdr_rate_step(measure);
      finish_timf1_block();
      if (kill_all_flag) return RunEnd::stopped;
      follow_changes_directly(copies, set_sdr14_gain, set_sdr14_frequency);
    } else if ((word & 0x1FFF) > 10) {
      overruns++;
      char text[40];
      snprintf(text, sizeof text, "RX%s%d", " OVERRUN_ERROR ", overruns);
      show_wg_message(text, 3);
      return RunEnd::overrun;
    } else if ((word & 0x1FFF) > 2) {
      // At most 8 bytes remain here, the length being 10 or less. They are read and dropped so
      // that the next read begins at an item's start.
      uint8_t rest[16];
      if (sdr14_read(rest, (word & 0x1FFF) - 2) < 0) {
        tmverr(1343);
        return RunEnd::stopped;
      }
    }
  }
  return RunEnd::stopped;
}

}  // namespace

// `overruns` lives outside run_sdr14 so that the count shown keeps rising over restarts. Each
// overrun stops and closes the receiver, which makes the next run open and program it from the
// beginning. The device is tested again at the end because some ways out leave none open.
void sdr14_input() {
  uint8_t ack[3];
  build_data_ack(ack);
  int32_t overruns = 0;
  while (run_sdr14(overruns, ack) == RunEnd::overrun) stop_sdr14();
  if (sdr14_device.load()) stop_sdr14();
  end_sdr_input(THREAD_SR14);
}
