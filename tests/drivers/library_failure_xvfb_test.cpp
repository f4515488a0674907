// The whole program with a radio whose library is incomplete: starting a
// mode shows the failure screen with the library's Linux path and the
// reason, and a key leads back to the main menu.
#include <gtest/gtest.h>

#include "drivers/hardware.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/ui_params.h"
#include "app/program_under_x.h"
#include "test_library_dir.h"

namespace {

class LibraryFailureUnderX : public ProgramOnDisplay {};

TEST_F(LibraryFailureUnderX, AnIncompleteLibraryLeadsBackToTheMainMenu) {
  use_program_settings();
  // Wide enough for the whole path of the test's library directory.
  ui.screen_width_factor = 100;
  use_sound_card(IQ_DATA);
  ui.rx_soundcard_radio = RADIO_ELEKTOR;
  use_mode_defaults(MODE_SSB);
  ASSERT_TRUE(write_genparm_file(dir + "par_ssb", genparm, nullptr, false));
  write_par_userint();
  TestLibraryDir libraries("libraries_without_an_entry");
  libraries.add_fake("libftdi", "OMIT_ftdi_usb_close");
  run_program({build_dir + "tamrel"}, {{"TAMREL_DLL_DIR", libraries.path()}});
  await_window();
  keys("d");
  EXPECT_TRUE(shows("Could not load library " + libraries.path() + "libftdi.so.1"));
  EXPECT_TRUE(shows("Library not compatible with Tamrel. Maybe too old?"));
  EXPECT_TRUE(shows("Press any key"));
  shot("failure_screen");
  keys("space");
  EXPECT_TRUE(shows("1=Process first file named in 'adfile'"));
  EXPECT_TRUE(shows("D=SSB"));
  shot("main_menu_again");
  keys("Escape");
  EXPECT_EQ(end_of_run(), 0) << log();
}

}  // namespace
