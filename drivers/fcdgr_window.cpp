// Window fcdgr of the FunCube Dongle Pro+: the exchange state and the mode
// in the title, the three switches, the frequency sent, the frequency step
// and the crystal correction with its arrows.
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <string>

#include "drivers/funcube.h"
#include "drivers/hardware.h"
#include "drivers/library_loaders.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/mouse.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "graphs/graph_windows.h"

FcdgrParRecord fcdgr_par;
int32_t fcdgr_status_colour = 10;

namespace {

// Handed to the window file routines together with the address of the record's first field, so the
// order of the keys has to follow the fields of FcdgrParRecord.
const char* const fcdgr_par_keys[FCDGR_KEY_COUNT] = {
    "fcdgr_xleft",    "fcdgr_ytop",    "center_freq",   "freq_increment", "lna_on_off",    "mixer_gain_on_off",
    "rf_filter_val",  "if_filter_val", "ppb_correction", "if_gain",       "bias_t_on_off", "dummy_entry_to_end"};

constexpr double FCDGR_WIDTH_CELLS = 60;
constexpr double FCDGR_HEIGHT_CELLS = 4.8;
// The three switches must stay next to each other in this order: draw_fcdgr_contents addresses
// them as LNA_SWITCH + i.
enum FcdgrBox : int32_t {
  CORRECTION_UP = 4,
  CORRECTION_DOWN,
  LNA_SWITCH,
  MIXER_GAIN_SWITCH,
  BIAS_T_SWITCH,
  FCDGR_BOX_COUNT,
};
constexpr int32_t STATUS_CHARS = 29;
constexpr int32_t CORRECTION_LIMIT = 255000;

// Cells to whole pixels, the fraction dropped: 30.5 cells of 8 pixels are 244.
int32_t px(double cells) { return static_cast<int32_t>(cells * text_width); }
int32_t py(double cells) { return static_cast<int32_t>(cells * text_height); }

// The mode's short name in the title.
const char* title_mode_name() {
  // Indexed by rx_mode itself, so the order must follow the mode numbers from MODE_WCW to
  // MODE_QRSS.
  static const char* const names[] = {"WCW", "NCW", "HSMS", "SSB", "FM ", "AM ", "QRSS"};
  return rx_mode >= MODE_WCW && rx_mode <= MODE_QRSS ? names[rx_mode] : "";
}

const char* on_off(int32_t setting) { return setting != 0 ? "On" : "Off"; }

void write_cut(double column, double line, int32_t pixels_lower, size_t chars, const char* text) {
  // The cut keeps a padded text inside its field: the blanks wipe the rest of a longer old number,
  // and what is too much does not reach the arrows or the border.
  const std::string cut = std::string(text).substr(0, chars);
  write_text_px(fcdgr_window.rect.xleft + px(column), fcdgr_window.rect.ytop + py(line) + pixels_lower, cut.c_str());
}

void write_fcdgr_texts() {
  const HardwareWindow& w = fcdgr_window;
  char text[128];
  set_text_colour(14);
  std::snprintf(text, sizeof text, "FunCubeDongle Pro+  %4s         TAMREL  %s mode", fcd_state_name(fcd_exchange_result),
                title_mode_name());
  write_hardware_window_text(w, 1.5, 0.35, text);
  set_text_colour(7);
  std::snprintf(text, sizeof text, "PPB correction : %d ", fcdgr_par.ppb_correction);
  // 26 characters from column 31 end at column 57, just short of the down arrow at 57.2. The label
  // takes 17 of them, which puts the number at column 48, where the entry field opens.
  write_cut(31, 3.5, 1, 26, text);
  std::snprintf(text, sizeof text, "VFO incr (Khz) : %d        ", fcdgr_par.freq_increment);
  write_cut(31, 2.5, 0, 25, text);
  set_text_colour(11);
  const struct {
    const char* format;
    int32_t setting;
  } switches[] = {{"Low Noise Amp: %3s", fcdgr_par.lna_on_off},
                  {"Mixer Gain   : %3s", fcdgr_par.mixer_gain_on_off},
                  {"Bias T       : %3s", fcdgr_par.bias_t_on_off}};
  for (int32_t i = 0; i < 3; i++) {
    char line[40];
    std::snprintf(line, sizeof line, switches[i].format, on_off(switches[i].setting));
    // Padded to 29 characters, the line runs from column 1.5 to the divider at 30.5 and wipes the
    // previous text.
    std::snprintf(text, sizeof text, "%-*s", STATUS_CHARS, line);
    write_hardware_window_text(w, 1.5, 1.5 + i, text);
  }
  const std::string frequency = hardware_window_frequency_text("FCDPP Freq: ", fcdgr_par.center_freq, STATUS_CHARS);
  if (frequency.size() > STATUS_CHARS) {
    tmverr(3413400);
    return;
  }
  set_text_colour(fcdgr_status_colour);
  write_hardware_window_text(w, 31, 1.5, frequency.c_str());
  set_text_colour(7);
  // Drawing the texts also saves the settings, which is why the handlers that change them have no
  // write of their own.
  write_hardware_window_file(fcdgr_window);
}

void draw_fcdgr_contents() {
  HardwareWindow& w = fcdgr_window;
  const WindowRect& r = w.rect;
  const int32_t arrow_y = r.ybottom - text_height / 2 - 3;
  make_hardware_arrow(w, CORRECTION_UP, ARROW_UP, r.xleft + px(58.7), arrow_y);
  make_hardware_arrow(w, CORRECTION_DOWN, ARROW_DOWN, r.xleft + px(57.2), arrow_y);
  const int32_t divider = r.ytop + py(1.3);
  draw_line(r.xleft + px(30.5), divider, r.xleft + px(30.5), r.ybottom, 7);
  draw_line(r.xleft, divider, r.xright, divider, 7);
  for (int32_t i = 0; i < 3; i++)
    w.boxes[LNA_SWITCH + i] = ButtonBox{r.xleft + px(16), r.xleft + px(20), r.ytop + py(1.5 + i), r.ytop + py(2.4 + i)};
  // Comes before the texts, which show the exchange state and the status colour. Every full redraw
  // of the window therefore sends the frequency again.
  set_fcdpp_frequency();
  write_fcdgr_texts();
}

// Steps of 100 ppb that keep the correction within its limits.
void change_correction(int32_t step) {
  const int32_t c = fcdgr_par.ppb_correction;
  // The test looks at the value before the step: 254999 still goes up to 255099, while 255000
  // stays. The same holds downwards with the signs reversed.
  if (step > 0 ? c > CORRECTION_LIMIT - 1 : c < 1 - CORRECTION_LIMIT) return;
  fcdgr_par.ppb_correction = c + step;
  set_fcdpp_frequency();
}

void fcdgr_button_handler() {
  // Empty while there is no released button to act on.
  const std::optional<int32_t> box = released_hardware_button(fcdgr_window, LockedBorders::DRAG);
  if (!box) return;
  switch (*box) {
    case CORRECTION_UP: change_correction(100); break;
    case CORRECTION_DOWN: change_correction(-100); break;
    case LNA_SWITCH: new_fcd_lna_on_off(); break;
    case MIXER_GAIN_SWITCH: new_fcd_mixer_gain(); break;
    case BIAS_T_SWITCH: new_fcd_biasT(); break;
    default: tmverr(211053); return;
  }
  // The full redraw shows the new setting and, through the texts, stores it.
  draw_hardware_window(fcdgr_window);
}

void freq_increment_entered() {
  // Out-of-range entries are moved to the nearest limit, so 0 becomes 1 kHz.
  fcdgr_par.freq_increment = std::clamp(entry_field_int, 1, 100000);
  // fg_par keeps its step in MHz: 100 kHz becomes 0.1.
  fg_par.fq_inc = fcdgr_par.freq_increment * 0.001;
  draw_fcdgr_texts();
}

void correction_entered() {
  const int32_t v = entry_field_int;
  // Unlike the frequency step, a correction out of range is dropped and the old one stays.
  if (v < -CORRECTION_LIMIT || v > CORRECTION_LIMIT) return;
  fcdgr_par.ppb_correction = v;
  draw_fcdgr_texts();
  // The correction takes effect only when the frequency is sent again.
  set_fcdpp_frequency();
}

void set_fcdgr_defaults() {
  // Clears the whole record first, so the correction, the gain and the bias T start at 0.
  fcdgr_par = FcdgrParRecord{};
  fcdgr_par.xleft = 60 * text_width;
  fcdgr_par.ytop = (screen_last_line - 4) * text_height;
  // In Hz, so the default is 1 MHz.
  fcdgr_par.center_freq = 1000000;
  fcdgr_par.freq_increment = 100;
  fcdgr_par.lna_on_off = 1;
  fcdgr_par.mixer_gain_on_off = 1;
}

// What the window's entries and arrows can leave in the file.
bool settings_in_range() {
  // The extra 99 accepts a correction that the last arrow step carried past the limit, such as
  // 255099; without it such a file would be replaced by the defaults.
  return fcdgr_par.freq_increment >= 1 && fcdgr_par.freq_increment <= 100000 &&
         std::abs(fcdgr_par.ppb_correction) <= CORRECTION_LIMIT + 99;
}

// A setting read from the dongle replaces its low byte.
void read_setting(int32_t command, int32_t& setting) {
  char value;
  // Only the low byte changes: 0x1234 with a reading of 0x05 gives 0x1205. The cast keeps a
  // reading of 0xF0 from being sign-extended over the upper bytes. A failed read leaves the file's
  // value.
  if (read_value_from_fcd(command, &value) == FCD_RUNNING) setting = (setting & ~0xFF) | static_cast<uint8_t>(value);
}

}  // namespace

HardwareWindow fcdgr_window = {"fcdgr", WINDOW_FCDGR, FCDGR_WIDTH_CELLS, FCDGR_HEIGHT_CELLS, fcdgr_par_keys,
                               FCDGR_KEY_COUNT, &fcdgr_par.xleft, draw_fcdgr_contents, {}, {}, -1};

void draw_fcdgr_texts() {
  // Does nothing while the window is closed, so callers need no test of their own.
  if (fcdgr_par.window_active) draw_with_screen_paused(write_fcdgr_texts);
}

void init_fcdgr_window() {
  // A file that is missing or holds values out of range is replaced as a whole, not repaired key
  // by key.
  if (!read_hardware_window_file(fcdgr_window) || !settings_in_range()) {
    set_fcdgr_defaults();
    write_hardware_window_file(fcdgr_window);
  }
  // The flag the file kept belongs to the run that wrote it.
  fcdgr_par.window_active = 0;
  // Has to come before the four reads below, which talk to the dongle.
  load_hidapi();
  read_setting(FCD_READ_LNA, fcdgr_par.lna_on_off);
  read_setting(FCD_READ_MIXER_GAIN, fcdgr_par.mixer_gain_on_off);
  read_setting(FCD_READ_BIAS_T, fcdgr_par.bias_t_on_off);
  read_setting(FCD_READ_IF_GAIN, fcdgr_par.if_gain);
  fg_par.gain = fcdgr_par.if_gain;
  fcdgr_status_colour = 10;
  place_hardware_window(fcdgr_window);
  fg_par.center_freq = fcdgr_par.center_freq * 1e-6;
  fg_par.fq_inc = fcdgr_par.freq_increment * 0.001;
  // Modes without this window end here, but gain, frequency and step have already been taken over
  // for them.
  if (rx_mode < MODE_WCW || rx_mode > MODE_QRSS) return;
  fcdgr_window.list_index = -1;
  // Set before the drawing, since draw_fcdgr_texts tests it.
  fcdgr_par.window_active = 1;
  draw_hardware_window(fcdgr_window);
  // The window's frequency replaces the one the wide graph was laid out for.
  set_rx_hardware_frequency();
}

void close_fcdgr_window() { fcdgr_par.window_active = 0; }

void fcdgr_mouse_hit_test() {
  const HardwareWindow& w = fcdgr_window;
  const int32_t box = hardware_window_box(w);
  if (box >= 0 && box < FCDGR_BOX_COUNT) {
    save_mouse_rect(w.rect);
    // The handler number is the box index plus one; 1 is used below for a press outside the boxes.
    install_mouse_handler(fcdgr_button_handler, box + 1);
    return;
  }
  install_mouse_handler(release_mouse, 1);
  const int32_t x = mouse_cursor_x - w.rect.xleft;
  const int32_t y = mouse_cursor_y - w.rect.ytop;
  // Only the number column, 48 to 53, of the two lower rows opens an entry; the frequency row
  // above 2.5 can't be edited here.
  if (x <= 48 * text_width || x >= 53 * text_width || y < py(2.5)) return;
  if (y < py(3.5)) {
    open_entry_field(ENTRY_INTEGER, w.rect.xleft + px(48), w.rect.ytop + py(2.4) + 2, 6, freq_increment_entered);
  } else {
    open_entry_field(ENTRY_INTEGER, w.rect.xleft + px(48), w.rect.ytop + py(3.6), 6, correction_entered);
  }
}
