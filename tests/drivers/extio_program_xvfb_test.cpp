// The program itself on an ExtIO library under an X server: a receive mode
// started from the main menu shows the library's two carriers at their
// frequencies on the wide graph.
#include "app/program_under_x.h"
#include "drivers/hardware.h"
#include "frame/genparm.h"
#include "test_library_dir.h"

namespace {

class ExtioProgram : public ProgramOnDisplay {
 protected:
  void SetUp() override {
    ProgramOnDisplay::SetUp();
    use_program_settings();
  }
};

TEST_F(ExtioProgram, AReceiveModeShowsTheLibrarysCarriers) {
  TestLibraryDir libraries("extio_program");
  libraries.add_fake("extio");
  write_file(dir + "par_extio_libname", libraries.path() + "ExtIO_fake.so\n");
  set_mode_input(IQ_DATA | DWORD_INPUT, 1, 192000);
  ui.rx_input_mode = 69;
  ui.rx_ad_device_no = RXDEV_EXTIO;
  ui.use_extio = 2;
  ui.extio_type = 7;
  ui.rx_da_device_no = -2;
  ui.rx_min_da_channels = 1;
  ui.rx_max_da_channels = 2;
  use_mode_defaults(MODE_SSB);
  ASSERT_TRUE(write_genparm_file(dir + "par_ssb", genparm, nullptr, false));
  write_par_userint();
  // The carriers where the wide graph's first view of a mode shows them.
  run_program({build_dir + "tamrel"}, {{"FAKE_StrongHz", "15000"}, {"FAKE_WeakHz", "-40000"}});
  await_window();
  keys("d");
  rx_mode = MODE_SSB;
  ASSERT_TRUE(eventually([] { return read_window_pars(WINPAR_WG) == 1 && read_window_pars(WINPAR_FG) == 1; }, 20000))
      << log();
  // The host tunes the library to the frequency box's centre.
  const double centre = fg_par.center_freq;
  for (double offset : {0.015, -0.04}) {
    SCOPED_TRACE(offset);
    GraphSignal carrier;
    eventually(
        [&] {
          carrier = find_on_wide_graph(shot("wide_graph"), centre + offset);
          return carrier.stands_out;
        },
        15000);
    EXPECT_TRUE(shown_at_its_column(carrier, 2)) << log();
  }
}

}  // namespace
