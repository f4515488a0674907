// The whole program on an SDR-IP peer on 127.0.0.1: the SSB mode streams
// the peer's two carriers onto the wide graph at their frequencies; a
// peer that falls silent shows "No input", and X ends the mode and the run.
#include <gtest/gtest.h>

#include "app/program_under_x.h"
#include "drivers/hardware.h"
#include "fakes/control_item_peer.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/ui_params.h"
#include "graphs/wide_graph.h"

namespace {

class SdripUnderX : public ProgramOnDisplay {};

TEST_F(SdripUnderX, TheSsbModeShowsBothCarriersAndASilentUnitNoInput) {
  ControlItemPeer peer("SDR-IP", 1, true);
  use_program_settings();
  ui.rx_ad_device_no = RXDEV_SDRIP;
  set_mode_input(IQ_DATA | DWORD_INPUT | DIGITAL_IQ, 1, 200000);
  ui.rx_da_device_no = -2;
  ui.rx_min_da_channels = 1;
  ui.rx_max_da_channels = 2;
  ui.rx_min_da_speed = 8000;
  ui.rx_max_da_speed = 96000;
  use_mode_defaults(MODE_SSB);
  ASSERT_TRUE(write_genparm_file(dir + "par_ssb", genparm, nullptr, false));

  write_par_userint();
  FILE* f = fopen((dir + "par_sdrip").c_str(), "w");
  ASSERT_NE(f, nullptr);
  const int32_t port = peer.port();
  const std::pair<const char*, int32_t> keys_of_file[] = {
      {"IP1_1", 127}, {"IP1_2", 0},     {"IP1_3", 0},        {"IP1_4", 1},   {"IP2_1", 127},
      {"IP2_2", 0},   {"IP2_3", 0},     {"IP2_4", 1},        {"Port1", port}, {"Port2", -1},
      {"Rate dividend", 40}, {"Format", 24}, {"UDP size", 0}, {"Dither", 0}, {"ADgain", 0},
      {"RF filter", 0}, {"Connect", 0}, {"Clock adjust", 0}, {"Check", 409}};
  for (const auto& [key, value] : keys_of_file) fprintf(f, "%s [%d]\n", key, value);
  ASSERT_TRUE(write_par_trailer(f));
  // A first run makes the wide graph's file, which the second run takes
  // with the graph over the whole band, both carriers on it.
  run_program({build_dir + "tamrel"});
  await_window();
  keys("d");
  rx_mode = MODE_SSB;
  ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_WG) == 1 && read_window_pars(WINPAR_FG) == 1; }, 10000));
  keys("x");
  EXPECT_TRUE(shows("B = Back to SSB without change"));
  keys("x Escape");
  ASSERT_EQ(end_of_run(), 0) << log();
  ASSERT_EQ(read_window_pars(WINPAR_WG), 1);
  wg_par.first_xpoint = 0;
  wg_par.xpoints_per_pixel = 4;
  wg_par.pixels_per_xpoint = 0;
  save_window_pars(WINPAR_WG);
  run_program({build_dir + "tamrel"});
  await_window();
  keys("d");
  const double centre = fg_par.center_freq;
  GraphSignal strong, weak;
  eventually(
      [&] {
        const ScreenPicture picture = shot("sdrip_wide_graph");
        strong = find_on_wide_graph(picture, centre + 0.03);
        weak = find_on_wide_graph(picture, centre - 0.07);
        return strong.stands_out && weak.stands_out;
      },
      20000);
  EXPECT_TRUE(shown_at_its_column(strong, 2)) << "the strong carrier 30 kHz above the centre";
  EXPECT_TRUE(shown_at_its_column(weak, 2)) << "the weak carrier 70 kHz below it";
  EXPECT_GT(peer.datagrams_sent(), 0);
  // A unit that falls silent: the mode says so, and X still ends it.
  peer.fall_silent();
  EXPECT_TRUE(shows("No input", 20000));
  shot("sdrip_silent");
  keys("x");
  EXPECT_TRUE(shows("B = Back to SSB without change"));
  keys("x Escape");
  EXPECT_EQ(end_of_run(), 0) << log();
}

}  // namespace
