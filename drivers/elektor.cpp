// The Elektor board: its transactions over libftdi, the clock generator's
// bands, the aerial input, the attenuators and the preselector curves.
#include "drivers/elektor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "drivers/library_loaders.h"
#include "drivers/library_receivers.h"
#include "frame/fonts.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "graphs/status_line.h"
#include "io/sound_setup.h"
#include "platform/console.h"
#include "wideband/fft1_transform.h"

EgrParRecord egr_par;
PreselectorCurve preselector_curves[PRESELECTOR_CURVES];
// Its sent_ fields hold what the board last accepted. They change only after a successful
// transaction, so a repeated setting costs no transfer and a failed one is tried again.
ElektorState elektor;
// Guards the three objects above. Functions ending in _locked expect it to be held; the others
// here that take it, and draw_egr_texts, must be called without it, since the mutex is not
// recursive.
std::mutex elektor_lock;

// Bands 0..5 from the top: the output divider, the reference selector and
// R = (400 with the selector, else 200) / divider.
const ElektorBand elektor_bands[ELEKTOR_BANDS] = {{4, 1, 100}, {5, 0, 40}, {10, 0, 20},
                                                  {25, 0, 8},  {50, 0, 4}, {100, 0, 2}};

namespace {

constexpr uint16_t FTDI_VENDOR = 0x0403, FTDI_PRODUCT = 0x6001;
constexpr int32_t BAUD_RATE = 19200;
// Far more than a transaction needs: programming the clock takes 317 bytes, so it leaves in a
// single chunk.
constexpr uint32_t CHUNK_SIZE = 0x4000;
constexpr uint8_t SDA = 1, SCL = 2;
// Bits 0 and 1 are the bus lines, bits 2 to 4 the aerial input, bits 5 and 6 the attenuators. The
// first mask clears bits 2 to 4 and the second bits 5 and 6; both also clear bit 7.
constexpr uint8_t KEEP_ALL_BUT_INPUT = 0x63, KEEP_ALL_BUT_ATTENUATORS = 0x1F;
constexpr uint8_t ATTENUATE_10 = 32, ATTENUATE_20 = 64;
// Bus addresses in their eight-bit form, with the lowest bit 0 for writing.
constexpr uint8_t CLOCK_ADDRESS = 0xD2, PRESELECTOR_ADDRESS = 0x90;
constexpr uint8_t PLL_REGISTER = 0x40, DIVIDER_REGISTER = 0x0C, TRIM_REGISTER = 0x13, PRESELECTOR_REGISTER = 0x40;
constexpr double LOWEST_MHZ = 0.13, HIGHEST_MHZ = 30;
// The band edges from the top; an upper edge belongs to its band.
constexpr double BAND_FLOORS[ELEKTOR_BANDS - 1] = {16, 8, 3.2, 1.6, 0.8};

// The bytes of one transaction: the output lines after each change.
struct BusBytes {
  // The present state of all eight lines. It starts from the pins as read, so the input and
  // attenuator bits pass unchanged through a bus transfer.
  uint8_t lines;
  std::vector<uint8_t> bytes;

  void put(uint8_t value) {
    lines = value;
    bytes.push_back(lines);
  }
  void line(uint8_t mask, bool high) { put(high ? lines | mask : lines & ~mask); }
  // The clock rises before the data line, so a transfer left half done ends in a stop condition.
  // Both lines are then high, as start() needs.
  void idle() {
    line(SCL, true);
    line(SDA, true);
  }
  // Data falling while the clock is high is the start condition; both lines must be high
  // beforehand.
  void start() {
    line(SDA, false);
    line(SCL, false);
  }
  // The acknowledge is clocked but not read.
  void byte(uint8_t value) {
    // Highest bit first. Data changes only while the clock is low, because a change with the clock
    // high would count as a start or a stop.
    for (int32_t bit = 7; bit >= 0; bit--) {
      line(SDA, ((value >> bit) & 1) != 0);
      line(SCL, true);
      line(SCL, false);
    }
    // Data is released high for the ninth clock pulse, in which the device may pull it low to
    // acknowledge.
    line(SDA, true);
    line(SCL, true);
    line(SCL, false);
  }
  // Data is pulled low under a low clock, so that its later rise with the clock high is the stop
  // condition. Both lines end high, and another write_register can follow without idle().
  void stop() {
    line(SCL, false);
    line(SDA, false);
    line(SCL, true);
    line(SDA, true);
  }
  void write_register(uint8_t address, uint8_t reg, std::initializer_list<uint8_t> data) {
    start();
    byte(address);
    byte(reg);
    for (uint8_t value : data) byte(value);
    stop();
  }
};

// Must be called before ftdi_deinit, as the error text is read from the context.
int ftdi_failed(const char* format, int code, ftdi_context& ctx) {
  platform::console_print(format, code, libftdi.ftdi_get_error_string(&ctx));
  return 1;
}

// Opens the board, reads its lines into the shadow, writes what `build`
// makes of them and closes it again; 0 when written, 1 after a failure.
template <class Build>
int elektor_transaction(Build build) {
  // Without the loaded library every setting fails here, and the sent_ fields stay as they were.
  if (libftdi.ftdi_init == nullptr) return 1;
  ftdi_context ctx{};
  int rc = libftdi.ftdi_init(&ctx);
  if (rc < 0) return ftdi_failed("ftdi_init failed: %d (%s)\n", rc, ctx);
  int result = 1;
  // Opens the first device found with these ids.
  rc = libftdi.ftdi_usb_open(&ctx, FTDI_VENDOR, FTDI_PRODUCT);
  if (rc < 0) {
    ftdi_failed("ftdi_usb_open failed: %d (%s)\n", rc, ctx);
    libftdi.ftdi_deinit(&ctx);
    return 1;
  }
  uint8_t pins = 0;
  // All eight pins become outputs, and each byte written afterwards sets them together. The first
  // step that fails prints its message and skips the rest of the chain.
  if ((rc = libftdi.ftdi_set_bitmode(&ctx, 0xFF, BITMODE_BITBANG)) < 0) {
    ftdi_failed("ftdi_set_bitmode failed: %d (%s)\n", rc, ctx);
  } else if ((rc = libftdi.ftdi_set_baudrate(&ctx, BAUD_RATE)) < 0) {
    ftdi_failed("ftdi_set_baudrate failed: %d (%s)\n", rc, ctx);
  } else if ((rc = libftdi.ftdi_read_pins(&ctx, &pins)) < 0) {
    ftdi_failed("ftdi_read_pins failed: %d (%s)\n", rc, ctx);
  } else if ((rc = libftdi.ftdi_write_data_set_chunksize(&ctx, CHUNK_SIZE)) < 0) {
    ftdi_failed("ftdi_write_data_set_chunksize: %d (%s)\n", rc, ctx);
  } else {
    elektor.shadow = pins;
    BusBytes bus{pins, {}};
    build(bus);
    // The whole transaction goes out in one call, the baud rate setting the pace of the line
    // changes.
    rc = libftdi.ftdi_write_data(&ctx, bus.bytes.data(), static_cast<int>(bus.bytes.size()));
    if (rc < 0) {
      ftdi_failed("ftdi_write failed: %d (%s)\n", rc, ctx);
    } else {
      elektor.shadow = bus.lines;
      result = 0;
    }
  }
  // Closed after a failure too: the next transaction opens it again.
  libftdi.ftdi_usb_close(&ctx);
  libftdi.ftdi_deinit(&ctx);
  return result;
}

// The first of the four curves whose ends enclose the frequency gives its
// input; without one the input below or above 1.6 MHz.
int32_t automatic_input(double khz) {
  // Where ranges overlap the lower curve wins: with 3000-8000 and 6000-15000 kHz, 7000 takes the
  // first.
  for (int32_t a = 0; a < PRESELECTOR_CURVES; a++) {
    const PreselectorCurve& c = preselector_curves[a];
    if (c.points[0].khz >= 0 && khz >= c.low_end.khz && khz <= c.high_end.khz) return FIRST_CURVE_INPUT + a;
  }
  return khz < 1600 ? 1 : 2;
}

// Rounds to the three steps the board has: -4 gives 0, -5 to -14 give -10, and -15 gives -20.
int32_t gain_step(int32_t gain) {
  if (gain >= -4) return 0;
  return gain < -14 ? -20 : -10;
}

// Writes the rounded value back to fg_par.gain, so the setting shown and the attenuation agree.
int set_gain_locked() {
  fg_par.gain_inc = 10;
  fg_par.gain = gain_step(fg_par.gain);
  const int32_t attenuation = fg_par.gain;
  if (attenuation == elektor.sent_attenuation) return 0;
  const uint8_t bits = attenuation == -10 ? ATTENUATE_10 : attenuation == -20 ? ATTENUATE_20 : 0;
  const int rc = elektor_transaction(
      [&](BusBytes& bus) { bus.put(static_cast<uint8_t>((bus.lines & KEEP_ALL_BUT_ATTENUATORS) + bits)); });
  if (rc == 0) elektor.sent_attenuation = attenuation;
  return rc;
}

// The stored points first, in rising frequency, without holes: the
// interpolation walks them in that order.
void close_curve_holes(PreselectorCurve& curve) {
  // Gives the two rules the other curve functions rely on: a negative first frequency means an
  // empty curve, and a used last slot means a full one. Frequencies 3000, -1, 2000 become 2000,
  // 3000, -1.
  std::vector<CurvePoint> kept;
  for (const CurvePoint& p : curve.points)
    if (p.khz >= 0) kept.push_back(p);
  std::stable_sort(kept.begin(), kept.end(), [](const CurvePoint& a, const CurvePoint& b) { return a.khz < b.khz; });
  for (int32_t i = 0; i < CURVE_POINTS; i++) curve.points[i] = i < static_cast<int32_t>(kept.size()) ? kept[i] : CurvePoint{-1, 0};
}

void clear_curve(PreselectorCurve& curve) {
  for (CurvePoint& p : curve.points) p = CurvePoint{-1, 0};
  curve.low_end = curve.high_end = CurvePoint{-1, 0};
}

// Pairs after "In<digit>" up to the next text that is not a number.
void read_curve_points(PreselectorCurve& curve, const char* text) {
  // Takes at most CURVE_POINTS pairs. strtol passes over line ends, and a next heading such as
  // "In5" stops it because no number can be read there.
  clear_curve(curve);
  int32_t n = 0;
  while (n < CURVE_POINTS) {
    char* end = nullptr;
    const long khz = std::strtol(text, &end, 10);
    if (end == text) break;
    text = end;
    const long value = std::strtol(text, &end, 10);
    if (end == text) break;
    text = end;
    // Such a pair is dropped without using up a slot. The limit also keeps products like
    // first.value * df within 32 bits: 255 * 1,000,000 is 255,000,000.
    if (khz < 0 || khz > 1000000) continue;
    curve.points[n++] = CurvePoint{static_cast<int32_t>(khz), static_cast<int32_t>(std::clamp(value, 0L, 255L))};
  }
  close_curve_holes(curve);
  derive_curve_ends(curve);
}

}  // namespace

// The comparison is strict, so 16 MHz gives band 1 and 16.001 gives band 0; 0.8 MHz and below give
// band 5.
int32_t elektor_band_of(double mhz) {
  for (int32_t band = 0; band < ELEKTOR_BANDS - 1; band++)
    if (mhz > BAND_FLOORS[band]) return band;
  return ELEKTOR_BANDS - 1;
}

// Extends the line through the first and last points to the values 0 and 255. Points 4000/50 and
// 8000/150 give 4000 - 50 * 4000 / 100 = 2000 and 205 * 4000 / 100 + 4000 = 12200 kHz. The points
// must already be sorted.
void derive_curve_ends(PreselectorCurve& curve) {
  if (curve.points[0].khz < 0) {
    curve.low_end = curve.high_end = CurvePoint{-1, 0};
    return;
  }
  const CurvePoint first = curve.points[0];
  CurvePoint high = first;
  for (const CurvePoint& p : curve.points)
    if (p.khz >= 0) high = p;
  const int32_t dv = high.value - first.value, df = high.khz - first.khz;
  // A single point, or values that do not rise, define no usable slope; half and twice the first
  // frequency serve instead, so 5000 gives 2500 and 10000.
  if (dv <= 0 || df <= 0) {
    curve.low_end = CurvePoint{first.khz / 2, 0};
    curve.high_end = CurvePoint{2 * first.khz, 255};
    return;
  }
  curve.low_end = CurvePoint{std::max(0, first.khz - first.value * df / dv), 0};
  curve.high_end = CurvePoint{(255 - first.value) * df / dv + first.khz, 255};
}

// Interpolates between neighbouring points, the derived ends included; -1 means an empty curve.
// With 4000/50, 8000/150 and ends 2000 and 12200, 3000 kHz gives 25 and 10000 gives 150 + 105 *
// 2000 / 4200 = 200.
int32_t preselector_value(const PreselectorCurve& curve, int32_t khz) {
  if (curve.points[0].khz < 0) return -1;
  if (khz < curve.low_end.khz) return 0;
  if (khz > curve.high_end.khz) return 255;
  CurvePoint below = curve.low_end;
  for (int32_t i = 0; i <= CURVE_POINTS; i++) {
    // The round after the last slot uses the upper end; unused slots are passed over on the way.
    const CurvePoint above = i < CURVE_POINTS ? curve.points[i] : curve.high_end;
    if (above.khz < 0) continue;
    if (khz <= above.khz) {
      // Prevents a division by zero when two entries share a frequency, as when the first point
      // has value 0 and so coincides with the lower end.
      if (above.khz <= below.khz) return above.value;
      const int32_t v = below.value + (above.value - below.value) * (khz - below.khz) / (above.khz - below.khz);
      return std::clamp(v, 0, 255);
    }
    below = above;
  }
  return 255;
}

// Puts a point in its place, replacing a near neighbour, and restores order, ends and the changed
// mark. The khz and value are expected within the ranges the file reader allows.
void store_curve_point(PreselectorCurve& curve, int32_t khz, int32_t value) {
  CurvePoint* p = curve.points;
  const CurvePoint point{khz, value};
  const bool full = p[CURVE_POINTS - 1].khz >= 0;
  // In a full curve a value near the bottom becomes the new first point, and points at or below
  // its frequency go. The next branch mirrors this at the top.
  if (value <= 16 && full) {
    p[0] = point;
    for (int32_t i = 1; i < CURVE_POINTS; i++)
      if (p[i].khz <= khz) p[i].khz = -1;
  } else if (value > 239 && full) {
    p[CURVE_POINTS - 1] = point;
    for (int32_t i = 0; i < CURVE_POINTS - 1; i++)
      if (p[i].khz >= khz) p[i].khz = -1;
  } else {
    int32_t i = 0;
    for (; i < CURVE_POINTS; i++) {
      // Near means less than a sixteenth of the frequency away: at 6400 kHz a point from 6001 to
      // 6799 is replaced. The first unused slot also ends the search.
      if (p[i].khz < 0 || std::abs(p[i].khz - khz) < khz / 16) {
        p[i] = point;
        break;
      }
      if (p[i].khz > khz) {
        // Moves the higher points up one slot, from the top so that none is overwritten early; a
        // full curve loses its last point.
        for (int32_t k = CURVE_POINTS - 1; k > i; k--) p[k] = p[k - 1];
        p[i] = point;
        break;
      }
    }
    // Above all points of a full curve, the new one takes the place of the highest.
    if (i == CURVE_POINTS && khz > p[CURVE_POINTS - 1].khz) p[CURVE_POINTS - 1] = point;
  }
  close_curve_holes(curve);
  derive_curve_ends(curve);
  curve.changed = 1;
}

// The curves are emptied first, so after a missing or unreadable file they are empty and no
// preselector value is derived from them.
void read_preselector_file() {
  for (PreselectorCurve& c : preselector_curves) clear_curve(c);
  const char* name = PRESELECTOR_FILE;
  std::error_code error;
  if (!std::filesystem::exists(name, error)) {
    platform::console_print("Cannot find %s\n", name);
    return;
  }
  FILE* file = std::fopen(name, "rb");
  if (file == nullptr) {
    platform::console_print("Cannot open %s\n", name);
    return;
  }
  const auto size = std::filesystem::file_size(name, error);
  if (error) {
    platform::console_print("Cannot read %s\n", name);
    std::fclose(file);
    return;
  }
  // One byte more for the closing zero, without which strstr and strtol would run past the text.
  char* text = static_cast<char*>(std::malloc(size + 1));
  if (text == nullptr) {
    platform::console_print("Not enough memory for %s\n", name);
    std::fclose(file);
    return;
  }
  const size_t got = std::fread(text, 1, size, file);
  std::fclose(file);
  if (got != size) {
    platform::console_print("Cannot read %s\n", name);
    std::free(text);
    return;
  }
  text[size] = 0;
  // "In4" to "In7" select curves 0 to 3; other uses of "In" are skipped. A repeated heading
  // replaces the earlier block, as reading starts by clearing the curve.
  for (const char* at = text; (at = std::strstr(at, "In")) != nullptr;) {
    at += 2;
    if (*at >= '4' && *at <= '7') read_curve_points(preselector_curves[*at - '4'], at + 1);
  }
  std::free(text);
}

bool write_preselector_file() {
  FILE* file = std::fopen(PRESELECTOR_FILE, "w");
  if (file == nullptr) return false;
  for (int32_t a = 0; a < PRESELECTOR_CURVES; a++) {
    // The heading is one higher than the input number used in the code, matching the digits the
    // reader accepts.
    std::fprintf(file, "In%d\n", FIRST_CURVE_INPUT + a + 1);
    for (const CurvePoint& p : preselector_curves[a].points)
      if (p.khz >= 0) std::fprintf(file, "%d %d\n", p.khz, p.value);
    preselector_curves[a].changed = 0;
  }
  return std::fclose(file) == 0;
}

double elektor_readout_khz_locked() {
  return elektor.readout_khz != 0 ? elektor.readout_khz : fg_par.center_freq * 1000;
}

int set_elektor_input_locked(int32_t input) {
  if (input == elektor.sent_input || input == ELEKTOR_MUX_AUTOMATIC) return 0;
  // The input number is placed in bits 2 to 4: input 5 adds 20.
  const int rc = elektor_transaction(
      [&](BusBytes& bus) { bus.put(static_cast<uint8_t>((bus.lines & KEEP_ALL_BUT_INPUT) + 4 * input)); });
  if (rc == 0) elektor.input = elektor.sent_input = input;
  return rc;
}

// The value must be 0 to 255, since it is cut to one byte.
int send_elektor_preselector_locked(int32_t value) {
  if (value == elektor.sent_preselector) return 0;
  const int rc = elektor_transaction([&](BusBytes& bus) {
    bus.idle();
    bus.write_register(PRESELECTOR_ADDRESS, PRESELECTOR_REGISTER, {static_cast<uint8_t>(value)});
  });
  if (rc == 0) elektor.sent_preselector = value;
  return rc;
}

// Follows the input the board really has, so the input must be set first. An input without a
// curve, or an empty curve, sends nothing and counts as success.
int apply_elektor_preselector_locked() {
  const int32_t curve = elektor.input - FIRST_CURVE_INPUT;
  if (curve < 0 || curve >= PRESELECTOR_CURVES) return 0;
  const int32_t value = preselector_value(preselector_curves[curve], static_cast<int32_t>(elektor_readout_khz_locked()));
  return value < 0 ? 0 : send_elektor_preselector_locked(value);
}

int set_elektor_curve_value_locked(int32_t value) {
  const int32_t curve = elektor.input - FIRST_CURVE_INPUT;
  if (curve < 0 || curve >= PRESELECTOR_CURVES) return 0;
  value = std::clamp(value, 0, 255);
  // Stored before the transfer, so the curve keeps the point even if the board does not answer.
  store_curve_point(preselector_curves[curve], static_cast<int32_t>(std::floor(elektor_readout_khz_locked())), value);
  return send_elektor_preselector_locked(value);
}

// Sets band and step, then input and preselector, then the clock. A failure on the way returns
// before the clock is touched.
int program_elektor_locked(double mhz) {
  mhz = std::clamp(mhz, LOWEST_MHZ, HIGHEST_MHZ);
  const int32_t band = elektor_band_of(mhz);
  if (band != elektor.band) {
    elektor.band = band;
    fg_par.fq_inc = egr_par.freq_incr[band] * 0.001;
  }
  // The automatic choice goes by the readout frequency, not by the LO frequency passed in.
  const int32_t input =
      egr_par.mux_number == ELEKTOR_MUX_AUTOMATIC ? automatic_input(elektor_readout_khz_locked()) : egr_par.mux_number;
  if (set_elektor_input_locked(input) != 0 || apply_elektor_preselector_locked() != 0) return 1;
  const ElektorBand& b = elektor_bands[band];
  // Rounded to the nearest step of R * 250 Hz, which is 10 kHz at R = 40. For 14.2 MHz p is 1420,
  // which brings the LO to 14,200,000 Hz.
  const int32_t p = static_cast<int32_t>(std::trunc(mhz * 4000 / b.r + 0.5));
  // The registers hold p as 2 * (half + 4) plus an odd bit. Over the bands p runs from 260 to
  // 1600, so half is at most 796 and fits the ten bits available.
  const int32_t half = p / 2 - 4;
  const int32_t pump = p < 480 ? 1 : p < 640 ? 2 : p < 800 ? 3 : 4;
  // For p = 1420 half is 706, or 0x2C2, and pump is 4: the bytes are 0xD2, 0xC2 and, with p even
  // and selector 0, 0x30.
  const uint8_t pll[3] = {static_cast<uint8_t>(0xC0 | (pump << 2) | (half >> 8)), static_cast<uint8_t>(half & 0xFF),
                          static_cast<uint8_t>(((p % 2) << 7) | (b.selector == 1 ? 23 : 48))};
  const uint8_t trim = static_cast<uint8_t>(egr_par.xtal_fine[band]);
  const int rc = elektor_transaction([&](BusBytes& bus) {
    bus.idle();
    bus.write_register(CLOCK_ADDRESS, PLL_REGISTER, {pll[0], pll[1], pll[2]});
    bus.write_register(CLOCK_ADDRESS, DIVIDER_REGISTER, {static_cast<uint8_t>(b.divider)});
    bus.write_register(CLOCK_ADDRESS, TRIM_REGISTER, {trim});
  });
  // Kept only when written, so the LO shown is the one the board has.
  if (rc == 0) elektor.p = p;
  return rc;
}

// With the automatic input, changed curves stay in memory until a save with a fixed input. One
// write covers all four curves and clears their marks, hence the return after the first.
void save_elektor_files_locked() {
  write_hardware_window_file(egr_window);
  if (egr_par.mux_number == ELEKTOR_MUX_AUTOMATIC) return;
  for (const PreselectorCurve& c : preselector_curves)
    if (c.changed) {
      write_preselector_file();
      return;
    }
}

namespace {

// 1 after a failure; `programmed` when the board took a new setting.
int set_frequency_locked(bool& programmed) {
  if (!egr_par.window_active) return 0;
  fg_par.center_freq = std::clamp(fg_par.center_freq, LOWEST_MHZ, HIGHEST_MHZ);
  const double mhz = fg_par.center_freq;
  const int32_t band = elektor_band_of(mhz);
  fg_par.fq_inc = egr_par.freq_incr[band] * 0.001;
  // Compared with the last programmed frequency, not the last requested one, so steps below 1 kHz
  // add up until they reach it. Nothing is sent, but changed settings are still saved.
  if (std::fabs(mhz - elektor.sent_mhz) < 0.001 && egr_par.xtal_fine[band] == elektor.sent_trim) {
    save_elektor_files_locked();
    return 0;
  }
  if (program_elektor_locked(mhz) != 0) return 1;
  elektor.sent_mhz = mhz;
  elektor.sent_trim = egr_par.xtal_fine[band];
  programmed = true;
  save_elektor_files_locked();
  return 0;
}

}  // namespace

// Call without elektor_lock: it is taken here and released again before draw_egr_texts, which
// needs it.
int set_elektor_frequency() {
  fg_par.direction = 1;
  fft1_direction = 1;
  bool programmed = false;
  int rc;
  {
    std::lock_guard lock(elektor_lock);
    rc = set_frequency_locked(programmed);
  }
  // The window shows the LO the board now has.
  if (programmed) draw_egr_texts();
  return rc;
}

// The result is dropped; after a failure the next call tries again, as sent_attenuation is
// unchanged.
void set_elektor_gain() {
  std::lock_guard lock(elektor_lock);
  set_gain_locked();
}

// Follows the readout with the preselector alone; input and clock stay as programmed. Changes up
// to 1 Hz are ignored.
void update_elektor_window() {
  {
    std::lock_guard lock(elektor_lock);
    if (!egr_par.window_active || std::fabs(selected_freq_khz - elektor.readout_khz) <= 0.001) return;
    // Stored before the call below, which reads the frequency from here.
    elektor.readout_khz = selected_freq_khz;
    apply_elektor_preselector_locked();
  }
  draw_egr_texts();
}

void init_elektor() {
  if (load_libftdi() != 0) return;
  clear_screen();
  show_setup_line(2, 2, "%s", "Elektor selected. (Nothing to do)");
  wait_any_key(4);
}

std::string elektor_frequency_text(int64_t hz) {
  constexpr size_t LINE = 29;
  const std::string head = "Elektor Freq: ";
  std::string number = comma_grouped_hz(hz), unit = " Hz";
  // Heading and unit take 17 of the 29 characters, leaving 12 for the number. A longer one is
  // shown in kHz.
  if (head.size() + number.size() + unit.size() > LINE) {
    number = comma_grouped_hz(hz / 1000);
    unit = " kHz";
  }
  // Measured again since number and unit may have changed. Blanks go before the number, so it ends
  // at the right edge.
  const size_t used = head.size() + number.size() + unit.size();
  return head + std::string(used < LINE ? LINE - used : 0, ' ') + number + unit;
}

// At mode start: the settings, the board set for "Center freq" and the
// gain, then the window.
int init_egr_window() {
  {
    std::lock_guard lock(elektor_lock);
    // Marks the window as down, so drawing and set_frequency_locked do nothing until the set-up is
    // complete; after a failure below it stays that way.
    egr_par.window_active = 0;
    egr_window.list_index = -1;
    if (!read_hardware_window_file(egr_window)) {
      egr_par = EgrParRecord{};
      egr_par.xleft = 60 * text_width;
      egr_par.ytop = (screen_last_line - 4) * text_height;
      egr_par.mux_number = 1;
      for (int32_t band = 0; band < ELEKTOR_BANDS; band++) {
        egr_par.xtal_fine[band] = 127;
        egr_par.freq_incr[band] = 20;
      }
      write_hardware_window_file(egr_window);
    }
    // What a hand-edited file holds stays within what the board takes.
    egr_par.mux_number = std::clamp(egr_par.mux_number, 0, ELEKTOR_MUX_AUTOMATIC);
    for (int32_t band = 0; band < ELEKTOR_BANDS; band++) {
      egr_par.xtal_fine[band] = std::clamp(egr_par.xtal_fine[band], 0, 255);
      egr_par.freq_incr[band] = std::clamp(egr_par.freq_incr[band], 1, 1000);
    }
    // The values follow the member order of ElektorState, so a change there must be repeated here.
    elektor = ElektorState{0, -1, 0, -1, -1, -1, -1, -1, -1, 0, 10};
    // Must precede the programming, which uses the curves for the automatic input and the
    // preselector.
    read_preselector_file();
    fg_par.center_freq = std::clamp(fg_par.center_freq, LOWEST_MHZ, HIGHEST_MHZ);
    if (program_elektor_locked(fg_par.center_freq) != 0 || set_gain_locked() != 0) return 1;
    // Recorded here so that the first drawing, which calls set_elektor_frequency, does not program
    // the same setting again.
    elektor.sent_mhz = fg_par.center_freq;
    elektor.sent_trim = egr_par.xtal_fine[elektor.band];
    place_hardware_window(egr_window);
    egr_par.window_active = 1;
  }
  // Outside the lock, because the drawing takes it.
  if (rx_mode >= MODE_WCW && rx_mode <= MODE_QRSS) draw_hardware_window(egr_window);
  return 0;
}
