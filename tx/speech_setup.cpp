// The speech-processor set-up screen: the whole speech processor runs on
// its own while the user adjusts the settings in five states, with level
// meters and live spectra or time functions; every change restarts the
// processing with the new values.

#include "tx/speech_setup.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "drivers/hardware.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/sound_streams.h"
#include "tx/speech.h"
#include "tx/tx_buffers.h"
#include "tx/tx_menu.h"
#include "tx/tx_output.h"
#include "tx/tx_setup_screens.h"
#include "tx/tx_timing.h"

// Each pass of the loop in setup_speech_processor starts the processing chain, draws the fixed
// parts of the screen, processes blocks until a key ends the run, releases the chain and then
// applies the key. Settings, screen state and display number therefore change only while nothing
// runs, and buffers sized from them need no resizing in flight. During a run, a block's figures go
// through a 32-block history to the meters, while the chosen curve is read straight from the
// processing stages' rings. Curves and bars are updated in place, so the last drawn positions are
// kept to erase or extend them.
int32_t spproc_screen_state;
char spproc_display = '1';
// Factor on power in spectra and on amplitude in time functions. The arrow keys change it during a
// run without a restart.
float spproc_display_scale = 0.3f;

namespace {

constexpr int32_t HISTORY = 32;
constexpr uint8_t ROW_COLOURS[3] = {15, 14, 11};

// Y positions of the curves as last drawn, three rows of spproc_curve_size values. Allocated by
// start_speech_chain and freed by release_speech_chain, so the drawing functions may be used only
// between the two.
uint16_t* spproc_curves;
int32_t spproc_curve_size;
// Points of the curve each row shows, and its pixels per point.
int32_t curve_points[3];
// Needed to retrace an old spectrum with the x positions it was drawn with. Time functions use one
// pixel per point and leave it alone; the two kinds don't meet in a row because a change of
// display restarts the chain, which zeroes curve_points.
float curve_step[3];
double spproc_last_draw;

// The curves use the bottom 21 text lines; text and meters have to stay above them.
int32_t area_height() { return 21 * text_height; }

// The meters' last 32 blocks.
struct MeterHistory {
  // Slots not yet filled after a restart hold zero, except agc_gain, which starts at 1.
  float mic_peak[HISTORY], agc_gain[HISTORY], crest_before[HISTORY], crest_after[HISTORY];
  float peak[HISTORY], alc_peak[HISTORY], alc_mean[HISTORY], out_peak[HISTORY], out_mean[HISTORY];
  // Slot the next block goes to; it wraps from 31 to 0.
  int32_t at;
  // The bars as last drawn, -1 none.
  int32_t bars[5];
};
MeterHistory meters;

float largest(const float (&v)[HISTORY]) { return *std::max_element(v, v + HISTORY); }
float smallest(const float (&v)[HISTORY]) { return *std::min_element(v, v + HISTORY); }
// Divides by 32 even while the history is filling: after 8 blocks of a constant value the result
// is a quarter of that value.
float mean(const float (&v)[HISTORY]) {
  float s = 0;
  for (float x : v) s += x;
  return s / HISTORY;
}

// One line of the display list in up to two colours; a null `more` leaves out the second part.
struct Legend {
  const char* text;
  int32_t colour;
  const char* more;
  int32_t more_colour;
};

// A skipped display takes up no screen line either, so the AGC state's list begins with display 5
// at the top.
struct StateText {
  const char* name;
  int32_t key;
  std::vector<const char*> help;
  std::vector<Legend> displays;  // from display '1', empty texts skipped
};

const Legend MUTED_AGC = {"5=F muted", 10, "time func AGC.", 12};
const Legend CLIPPED = {"6=T,F muted", 15, "AGC clipped.", 12};

// The index is the value of spproc_screen_state. The entries, the switch in draw_state_help, the
// bar lines and draw_display all depend on this order, and the length of a display list has to
// agree with highest_spproc_display.
const StateText STATES[5] = {
    {"Soundcard",
     'M',
     {"Verify AF clip level. (Some device drivers give too few bits)",
      "Use mixer program to set volume for the AF to never reach", "its maximum during normal operation.",
      "Press 'L' or 'H' to change cut-off frequencies,'F','B' or 'T'",
      "for slope, bass or treble to change frequency response."},
     {{"1=Mic raw time funct.", 15, nullptr, 0},
      {"2=Mic raw spectrum.", 12, nullptr, 0},
      {"3=Mic filtered spectrum.", 10, nullptr, 0},
      {"4=Mic filtered wide.", 14, nullptr, 0},
      {"5=Filter.", 11, nullptr, 0}}},
    {"Mute",
     'Q',
     {"Press 'F' to set frequency domain threshold or", "Press 'T' to set time domain threshold for signal",
      "to become muted when only background noise is present."},
     {{"1=F muted", 14, "time func.", 12},
      {"2=F muted spectrum.", 11, nullptr, 0},
      {"3=Mic filtered spectrum.", 10, nullptr, 0},
      {"4=Mic filtered wide.", 14, nullptr, 0},
      MUTED_AGC,
      CLIPPED}},
    {"AGC",
     'A',
     {"Press 'V' to set mic volume for suitable AGC action", "or 'T' to set decay time constant"},
     {{nullptr, 0, nullptr, 0},
      {nullptr, 0, nullptr, 0},
      {nullptr, 0, nullptr, 0},
      {nullptr, 0, nullptr, 0},
      {"5=F muted", 10, "time funct AGC.", 12},
      CLIPPED}},
    {"RF clip",
     'C',
     {"Press 'B' to set RF1 gain for desired clip level.", "Bar range is 0 to 30 dB"},
     {{"1=Clipped spectrum wide.", 10, nullptr, 0},
      {"2=Clipped spectrum narrow.", 11, nullptr, 0},
      {"3=Filtered clipped spectrum wide.", 13, nullptr, 0},
      {"4=Filtered clipped spectrum narrow.", 14, nullptr, 0},
      {"5=F muted", 10, "time funct AGC.", 12},
      CLIPPED}},
    {"ALC",
     'P',
     {},
     {{"1=Filtered time funct", 15, "before ALC.", 12},
      {"2=Filtered time funct", 14, "with ALC.", 11},
      {"3=ALC factor", 10, nullptr, 0},
      {"4=Spectrum after ALC.", 13, nullptr, 0},
      {"5=Re-sampled", 13, "time funct.", 10},
      {"6=Tx out. Resampled spectrum.", 15, nullptr, 0},
      {"7=Tx out", 12, "time funct.", 10}}},
};

// The entries of a state's keys at line 20.
struct Entry {
  // Both must match, since a key can mean different things: 'T' is treble in state 0 and a time
  // constant in state 2.
  int32_t state, key;
  const char* prompt;
  bool real;
  // Limits on the number as typed, before the factor is applied.
  double min, max;
  int32_t SsbProc::*field;
  // Used for real entries only. A typed time constant of 0.5 with factor 100 is stored as 50,
  // which the help text multiplies by 0.01 to show 0.50 again.
  double factor;
};

// Built anew at each call because some limits follow the current sound card speeds. The keys must
// stay clear of 'S', 'R', '+' and '-', which speech_setup_key takes first, and of 'X', which ends
// the screen.
std::vector<Entry> entries() {
  const double da = ui.tx_da_speed / 2;
  return {
      {0, 'B', "Bass:", false, -50, 50, &SsbProc::bass, 1},
      {0, 'F', "Slope:", false, -50, 50, &SsbProc::slope, 1},
      {0, 'H', "High:", false, 1000, ui.tx_ad_speed / 2.0, &SsbProc::highest_freq, 1},
      {0, 'L', "Low:", false, 1, 3000, &SsbProc::lowest_freq, 1},
      {0, 'T', "Treble:", false, -50, 50, &SsbProc::treble, 1},
      {1, 'F', "Freq domain:", false, 0, 120, &SsbProc::mic_f_threshold, 1},
      {1, 'T', "Time domain:", false, 0, 120, &SsbProc::mic_t_threshold, 1},
      {2, 'V', "Volume:", false, 0, 120, &SsbProc::mic_gain, 1},
      {2, 'T', "Time constant:", true, 0, 1000, &SsbProc::mic_agc_time, 100},
      {3, 'B', "Clipper gain:", false, -50, 120, &SsbProc::rf1_gain, 1},
      {4, 'T', "ALC time constant:", true, 0, 1000, &SsbProc::alc_time, 10},
      {4, 'U', "FFT time span:", false, 5, 100, &SsbProc::block_time, 1},
      {4, 'D', "Output delay margin:", false, 1, 50, &SsbProc::delay_margin, 1},
      {4, 'E', "Frequency shift:", false, -da, da, &SsbProc::freq_shift, 1},
  };
}

// Puts colour 7 back afterwards, as the plain text written next counts on it.
void write_coloured(int32_t column, int32_t line, int32_t colour, const char* text) {
  set_text_colour(colour);
  write_text(column, line, text);
  set_text_colour(7);
}

// Bars start at text column 16 and are 256 pixels wide, so the figures begin two columns after the
// bar's end. With 8-pixel characters the columns are 50, 60, 70 and 80.
int32_t meter_column(int32_t k) { return 256 / text_width + 18 + 10 * k; }

void draw_state_help() {
  const SsbProc& p = ssbproc;
  const StateText& s = STATES[spproc_screen_state];
  // The line count carries on past the help texts, so the current values land directly below them
  // however many there are.
  int32_t line = 0;
  for (const char* h : s.help) write_text(0, line++, h);
  switch (spproc_screen_state) {
    case 0:
      write_textf(0, line, "Low %.0fHz  High %.0fHz  Slope %ddB/kHz  Bass %ddB  Treble %ddB", mic_band_lo * bin_hz,
                  mic_band_hi * bin_hz, p.slope, p.bass, p.treble);
      break;
    case 1: write_textf(0, line, "Thresholds:  F=%d dB   T=%d dB", p.mic_f_threshold, p.mic_t_threshold); break;
    case 2: write_textf(0, line, "Vol=%d dB   T=%.2f sek", p.mic_gain, p.mic_agc_time * 0.01); break;
    case 3: write_textf(0, line, "RF1 gain=%d dB", p.rf1_gain); break;
    // The ALC state has no help texts; its four lines join prompt and value and start at the top.
    default:
      write_textf(0, 0, "Press 'T' to change ALC time constant. Current: %.1f ms.", p.alc_time * 0.1);
      write_textf(0, 1, "Press 'U' to change FFT time span. Current: %d ms.", p.block_time);
      write_textf(0, 2, "Press 'D' to change output delay margin. Current: %d ms.", p.delay_margin);
      write_textf(0, 3, "Press 'E' to change frequency shift. Current: %d Hz.", p.freq_shift);
      break;
  }
  line = 0;
  for (const Legend& l : s.displays) {
    if (!l.text) continue;
    write_coloured(70, line, l.colour, l.text);
    if (l.more) write_coloured(71 + static_cast<int32_t>(std::strlen(l.text)), line, l.more_colour, l.more);
    line++;
  }
}

}  // namespace

// Must come after start_speech_chain, since the block times in the bottom line are those of the
// running set-up, and before the first meters, which paint over the empty bars made here.
void draw_speech_screen() {
  clear_screen();
  write_textf(40, screen_last_line, "FFT:%.1f ms  ADC:%.1f ms  DAC:%.1f ms ph %d", 1000.0 * mic_hop / ui.tx_ad_speed,
              1000.0 * snd[TXAD].block_frames / ui.tx_ad_speed, 1000.0 * snd[TXDA].block_frames / ui.tx_da_speed,
              shift_odd);
  select_tx_proc_file();
  set_text_colour(14);
  write_textf(0, 7, "Press 'S' to save %s, 'R' to read.  '+' or '-' to change file no.", tx_proc_file_name.c_str());
  write_text(0, 8, "Arrow up/down to change spectrum scale.  F3 to toggle output");
  set_text_colour(7);
  draw_tx_output_on_off(61, 8);
  for (int32_t s = 0; s < 5; s++) {
    const int32_t line = 10 + 2 * s;
    write_textf(0, line, "'%c' =", STATES[s].key);
    write_coloured(6, line, s == spproc_screen_state ? 15 : 7, STATES[s].name);
    // Equal negative values paint the whole bar in the background colour.
    draw_level_bar(16, line, -1, -1);
  }
  const int32_t c = meter_column(0);
  write_text(c, 9, "level");
  write_text(c, 11, "muted");
  write_text(c, 13, "agc act");
  write_text(c + 10, 13, "crest");
  write_text(c + 20, 13, "peak");
  write_text(c, 15, "clip act");
  write_text(c + 10, 15, "crest");
  write_text(c + 20, 15, "re-peak");
  write_text(c + 30, 15, "crest");
  write_text(c, 17, "crest");
  write_text(c + 10, 17, "peak");
  draw_state_help();
  // Matches the empty bars just painted, so that the first set_bar fills from the left edge.
  std::fill(std::begin(meters.bars), std::end(meters.bars), 0);
}

namespace {

// For powers and power ratios. The argument must be above zero, which callers ensure with a floor
// or a test.
double db10(double v) { return 10 * std::log10(v); }

// Writes a meter figure; colour 15 when the chosen display shows it.
void write_meter(int32_t k, int32_t line, bool marked, const char* format, double value) {
  set_text_colour(marked ? 15 : 7);
  write_textf(meter_column(k), line, format, value);
  set_text_colour(7);
}

void write_meter_text(int32_t k, int32_t line, bool marked, const char* text) {
  write_coloured(meter_column(k), line, marked ? 15 : 7, text);
}

// Remembers the clamped value, so the next call paints only the difference between the two.
void set_bar(int32_t index, int32_t line, double value) {
  const int32_t v = static_cast<int32_t>(std::clamp(value, 0.0, 256.0));
  draw_level_bar(16, line, meters.bars[index], v);
  meters.bars[index] = v;
}

// Stores the block's figures in the history first, then writes the five meter lines. Most texts
// use the history's extremes or means and are steadier than the bars, several of which follow the
// newest block.
void show_meters(const SpeechBlockFigures& f) {
  MeterHistory& m = meters;
  const int32_t i = m.at;
  const bool wide = txad_format >= 2;
  const float peak_now = mic_peak;
  // 32-bit samples are brought to the 16-bit scale, so 32768 is full scale for both formats.
  m.mic_peak[i] = wide ? peak_now / 65536 : peak_now;
  m.agc_gain[i] = mic_agc_gain;
  m.crest_before[i] = f.crest_before;
  m.crest_after[i] = f.crest_after;
  // The limit of 1000 is 30 dB, the full length of the clipper bar.
  m.peak[i] = std::min(f.peak, 1000.0f);
  m.alc_peak[i] = f.alc_peak;
  // The sum becomes a mean over alc_fftsize / 2 values per ALC block. A microphone block that
  // completed no ALC block counts as zero, which avoids a division by zero.
  m.alc_mean[i] = f.alc_blocks ? f.alc_sum / (f.alc_blocks * alc_fftsize / 2.0f) : 0;
  m.out_peak[i] = f.out_peak;
  m.out_mean[i] = f.out_blocks ? f.out_sum / (f.out_blocks * alc_fftsize / 2.0f) : 0;
  m.at = (i + 1) % HISTORY;
  // Lets the held peak fall by 5 percent per block, to about half after 14 blocks, unless a new
  // peak raises it.
  mic_peak = peak_now * 0.95f;
  const bool on = spproc_display_on, state4 = spproc_screen_state == 4;
  const char d = spproc_display;
  // Line 10: the microphone's peak.
  write_meter(0, 10, false, "%.1fdB  ", 20 * std::log10(std::max(largest(m.mic_peak), 1e-3f) / 32768));
  // Full scale 32768 / 128 gives the bar's 256 pixels.
  set_bar(0, 10, m.mic_peak[i] / 128);
  // Line 12: the muted share of the last blocks.
  int32_t muted = 0;
  for (int32_t k = 0; k < HISTORY; k++) muted += mic_block_muted[k] != 0;
  write_meter(0, 12, false, "%.2f%% ", 100.0 * muted / HISTORY);
  // Share of the band's bins that survived in this block; both band ends are included, hence the +
  // 1.
  set_bar(1, 12, 256.0 * f.surviving / (mic_band_hi - mic_band_lo + 1));
  // Line 14: AGC.
  const float gain = std::max(smallest(m.agc_gain), 1e-6f);
  write_meter(0, 14, false, "%.1fdB  ", -20 * std::log10(gain));
  // A gain of 0.1 is 20 dB of reduction and fills the bar.
  set_bar(2, 14, -256 * std::log10(gain));
  // The crest means are shown only in runs that have spproc_display_on set; the others get dashes.
  if (on)
    write_meter(1, 14, d == '5', "%.1fdB  ", db10(std::max(mean(m.crest_before), 1e-9f)));
  else
    write_meter_text(1, 14, false, "------   ");
  if (m.peak[i] > 1e-9f)
    write_meter(2, 14, false, "%.1fdB  ", db10(m.peak[i]));
  else
    write_meter_text(2, 14, false, "         ");
  // Line 16: the clipper and the ALC transform.
  const float peak = largest(m.peak);
  write_meter(0, 16, false, "%.1fdB  ", peak > 1 ? db10(peak) : 0.0);
  // 85.333 * log10(1000) = 256, so 30 dB of clipping fills the bar and a peak of 1 or less leaves
  // it empty.
  set_bar(3, 16, peak > 1 ? 85.333 * std::log10(peak) : 0);
  if (on) {
    const float c = mean(m.crest_after);
    // 99 is written when the mean is practically zero or not below the peak, where it makes no
    // usable crest figure.
    write_meter(1, 16, d == '6', "%.1fdB  ", c <= 1e-9f || c >= peak ? 99.0 : db10(c));
  } else {
    write_meter_text(1, 16, false, "------   ");
  }
  const float re_peak = largest(m.alc_peak), alc_mean = mean(m.alc_mean);
  if (re_peak > 0) write_meter(2, 16, false, "%.1fdB  ", db10(re_peak));
  if (re_peak > 0 && alc_mean > 0)
    write_meter(3, 16, d == '1', "%.1fdB  ", db10(re_peak / alc_mean));
  else
    write_meter_text(3, 16, d == '1', "         ");
  // Line 18: after the ALC.
  const float out_peak = largest(m.out_peak), out_mean = mean(m.out_mean);
  if (out_peak > 0 && out_mean > 0)
    write_meter(0, 18, state4 && d == '4', "%.1fdB  ", db10(out_peak / out_mean));
  else
    write_meter_text(0, 18, state4 && d == '4', "         ");
  // Fills at a re-peak of 5 dB: log10(3.16) is 0.5, doubled 1. Values of 1 or below give an empty
  // bar.
  set_bar(4, 18, re_peak > 1 ? 256 * std::min(1.0, 2.0 * std::log10(re_peak)) : 0);
  if (out_peak > 0) write_meter(1, 18, false, "%.1fdB  ", db10(out_peak));
}

// A time function of `count` values (every `stride`-th float from `v`,
// positions reduced by `mask`) around the middle of the display area.
void draw_time_function(const float* v, int32_t at, int32_t mask, int32_t stride, int32_t count, int32_t row) {
  const int32_t h = area_height(), middle = screen_height - 1 - h / 2;
  const int32_t n = std::min(count, screen_width - 1);
  uint16_t* old = spproc_curves + row * spproc_curve_size;
  // At the start scale of 0.3 the product with 3.333 is 1, so a value of 1.0 reaches the edge of
  // the area.
  const float scale = spproc_display_scale * 3.3333333333333335f * h / 2;
  for (int32_t x = 0; x < n; x++) {
    // Erases the old point before its position is overwritten. This limit also keeps the first
    // drawing after a restart from erasing anything.
    if (x < curve_points[row]) set_pixel(x, old[x], 0);
    const float y = middle - scale * v[(at + x * stride) & mask];
    const float top = static_cast<float>(screen_height - h), bottom = screen_height - 1.0f;
    // Clamping comes before the conversion, because a position outside the range of uint16_t could
    // not be stored.
    old[x] = static_cast<uint16_t>(std::clamp(y, top, bottom));
    set_pixel(x, old[x], ROW_COLOURS[row]);
  }
  curve_points[row] = n;
}

// The chosen display from the stages' arrays; a display copy of the
// clipper block keeps what display 5 shows before the RF1 gain.
void draw_display(std::vector<float>& shown, const std::vector<float>& clip_copy) {
  const int32_t state = spproc_screen_state, d = spproc_display - '0';
  const int32_t mic_mask = mic_ring_mask(), alc_mask = alc_ring_mask();
  // Steps back one block from the write position. Ring positions count floats, two per bin, and
  // the mask wraps a negative result to the ring's end.
  const int32_t last_mic = (mic_fft_wr - 2 * mic_fftsize) & mic_mask;
  const int32_t last_clip = (clip_wr - mic_fftsize) & mic_mask;
  const int32_t last_alc = (alc_fft_wr - 2 * alc_fftsize) & alc_mask;
  if (state == 0 && d == 1) {
    // Only the samples waiting for TxAD: the rest of the ring is the
    // device's to fill.
    const int32_t channels = std::max(ui.tx_ad_channels, 1), mask = mic_raw_size - 1, rd = mic_raw_rd;
    // Counted in frames of all channels and limited to the screen width. It can be zero, so the
    // vector below is given at least one element.
    const int32_t count = std::min(screen_width, ((mic_raw_wr.load() - rd) & mask) / channels);
    std::vector<float> raw(std::max(count, 1));
    for (int32_t x = 0; x < count; x++) {
      const int32_t k = (rd + x * channels) & mask;
      // Both sample formats end up within -1 to 1, as draw_time_function expects.
      raw[x] = txad_format >= 2 ? static_cast<const int32_t*>(mic_raw)[k] / 2147483648.0f
                                : static_cast<const int16_t*>(mic_raw)[k] / 32768.0f;
    }
    draw_time_function(raw.data(), 0, -1, 1, count, 0);
  } else if (state == 0 && d == 2) {
    std::vector<float> bins(2 * micsize);
    // The two parts of bin b lie mirrored in the transform buffer, at b and 2 * micsize - b. They
    // are paired here because draw_spectrum_curve sums the squares of neighbouring floats; bin 0
    // has no partner and stays zero.
    for (int32_t b = 1; b < micsize; b++) {
      bins[2 * b] = mic_fft_buf[2 * micsize - b];
      bins[2 * b + 1] = mic_fft_buf[b];
    }
    draw_spectrum_curve(bins.data(), 0, 0, micsize);
  } else if (state <= 1 && d <= 3) {
    // State 0 arrives here only with display 3, as 1 and 2 were taken above. The band is split
    // across the ends of the transform and has to be joined first.
    copy_for_display(mic_fft_ring + last_mic, shown.data());
    draw_spectrum_curve(shown.data(), mic_f_level, 0, mic_show_size);
  } else if (state <= 1 && d == 4) {
    draw_spectrum_curve(mic_fft_ring + last_mic, mic_f_level, 0, mic_fftsize);
  } else if (state == 0 && d == 5) {
    std::vector<float> filter(2 * (mic_band_hi - mic_band_lo + 1));
    // The filter value goes in the first float of the pair and the second stays zero, so the curve
    // shows its square.
    for (int32_t b = mic_band_lo; b <= mic_band_hi; b++) filter[2 * (b - mic_band_lo)] = mic_filter[b];
    draw_spectrum_curve(filter.data(), 0, 0, mic_band_hi - mic_band_lo + 1);
  } else if (state >= 1 && state <= 3 && d == 5) {
    draw_time_function(clip_copy.data(), 0, mic_fftsize - 1, 2, mic_fftsize / 2, 0);
  } else if (state >= 1 && state <= 3 && d == 6) {
    draw_time_function(clip_ring, last_clip, mic_mask, 2, mic_fftsize / 2, 0);
  } else if (state == 3) {
    // Wide: the whole transform; narrow: the band only.
    const int32_t count = d % 2 ? alc_fftsize : std::min(alc_fftsize, mic_show_size * alc_ratio);
    draw_spectrum_curve(alc_fft_ring + last_alc, 0, 0, count);
  } else if (state == 4 && d <= 2) {
    const int32_t at = d == 1 ? alc_time_wr : alc_apply_pos;
    draw_time_function(alc_ring, (at - alc_fftsize) & alc_mask, alc_mask, 2, alc_fftsize / 2, d - 1);
  } else if (state == 4 && d == 3) {
    // alc_env has one float for each pair in alc_ring, so position, length and mask are all
    // halved.
    draw_time_function(alc_env, ((alc_apply_pos >> 1) - alc_fftsize / 2) & (alc_mask >> 1), alc_mask >> 1, 1,
                       alc_fftsize / 2, 0);
  } else if (state == 4 && d == 4) {
    draw_spectrum_curve(alc_ring + ((alc_apply_pos - alc_fftsize) & alc_mask), 0, 0, alc_fftsize / 2);
  } else if (state == 4 && d == 5) {
    draw_time_function(txout_fft_buf, 0, 2 * txout_fftsize - 1, 2, txout_fftsize / 2, 0);
  } else if (state == 4) {
    const int32_t at = (tx_out_wr - txout_fftsize) & tx_out_mask;
    if (d == 6)
      draw_spectrum_curve(tx_out_ring + at, 0, 0, txout_fftsize / 2);
    else
      draw_time_function(tx_out_ring, at, tx_out_mask, 2, txout_fftsize / 2, 0);
  }
}

// `key` asks for the key to be applied and the chain restarted; the other two end the screen.
enum class LoopEnd { key, leave, kill };

// Also false when the program is ending, so loops that run on this condition stop for both
// reasons.
bool no_key_waiting() { return key_ring_wr.load() == key_ring_rd.load() && !kill_all_flag; }

// The processing with its meters and display until a key arrives; the key
// is in tmv_inkey.
LoopEnd process_until_key() {
  std::vector<float> shown(2 * static_cast<size_t>(std::max(mic_show_size, 1)));
  std::vector<float> clip_copy(mic_fftsize);
  // Points into a local vector. release_speech_chain clears the pointer after this function
  // returns, before another run can process a block.
  spproc_clip_copy = clip_copy.data();
  std::memset(&meters, 0, sizeof meters);
  // No AGC action before the first block.
  std::fill(std::begin(meters.agc_gain), std::end(meters.agc_gain), 1.0f);
  // A key can also cut the skipping short. That case goes on, and the loop below then picks the
  // key up through poll_key.
  if (!skip_first_mic_blocks(no_key_waiting) && kill_all_flag) return LoopEnd::kill;
  while (true) {
    // Works off all waiting blocks before the screen is refreshed, but gives way at once to a key.
    while (mic_fft_wr.load() != mic_fft_rd && no_key_waiting()) {
      SpeechBlockFigures f{};
      process_speech_block(&f);
      show_meters(f);
      const double now = current_time();
      // At most five curves a second, so drawing takes little time from the processing.
      if (now - spproc_last_draw >= 0.2) {
        spproc_last_draw = now;
        draw_display(shown, clip_copy);
      }
    }
    refresh_screen();
    poll_key();
    if (kill_all_flag) return LoopEnd::kill;
    const int32_t key = tmv_inkey;
    if (key == KEY_UP) {
      // The steps up and down differ on purpose of effect: 0.3 goes up to 0.45 and then down to
      // 0.333, so in-between scales can be reached.
      spproc_display_scale *= 1.5f;
    } else if (key == KEY_DOWN) {
      spproc_display_scale *= 0.7407407407407407f;
    } else if (key != 0) {
      return to_upper(key) == 'X' ? LoopEnd::leave : LoopEnd::key;
    } else {
      // Sleeps only when no block and no key is left to handle.
      wait_event(EVENT_TX_DATA);
    }
  }
}

// The input thread is stopped and both devices are closed before the memory they work on is freed.
// The pointers are set to null so that a later failed start isn't taken for a working one.
void release_speech_chain() {
  stop_thread(THREAD_TXAD);
  close_txda();
  close_txad();
  std::free(txmem_buffer);
  txmem_buffer = nullptr;
  std::free(spproc_curves);
  spproc_curves = nullptr;
  spproc_clip_copy = nullptr;
  close_event(EVENT_TX_DATA);
}

// Starts the chain with the current settings; false when it could not.
bool start_speech_chain() {
  // Comes first, because the set-up below works from these values, whether they were typed or read
  // from a file.
  clamp_ssbproc();
  tx_offset_hz = 0;
  tx_offset_base_hz = ssbproc.freq_shift;
  // The set-up reads the TX graph's file again: the file number chosen
  // here stays.
  const int32_t file_number = tg_par.spproc_no;
  init_txmem_ssb();
  tg_par.spproc_no = file_number;
  if (kill_all_flag || !txmem_buffer) return false;
  // Room for the longest curve of any display. The drawing functions also cut their counts to fit
  // the screen.
  spproc_curve_size = std::max({micsize, alc_fftsize, txout_fftsize, screen_width});
  spproc_curves = static_cast<uint16_t*>(std::malloc(3 * sizeof(uint16_t) * spproc_curve_size));
  if (!spproc_curves) {
    release_speech_chain();
    tmverr(778543);
    return false;
  }
  // With no points marked as drawn, nothing is erased from the freshly cleared screen.
  std::fill(spproc_curves, spproc_curves + 3 * spproc_curve_size, static_cast<uint16_t>(screen_height - 1));
  std::fill(std::begin(curve_points), std::end(curve_points), 0);
  // Can be fixed for the whole run, since state and display change only between runs.
  spproc_display_on = spproc_display_wants_crests(spproc_screen_state, spproc_display);
  // Started last, when its buffers and the event exist.
  start_thread(THREAD_TXAD);
  return true;
}

// Waits for the user's input with the chain released, so no sound data piles up meanwhile.
void take_entry(const Entry& e) {
  write_text(0, 20, e.prompt);
  const int32_t column = static_cast<int32_t>(std::strlen(e.prompt)) + 1;
  if (e.real)
    ssbproc.*e.field = static_cast<int32_t>(input_float(column, 20, 8, e.min, e.max) * e.factor);
  else
    ssbproc.*e.field = input_integer(column, 20, 8, static_cast<int32_t>(e.min), static_cast<int32_t>(e.max));
}

// The order matters: general keys, then the entries of the current state, then display digits,
// then state keys. A key that matches nothing changes no setting, but the chain is restarted all
// the same.
void speech_setup_key(int32_t key) {
  switch (key) {
    case 'S':
      clear_screen();
      write_tx_proc_file(1);
      return;
    case 'R':
      read_tx_proc_file();
      return;
    case KEY_F3:
      tx_output_on = tx_output_on ? 0 : 1;
      return;
    case '+': tg_par.spproc_no = std::min(tg_par.spproc_no + 1, 99); return;
    case '-': tg_par.spproc_no = std::max(tg_par.spproc_no - 1, 0); return;
    default: break;
  }
  for (const Entry& e : entries())
    if (e.state == spproc_screen_state && e.key == key) {
      take_entry(e);
      return;
    }
  if (key >= '1' && key <= '9') {
    // A digit beyond the state's range picks the nearest valid display: '9' in state 0 gives '5'.
    spproc_display = spproc_display_for_key(spproc_screen_state, key);
    return;
  }
  for (int32_t s = 0; s < 5; s++)
    if (STATES[s].key == key) {
      spproc_screen_state = s;
      // Keeps the display number if the new state has it. Coming from display 7 of ALC, Soundcard
      // gets 5; going from display 2 to AGC also gives 5.
      spproc_display = std::min(spproc_display, highest_spproc_display(s));
      spproc_display = spproc_display_for_key(s, spproc_display);
    }
}

}  // namespace

// Going from 100 to 140 paints 40 pixels in colour 12 from x + 100; going back paints the same
// stretch in colour 7. Nothing else is touched, which avoids flicker.
void draw_level_bar(int32_t column, int32_t line, int32_t old_value, int32_t new_value) {
  const int32_t x = column * text_width, y = line * text_height + 1, h = text_height - 2;
  if (old_value == new_value) {
    // Equal values from 0 up mean that the bar is already right.
    if (old_value < 0) fill_box(x, y, 256, h, 7);
    return;
  }
  const int32_t from = std::clamp(std::min(old_value, new_value), 0, 256);
  const int32_t to = std::clamp(std::max(old_value, new_value), 0, 256);
  if (to > from) fill_box(x + from, y, to - from, h, new_value > old_value ? 12 : 7);
}

// `points` holds two floats per bin, and `threshold` is a power compared before the display scale
// is applied. A row outside 0 to 2 would index past the curve arrays and is reported instead.
void draw_spectrum_curve(const float* points, float threshold, int32_t row, int32_t count) {
  if (row > 2 || row < 0) {
    tmverr(762319);
    return;
  }
  int32_t group = 1;
  // Halves the count until it fits and averages the bins joined. On a 1024-pixel screen 4096 bins
  // become 512 points of 8 bins, about 2 pixels apart.
  while (count > screen_width - 1 && count > 1) {
    count /= 2;
    group *= 2;
  }
  const int32_t h = area_height();
  const float step = count > 0 ? static_cast<float>(screen_width - 1) / count : 0;
  uint16_t* old = spproc_curves + row * spproc_curve_size;
  // The old curve is erased before its positions are replaced, using the step it was drawn with.
  for (int32_t i = 0; i + 1 < curve_points[row]; i++)
    draw_line(static_cast<int32_t>(i * curve_step[row]), old[i], static_cast<int32_t>((i + 1) * curve_step[row]),
              old[i + 1], 0);
  std::vector<float> power(count);
  for (int32_t i = 0; i < count; i++) {
    double p = 0;
    for (int32_t g = 0; g < group; g++) {
      const float* v = points + 2 * (i * group + g);
      p += v[0] * v[0] + v[1] * v[1];
    }
    power[i] = static_cast<float>(p / group);
    // Ten dB take 7 percent of the screen height, and a scaled power of 1 lies at the top of the
    // area. The small addend keeps the logarithm finite for empty bins, which end at the bottom.
    const double down = -0.07 * screen_height * std::log10((power[i] + 1e-13) * spproc_display_scale);
    old[i] = static_cast<uint16_t>(screen_height - 1 - h + std::max(0.0, std::min<double>(h, down)));
  }
  for (int32_t i = 0; i + 1 < count; i++) {
    // In row 0 the parts below the threshold get colour 12; a line takes the colour of its left
    // point. With threshold 0 no part is recoloured.
    const uint8_t colour = row == 0 && power[i] < threshold ? 12 : ROW_COLOURS[row];
    draw_line(static_cast<int32_t>(i * step), old[i], static_cast<int32_t>((i + 1) * step), old[i + 1], colour);
  }
  curve_points[row] = count;
  curve_step[row] = step;
}

// Joins the bins from mic_upper_start to the transform's end with those from 0 to band_lower_end
// into one run. `block` needs mic_fftsize bins and `shown` room for mic_show_size, which is filled
// completely.
void copy_for_display(const float* block, float* shown) {
  const int32_t upper = mic_fftsize - mic_upper_start, band = upper + band_lower_end + 1;
  int32_t k = 0;
  // Leading zeros shift the band right by mic_band_lo bins, as far as there is room: with 256 bins
  // shown and a band of 200, a start of 20 gives 20 zeros and a start of 80 gives 56.
  for (const int32_t zeros = std::clamp(mic_band_lo, 0, std::max(mic_show_size - band, 0)); k < zeros; k++)
    shown[2 * k] = shown[2 * k + 1] = 0;
  for (int32_t b = mic_upper_start; b < mic_fftsize && k < mic_show_size; b++, k++) {
    shown[2 * k] = block[2 * b];
    shown[2 * k + 1] = block[2 * b + 1];
  }
  for (int32_t b = 0; b <= band_lower_end && k < mic_show_size; b++, k++) {
    shown[2 * k] = block[2 * b];
    shown[2 * k + 1] = block[2 * b + 1];
  }
  for (; k < mic_show_size; k++) shown[2 * k] = shown[2 * k + 1] = 0;
}

char highest_spproc_display(int32_t state) { return state == 0 ? '5' : state == 4 ? '7' : '6'; }

// Works on character codes, for a typed digit as well as for the current display.
char spproc_display_for_key(int32_t state, int32_t key) {
  char d = static_cast<char>(std::clamp(key, static_cast<int32_t>('1'), static_cast<int32_t>(highest_spproc_display(state))));
  // The AGC state has only displays 5 and 6.
  if (state == 2 && d < '5') d = '5';
  return d;
}

bool spproc_display_wants_crests(int32_t state, char display) {
  return state >= 1 && state <= 3 && (display == '5' || display == '6');
}

// Brings values from a file into range too, and limits typed ones further: an AGC time constant of
// 50 is stored as 5000 and cut to 1000, which is 10 seconds.
void clamp_ssbproc() {
  SsbProc& p = ssbproc;
  p.lowest_freq = std::clamp(p.lowest_freq, 50, 3000);
  p.highest_freq = std::clamp(p.highest_freq, 1000, 8000);
  for (int32_t* v : {&p.slope, &p.bass, &p.treble}) *v = std::clamp(*v, -50, 50);
  for (int32_t* v : {&p.mic_f_threshold, &p.mic_t_threshold, &p.mic_gain}) *v = std::clamp(*v, 0, 120);
  p.mic_agc_time = std::clamp(p.mic_agc_time, 0, 1000);
  p.rf1_gain = std::clamp(p.rf1_gain, -50, 120);
}

void setup_speech_processor() {
  rx_mode = MODE_SSB;
  set_tx_hardware_frequency();
  // Kept so that file numbers chosen on this screen don't outlast it.
  const int32_t file_number = tg_par.spproc_no;
  tx_setup_active = 1;
  spproc_screen_state = 0;
  spproc_display_scale = 0.3f;
  spproc_display = '1';
  // Without a readable file the screen starts from the defaults.
  if (!read_tx_proc_file()) set_ssbproc_defaults();
  while (!kill_all_flag && start_speech_chain()) {
    draw_speech_screen();
    const LoopEnd end = process_until_key();
    release_speech_chain();
    if (end != LoopEnd::key) break;
    // Runs after the release, so prompts and file access don't hold up live audio. The next pass
    // then starts with the new values.
    speech_setup_key(normalise_key());
  }
  // Reached from every way out, including a failed start, so the output is off and the set-up
  // flags are cleared on return.
  spproc_display_on = 0;
  tx_output_on = 0;
  tx_setup_active = 0;
  tg_par.spproc_no = file_number;
}
