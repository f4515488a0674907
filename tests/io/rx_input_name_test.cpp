// The RX input's name and its description on the RX set-up screen and in
// the set-up log.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "drivers/hardware.h"
#include "drivers/orvel.h"
#include "frame/screen_support.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/rx_input_name.h"
#include "io/sound_setup.h"
#include "support.h"

namespace {

// The result is copied into a std::string before the local buffer goes away, and EXPECT_EQ then
// compares the text rather than the addresses.
std::string input_name() {
  char text[RX_INPUT_NAME_BYTES];
  get_rx_input_name(text);
  return text;
}

// What show_test_parms returns. A test sets it before it calls describe().
int32_t display_result;
// Stands in for a driver's routine in receiver_parms_routines. It writes one line at column 24 and
// moves *line past it, so a description that calls it is one line longer.
int32_t show_test_parms(int32_t* line) {
  write_text(24, (*line)++, "the driver's line");
  return display_result;
}

class RxInputName : public ::testing::Test {
 protected:
  void SetUp() override {
    make_test_screen(800, 600);
    clear_global_state();
    ui = UiParams{};
    // The table is global and indexed from RXDEV_SDR14. Tests overwrite this entry, so TearDown
    // has to put it back.
    saved = receiver_parms_routines[RXDEV_CLOUDIQ - RXDEV_SDR14];
  }
  void TearDown() override {
    receiver_parms_routines[RXDEV_CLOUDIQ - RXDEV_SDR14] = saved;
    // Also covers a test that an ASSERT ends while its log is open.
    close_setup_log();
    ui = UiParams{};
  }
  // The description from line 3 on: its result and the lines it advanced.
  int32_t describe(int32_t& lines) {
    int32_t line = 3;
    const int32_t result = show_rx_input_setup(&line);
    lines = line - 3;
    return result;
  }
  ReceiverParmsRoutine saved;
};

// The trailing blanks belong to the expected names. Of the network flags, 0x80000 alone gives
// FFT1, while 0x90000, with one more bit set, gives ERROR.
TEST_F(RxInputName, NamesByInput) {
  struct Case {
    int32_t device, radio, network_flag, use_extio, extio_type, orvel_port;
    const char* name;
  };
  const Case cases[] = {
      {RXDEV_CLOUDIQ, 0, 0, 0, 0, 0, "CloudIQ "},
      {RXDEV_HVXR4, 0, 0, 0, 0, 0, "Onyr HVX-R4 "},
      {RXDEV_NETWORK, 0, 0x80000, 0, 0, 0, "NETWORK FFT1"},
      {RXDEV_NETWORK, 0, 0x90000, 0, 0, 0, "NETWORK ERROR"},
      {RXDEV_UNDEFINED, 0, 0, 0, 0, 0, "Not defined "},
      {0, RADIO_UNDEF, 0, 0, 0, 0, "Soundcard "},
      {0, RADIO_FCD_PRO_PLUS, 0, 0, 0, 0, "Soundcard FunCube Pro+"},
      {0, RADIO_SI570, 0, 1, 4, 0, "Soundcard "},
      {RXDEV_EXTIO, 0, 0, 2, 7, 0, "Callback "},
      {0, RADIO_ORVEL, 0, 0, 0, 0, "Orvel Disabled (port=0 illegal)"},
      {0, RADIO_ORVEL, 0, 0, 0, 888, "Orvel Orvel Parport disabled"},
  };
  // Each pass sets all six inputs, so no case depends on what the one before it left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui.rx_ad_device_no = c.device;
    ui.rx_soundcard_radio = c.radio;
    ui.network_flag = c.network_flag;
    ui.use_extio = c.use_extio;
    ui.extio_type = c.extio_type;
    orvel_par[ORVEL_PARPORT] = c.orvel_port;
    EXPECT_EQ(input_name(), c.name);
  }
  // TearDown resets ui but not orvel_par.
  orvel_par[ORVEL_PARPORT] = 0;
}

// With the port ready the name shows port and pin, 888:10. Asking for it must change neither the
// ready flag nor the port number.
TEST_F(RxInputName, TheOrvelPortInUseIsOnlyDescribed) {
  ui.rx_soundcard_radio = RADIO_ORVEL;
  set_orvel_par_defaults();
  orvel_par[ORVEL_PARPORT] = 888;
  orvel_par[ORVEL_PARPORT_PIN] = 10;
  set_orvel_port(1);
  // The input runs thread Hwar, which clocks the words out meanwhile.
  thread_command[THREAD_HWAR] = THRCMD_RUN;
  EXPECT_EQ(input_name(), "Orvel Parport 888:10");
  EXPECT_EQ(orvel_port_ready, 1) << "a retune still finds the port ready";
  EXPECT_EQ(orvel_par[ORVEL_PARPORT], 888);
  // The checks above are EXPECTs, which do not end the test, so this clean-up of globals is
  // reached even when one fails.
  thread_command[THREAD_HWAR] = THRCMD_NONE;
  orvel_port_ready = 0;
  orvel_par[ORVEL_PARPORT] = 0;
}

TEST_F(RxInputName, ReceiverAndTheDriversReport) {
  receiver_parms_routines[RXDEV_CLOUDIQ - RXDEV_SDR14] = show_test_parms;
  ui.rx_ad_device_no = RXDEV_CLOUDIQ;
  struct Case {
    int32_t result;
    const char* message;  // on the line after the problem's first
  };
  // Zero is success, a negative result is a problem with the file as a whole, and a positive one
  // is the number of the faulty line.
  const Case cases[] = {
      {0, nullptr},
      {-1, "parameter file not found."},
      {-2, "parameter file error: file too big."},
      {7, "parameter file error on line 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.result);
    // Otherwise text left by the previous case could satisfy shows_at.
    clear_screen();
    display_result = c.result;
    int32_t lines;
    EXPECT_EQ(describe(lines), 1);
    EXPECT_TRUE(shows_at(2, 3, "Tamrel RX input from:"));
    EXPECT_TRUE(shows_at(24, 3, "SDR DEVICE         = CloudIQ"));
    EXPECT_TRUE(shows_at(24, 4, "the driver's line"));
    EXPECT_EQ(lines, c.message ? 4 : 2);
    if (c.message) {
      EXPECT_TRUE(shows_at(24, 5, "CloudIQ defined for Rx input (in par_userint)"));
      EXPECT_TRUE(shows_at(24, 6, c.message));
    }
    // The colour must be 7 at the end with or without a problem, since later text is written in
    // it.
    EXPECT_EQ(text_colour, 7);
  }
}

// Result 1 means the input was described, 0 that nothing was written and the line did not move.
// RXDEV_HVXR4 has a name in NamesByInput, yet is described here as unknown, just like the
// arbitrary number 12345.
TEST_F(RxInputName, OtherInputs) {
  struct Case {
    int32_t device, network_flag, result;
    std::vector<const char*> lines;  // at column 24 from line 3 on
  };
  const Case cases[] = {
      {RXDEV_NETWORK, 0x80000, 1, {"NETWORK", "receive format     = FFT1"}},
      {RXDEV_DISABLED, 0, 1, {"DISABLED (Input from hard disk only)"}},
      {RXDEV_HVXR4, 0, 1,
       {"SDR DEVICE         = UNKNOWN SDR DEVICE", "UNKNOWN SDR DEVICE defined for Rx input (in par_userint)"}},
      {12345, 0, 1,
       {"SDR DEVICE         = UNKNOWN SDR DEVICE", "UNKNOWN SDR DEVICE defined for Rx input (in par_userint)"}},
      {0, 0, 0, {}},  // a sound card: the set-up screen describes it
      {RXDEV_UNDEFINED, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    clear_screen();
    ui.rx_ad_device_no = c.device;
    ui.network_flag = c.network_flag;
    int32_t lines;
    EXPECT_EQ(describe(lines), c.result);
    // For an empty list this requires that the line stayed at 3.
    EXPECT_EQ(lines, static_cast<int32_t>(c.lines.size()));
    for (size_t k = 0; k < c.lines.size(); k++) EXPECT_TRUE(shows_at(24, 3 + k, c.lines[k])) << c.lines[k];
  }
}

TEST_F(RxInputName, DescriptionGoesToTheOpenLog) {
  receiver_parms_routines[RXDEV_CLOUDIQ - RXDEV_SDR14] = show_test_parms;
  display_result = -1;
  ui.rx_ad_device_no = RXDEV_CLOUDIQ;
  int32_t lines;
  describe(lines);  // no log open: nothing to write to
  const std::string log = make_scratch_dir("rx_input_log") + "setup.log";
  ASSERT_TRUE(open_setup_log(log.c_str()));
  describe(lines);
  // Closed before the file is read, so that the whole text is in it.
  close_setup_log();
  // The text appears once, from the second call alone. The heading has a line to itself here, and
  // the driver's line is absent because show_test_parms writes to the screen only.
  EXPECT_EQ(read_file(log),
            "\nSETUP FOR RX INPUT IS NOW:\n"
            "Tamrel RX input from:\n"
            "SDR DEVICE         = CloudIQ\n"
            "CloudIQ defined for Rx input (in par_userint)\n"
            "parameter file not found.\n");
}

}  // namespace
