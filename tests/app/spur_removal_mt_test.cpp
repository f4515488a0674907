// Spurs removed by hand in the whole program on the synthetic input: the
// pointer on a steady carrier of the wide graph and key E add it to the
// spur table, the spur strip marks it and it falls into the noise; key C
// empties the table and it comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/ui_params.h"
#include "program_under_x.h"

namespace {

// A whole number of cycles in every loop of the synthetic input (a power of
// two of frames), so that the carrier's phase runs on without a jump.
constexpr double CARRIER_HZ = 48000.0 * 1700 / 16384;

class SpursOnDisplay : public ProgramOnDisplay {
 protected:
  void SetUp() override {
    ProgramOnDisplay::SetUp();
    use_program_settings();
    use_sound_card(IQ_DATA);
    use_mode_defaults(MODE_SSB);
    genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] = 1;
    genparm[GENPARM_MAX_SPURS] = 100;
    // Half a second of averaging; the stored transforms must hold four times that.
    genparm[GENPARM_SPUR_TIMECONSTANT] = 5;
    genparm[GENPARM_FIRST_FFT_STORAGE_TIME] = 3;
    ASSERT_TRUE(write_genparm_file(dir + "par_ssb", genparm, nullptr, false));
    write_par_userint();
    run_program({build_dir + "tamrel_synthetic"},
                {{"TAMREL_SYNTHETIC_TONES", std::to_string(CARRIER_HZ) + ":3000"}, {"TAMREL_SYNTHETIC_NOISE", "20"}});
    await_window();
    rx_mode = MODE_SSB;
    keys("d");
    const bool started = eventually([] { return read_window_pars(WINPAR_WG) == 1; }, 20000);
    ASSERT_TRUE(started) << joined_lines(text_lines(shot("no_start"))) << log();
  }

  // The curve's top per graph column of the wide graph.
  std::vector<int32_t> curve_tops(const ScreenPicture& picture) {
    std::vector<int32_t> tops;
    for (int32_t x = first_column(); x <= last_column(); x++) tops.push_back(wide_graph_curve_top(picture, x));
    return tops;
  }
  int32_t first_column() const { return wg_par.xleft + 4 * text_width; }
  int32_t last_column() const { return wg_par.xright - 2 * text_width; }

  // How far the highest point of the curve within two columns of x stands
  // above the median of the curve (rows; the curve rises upwards).
  int32_t rise_at(const std::vector<int32_t>& tops, int32_t x) {
    std::vector<int32_t> sorted = tops;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const int32_t median = sorted[sorted.size() / 2];
    int32_t top = median;
    for (int32_t c = x - 2; c <= x + 2; c++)
      if (c >= first_column() && c <= last_column()) top = std::min(top, tops[c - first_column()]);
    return median - top;
  }

  // Whether the spur strip above the spectrum marks a spur within two
  // columns of x.
  bool strip_marks(const ScreenPicture& picture, int32_t x) const {
    for (int32_t c = x - 2; c <= x + 2; c++)
      if (picture.at(c, wg_par.ytop + text_height + 4) == 15) return true;
    return false;
  }
};

TEST_F(SpursOnDisplay, KeyEAtTheCarrierRemovesItAndKeyCBringsItBack) {
  // The carrier: the highest column of the curve, once it stands out.
  int32_t carrier = -1;
  int32_t rise = 0;
  ASSERT_TRUE(eventually(
      [&] {
        const std::vector<int32_t> tops = curve_tops(shot("carrier"));
        carrier = first_column() + static_cast<int32_t>(std::min_element(tops.begin(), tops.end()) - tops.begin());
        rise = rise_at(tops, carrier);
        return rise > 20;
      },
      30000))
      << "the carrier stands " << rise << " rows above the noise";

  x("xdotool mousemove --window " + window + " " + std::to_string(carrier) + " " +
    std::to_string((wg_par.yborder + wg_par.ybottom) / 2));
  usleep(300000);
  // E finds nothing until the first detection spectrum is summed, some
  // three averaging times after the start: a user presses it again.
  bool marked = false;
  for (int tries = 0; tries < 8 && !marked; tries++) {
    keys("e");
    marked = eventually([&] { return strip_marks(shot("marked"), carrier); }, 2000);
  }
  EXPECT_TRUE(marked) << "no spur marked at column " << carrier;
  EXPECT_TRUE(eventually([&] { return rise_at(curve_tops(shot("removed")), carrier) < rise / 4; }, 30000))
      << "the carrier still stands out after E";

  keys("c");
  EXPECT_TRUE(eventually([&] { return !strip_marks(shot("unmarked"), carrier); }, 20000))
      << "the spur strip still marks the carrier after C";
  EXPECT_TRUE(eventually([&] { return rise_at(curve_tops(shot("back")), carrier) > rise / 2; }, 30000))
      << "the carrier does not come back after C";

  keys("x Escape");
  EXPECT_EQ(end_of_run(), 0) << log();
}

}  // namespace
