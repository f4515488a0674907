// The high-resolution graph in the whole program on the synthetic input,
// under an X server of the test's own: the carrier at the column of its
// frequency, a click that tunes channel 0, the boxes, the S/N drag, and
// with two RF channels the co- and cross-polar curves.
#include <cmath>
#include <string>

#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/ui_params.h"
#include "frame/window_rects.h"
#include "program_under_x.h"

namespace {

class HiresProgram : public ProgramOnDisplay {
 protected:
  void SetUp() override {
    ProgramOnDisplay::SetUp();
    use_program_settings();
  }

  // SSB with the second FFT on the synthetic input (a tone 5 kHz above the
  // centre), its windows' files read once the mode made them.
  void start_mode(int32_t rf_channels, const Environment& environment = {}) {
    ui.rx_ad_device_no = 0;
    set_mode_input(IQ_DATA, rf_channels, 48000);
    ui.rx_da_device_no = -2;
    ui.rx_min_da_channels = 1;
    ui.rx_max_da_channels = 2;
    use_mode_defaults(MODE_SSB);
    genparm[GENPARM_ENABLE_SECOND_FFT] = 1;
    ASSERT_TRUE(write_genparm_file(dir + "par_ssb", genparm, nullptr, false));
    if (rf_channels == 2) write_fixed_polarization(MODE_SSB);
    write_par_userint();
    run_program({build_dir + "tamrel_synthetic"}, environment);
    await_window();
    keys("d");
    rx_mode = MODE_SSB;
    ASSERT_TRUE(eventually(
        [] {
          return read_window_pars(WINPAR_WG) == 1 && read_window_pars(WINPAR_FG) == 1 &&
                 read_window_pars(WINPAR_HG) == 1;
        },
        10000))
        << log();
    tone_mhz = fg_par.center_freq + 5000e-6;
  }

  // The tone picked on the wide graph: channel 0 listens to it.
  void pick_tone() {
    GraphSignal tone;
    eventually(
        [&] {
          tone = find_on_wide_graph(shot("wide_graph"), tone_mhz);
          return tone.stands_out;
        },
        10000);
    ASSERT_TRUE(shown_at_its_column(tone, 2)) << "the tone on the wide graph";
    click(tone.peak, (wg_par.yborder + wg_par.ybottom) / 2);
  }

  // The graph's layout as the window file places it.
  int32_t scale_left() const { return hg_par.xleft + 9 * text_width / 2 + 2; }
  int32_t curve_top() const { return hg_par.ytop + 3 * text_height / 2; }
  int32_t curve_bottom() const { return hg_par.ybottom - 2 * text_height - 4; }
  int32_t bars_bottom() const { return hg_par.ybottom - 3 * text_height / 2 - 1; }
  int32_t bar_height() const { return bars_bottom() - hg_par.ytop - 2 * text_height; }
  FrequencyScale scale(const ScreenPicture& p) const {
    return read_frequency_scale(p, scale_left(), hg_par.xright, hg_par.ytop);
  }
  ButtonBox box13() const {
    return {hg_par.xleft + 2, hg_par.xleft + 9 * text_width / 2 + 2, hg_par.ytop + 2, hg_par.ytop + text_height + 2};
  }

  // The curve of `colours` and the tone on the graph's scale, once the
  // curve peaks within a column of it.
  ::testing::AssertionResult tone_on_curve(const std::vector<int32_t>& colours, ScreenPicture& picture,
                                           FrequencyScale& s, int32_t& peak) {
    double column = -1;
    const bool shown = eventually(
        [&] {
          picture = shot("hires");
          s = scale(picture);
          if (!s.read()) return false;
          column = s.column_of(tone_mhz);
          peak = peak_column(picture, static_cast<int32_t>(std::lround(column)), 6, curve_top(), curve_bottom(),
                             colours);
          return std::abs(peak - column) <= 1.0 &&
                 highest_row(picture, peak, curve_top(), curve_bottom(), colours) < curve_bottom() - 10;
        },
        20000);
    if (shown) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "scale read " << s.read() << ", tone's column " << column << ", peak "
                                         << peak;
  }

  void drag(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    x("xdotool mousemove --window " + window + " " + std::to_string(x1) + " " + std::to_string(y1) +
      " mousedown 1 sleep 0.3 mousemove --window " + window + " " + std::to_string(x2) + " " + std::to_string(y2) +
      " sleep 0.3 mouseup 1");
  }

  // The record once the file shows `done`.
  template <class Done>
  bool saved(Done done) {
    return eventually([&] { return read_window_pars(WINPAR_HG) == 1 && done(); }, 10000);
  }

  double tone_mhz = 0;
};

TEST_F(HiresProgram, CarrierAtItsColumnClicksBoxesAndBars) {
  start_mode(1);
  pick_tone();
  ScreenPicture picture;
  FrequencyScale s;
  int32_t peak = -1;
  ASSERT_TRUE(tone_on_curve({15}, picture, s, peak)) << log();

  // A click 40 columns to the left tunes there: channel 0's marker stands
  // at the clicked frequency on the graph's new scale.
  const double clicked_mhz = s.value_at(peak - 40);
  click(peak - 40, curve_top() + 2 * text_height);
  double marked_mhz = 0;
  EXPECT_TRUE(eventually(
      [&] {
        const ScreenPicture now = shot("tuned");
        const FrequencyScale tuned = scale(now);
        const int32_t row = curve_top() + text_height + 3;
        for (int32_t x = scale_left(); x < hg_par.xright - text_width; x++)
          if (now.at(x, row) == 8 && tuned.read()) marked_mhz = tuned.value_at(x);
        return std::abs(marked_mhz - clicked_mhz) <= 2 * std::abs(s.per_column);
      },
      10000))
      << "marker at " << marked_mhz << " MHz, clicked at " << clicked_mhz;

  // "spek avgnum" typed as 0 becomes 1.
  const ButtonBox b = box13();
  click((b.x1 + b.x2) / 2, (b.y1 + b.y2) / 2);
  keys("BackSpace BackSpace BackSpace BackSpace 0 Return");
  EXPECT_TRUE(saved([] { return hg_par.spek_avgnum == 1; })) << hg_par.spek_avgnum;
  EXPECT_TRUE(eventually([&] { return glyphs_along(shot("avgnum"), b.x1 + 1, b.x2, b.y1 + 2).find('1') != std::string::npos; }, 5000));

  // The dumb limiter's box: A, M, off.
  const int32_t yb = hg_par.ybottom - text_height / 2 - 2;
  for (int32_t mode : {2, 0, 1}) {
    usleep(600000);
    click(hg_par.xleft + text_width, yb);
    EXPECT_TRUE(saved([mode] { return hg_par.mode_dumb == mode; })) << mode;
  }

  // The first S/N bar dragged 30 pixels above its base.
  const int32_t x_bar = hg_par.xleft + text_width / 2 + 1;
  const int32_t base = bars_bottom(), height = bar_height();
  drag(x_bar, base - 10, x_bar, base - 30);
  const double expected = std::pow(10.0, 6.0 * 30 / height);
  EXPECT_TRUE(saved([expected] { return std::abs(hg_par.sellim_fft1_sn - expected) < 1e-3 * expected; }))
      << hg_par.sellim_fft1_sn << " for " << expected;
  shot("bars");
  keys("x x Escape");
  EXPECT_EQ(end_of_run(), 0) << log();
}

TEST_F(HiresProgram, CoPolarCurveStandsAboveTheCrossPolarOne) {
  start_mode(2, {{"TAMREL_SYNTHETIC_POLARIZATION", "1"}});
  pick_tone();
  ScreenPicture picture;
  FrequencyScale s;
  int32_t peak = -1;
  ASSERT_TRUE(tone_on_curve({10, 15}, picture, s, peak)) << log();
  const int32_t co = highest_row(picture, peak, curve_top(), curve_bottom(), {10, 15});
  const int32_t cross = highest_row(picture, peak, curve_top(), curve_bottom(), {13, 15});
  // spek zero 500: half a dB per pixel over the wide graph's dB gain.
  const double db_per_pixel = 0.5 / wg_par.wat_db_gain;
  EXPECT_GT((cross - co) * db_per_pixel, 20) << "co-polar row " << co << ", cross-polar row " << cross;
  keys("x x Escape");
  EXPECT_EQ(end_of_run(), 0) << log();
}

}  // namespace
