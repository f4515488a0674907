// The oscilloscopes in the whole program, on the synthetic input: an
// expert's "o" box of the coherent graph and the baseband graph's "Oscill
// ON" draw their traces, four of them with two RF channels.

#include <gtest/gtest.h>

#include <algorithm>

#include "smeter_on_display.h"

namespace {

TEST_F(SmeterOnDisplay, OscilloscopesDrawTheirTraces) {
  start_on_stepping_carrier();
  // An expert's "o" box: the baseband traces over the right half with
  // their base lines.
  click(cg_par.xleft + text_width - 1, cg_par.ybottom - text_height / 2 - 1);
  ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_CG) == 1 && cg_par.oscill_on == 1; }, 5000));
  ScreenPicture picture = shot("before_oscilloscope");
  const int32_t width = picture.width, height = picture.height;
  const int32_t w = std::min(width / 2, 768), x0 = width - 1 - w;
  EXPECT_TRUE(eventually(
      [&] {
        picture = shot("baseband_oscilloscope");
        return pixels(picture, 8, x0, x0 + w - 1, 0, height - 2 * text_height) > w &&
               pixels(picture, 15, x0, x0 + w - 1, 0, height / 9) > w / 2;
      },
      10000))
      << "base lines and the raw amplitude";
  click(cg_par.xleft + text_width - 1, cg_par.ybottom - text_height / 2 - 1);
  ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_CG) == 1 && cg_par.oscill_on == 0; }, 5000));

  // "Oscill ON" of the baseband graph: I and Q of the timf3 samples over
  // the left half, on their base rows.
  restart_with_timf3_oscilloscope();
  expect_timf3_traces(1);
  keys("x x Escape");
  EXPECT_EQ(end_of_run(), 0) << log();
}

// With two RF channels the timf3 oscilloscope draws four traces, I and Q
// of each channel.
TEST_F(SmeterOnDisplay, Timf3OscilloscopeOfTwoChannels) {
  use_sound_card(IQ_DATA, 2);
  use_mode_defaults(MODE_SSB);
  write_fixed_polarization(MODE_SSB);
  start_on_stepping_carrier();
  restart_with_timf3_oscilloscope();
  expect_timf3_traces(2);
  keys("x x Escape");
  EXPECT_EQ(end_of_run(), 0) << log();
}

}  // namespace
