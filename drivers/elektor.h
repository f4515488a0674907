// The Elektor receiver board and its window egr. The board hangs on an FTDI
// chip in bit-bang mode: its eight lines carry a two-wire bus to the clock
// generator (the LO, four times the receive frequency) and the preselector,
// the aerial input number and two attenuators. Every change is one
// transaction: open, the bytes, close.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "drivers/hardware_window.h"

// The window file: 16 integers in key order. The trims and steps are
// indexed by band number in the order of their keys.
constexpr int32_t EGR_KEY_COUNT = 16;
constexpr int32_t ELEKTOR_BANDS = 6;
struct EgrParRecord {
  int32_t xleft, ytop;
  int32_t mux_number;  // aerial input 0..7, 8 automatic
  int32_t xtal_fine[ELEKTOR_BANDS];  // crystal trim 0..255
  int32_t freq_incr[ELEKTOR_BANDS];  // frequency step, kHz
  int32_t window_active;
};
static_assert(sizeof(EgrParRecord) == EGR_KEY_COUNT * sizeof(int32_t));
extern EgrParRecord egr_par;
extern const char* const egr_par_keys[EGR_KEY_COUNT];
extern HardwareWindow egr_window;

constexpr int32_t ELEKTOR_MUX_AUTOMATIC = 8;
// The aerial inputs 3..6 have a preselector curve each.
constexpr int32_t FIRST_CURVE_INPUT = 3;
constexpr int32_t PRESELECTOR_CURVES = 4;
constexpr int32_t CURVE_POINTS = 10;
constexpr const char* PRESELECTOR_FILE = "par_elektor_preselector";

// A point of a curve: kHz and control value 0..255; khz < 0 is no point.
struct CurvePoint {
  int32_t khz;
  int32_t value;
};
// The stored points come first, in rising frequency; the two ends (values
// 0 and 255) are derived from them.
struct PreselectorCurve {
  CurvePoint points[CURVE_POINTS];
  CurvePoint low_end, high_end;
  int32_t changed;  // to be written to the preselector file
};
extern PreselectorCurve preselector_curves[PRESELECTOR_CURVES];

// The clock generator's band for a frequency within 0.13..30 MHz.
struct ElektorBand {
  int32_t divider;
  int32_t selector;
  int32_t r;  // P = trunc(f x 4000 / R + 0.5)
};
int32_t elektor_band_of(double mhz);
extern const ElektorBand elektor_bands[ELEKTOR_BANDS];

// What the board was last set to (-1 before the first setting) and the
// window's state.
struct ElektorState {
  uint8_t shadow;  // the output lines
  int32_t band;
  int32_t p;
  int32_t input;  // current aerial input
  int32_t sent_input, sent_attenuation, sent_preselector, sent_trim;
  double sent_mhz;     // -1 none
  double readout_khz;  // the readout frequency the preselector follows
  int32_t status_colour;
};
extern ElektorState elektor;

// Ends of a curve from its points; nothing for a curve without points.
void derive_curve_ends(PreselectorCurve& curve);
// Control value of the curve at f kHz; -1 for a curve without points.
int32_t preselector_value(const PreselectorCurve& curve, int32_t khz);
// Stores (khz, value) in the curve as the window's preselector buttons do.
void store_curve_point(PreselectorCurve& curve, int32_t khz, int32_t value);
// The preselector file: every curve read (and its ends derived); a missing
// or unreadable file leaves the curves empty after a console message.
void read_preselector_file();
bool write_preselector_file();
// "Elektor Freq: ..." for the LO shown, 29 characters.
std::string elektor_frequency_text(int64_t hz);

// Pick routine of the Elektor window.
void egr_mouse_hit_test();

// At mode start with the Elektor board: its settings, frequency and gain,
// and its window; 1 when the board could not be set up.
int init_egr_window();
// The preselector follows the readout frequency; the window's texts too.
void update_elektor_window();

// Set-up dialogue of the radio.
void init_elektor();

// 0 when the board took the frequency, 1 after an FTDI failure.
int set_elektor_frequency();
void set_elektor_gain();

// The board's transactions and the state above are taken one caller at a
// time: the retuning thread, the window's mouse handling and the screen
// thread's readout all reach them. The routines named *_locked expect the
// caller to hold this lock; none of them draws.
extern std::mutex elektor_lock;
// The board set for f MHz (0.13..30): band, aerial input, preselector and
// clock generator; 1 after an FTDI failure.
int program_elektor_locked(double mhz);
// Aerial input 0..7 to the board (nothing for 8 or the input last sent).
int set_elektor_input_locked(int32_t input);
// The current input's curve value for the readout frequency to the board.
int apply_elektor_preselector_locked();
int send_elektor_preselector_locked(int32_t value);
// Stores the (readout, value) point in the current input's curve and
// sends the value.
int set_elektor_curve_value_locked(int32_t value);
// Writes the window file and, unless the input is automatic, the curves
// that changed.
void save_elektor_files_locked();
// The readout frequency in kHz, or "Center freq" when there is none.
double elektor_readout_khz_locked();
// The window's texts, when it is up.
void draw_egr_texts();
