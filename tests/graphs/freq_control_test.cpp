// The frequency control box: its defaults, the spectrum base it derives
// through the converter settings, the typed entries, the buttons and the
// mirrored correction tables.
#include "drivers/hardware.h"
#include "drivers/orvel.h"
#include "graph_fixture.h"

namespace {

using FreqControl = GraphTest;

// Runs read_fg_parameters() once per device from a directory without the box's parameter file, so
// the values come from the device's defaults and not from a saved record.
TEST_F(FreqControl, DefaultsByDevice) {
  struct Case {
    int32_t device;
    double center;
    int32_t gain, gain_inc;
    double fq_inc;
  };
  for (Case c : {Case{RXDEV_SDR14, 7.0, 0, 5, 0.1}, Case{RXDEV_NETAFEDRI, 7.0, 0, 5, 0.1},
                 Case{RXDEV_HVXR4, 7.0, 0, 20, 0.1}, Case{RXDEV_RTL2832, 97.0, 15, 5, 0.5},
                 Case{RXDEV_MIRICS, 97.0, 15, 5, 0.5}, Case{3, 7.0, 0, 0, 0.05}, Case{RXDEV_AIRSPY, 7.0, 0, 0, 0.05}}) {
    // The previous round has just saved its own defaults; left in place, that file would be read
    // back and the next device would show the values of the one before.
    std::filesystem::remove("par_ssb_fg");
    ui.rx_ad_device_no = c.device;
    read_fg_parameters();
    EXPECT_DOUBLE_EQ(fg_par.center_freq, c.center) << c.device;
    EXPECT_EQ(fg_par.gain, c.gain) << c.device;
    EXPECT_EQ(fg_par.gain_inc, c.gain_inc) << c.device;
    EXPECT_DOUBLE_EQ(fg_par.fq_inc, c.fq_inc) << c.device;
    EXPECT_TRUE(std::filesystem::exists("par_ssb_fg")) << "the defaults are saved at once";
  }
  // These checks stand after the loop, so they see only the geometry the last device left in
  // fg_par.
  EXPECT_EQ(fg_par.xright, 13 * text_width);
  EXPECT_EQ(fg_par.ytop, 360);
  EXPECT_EQ(fg_par.ybottom, 390);
  EXPECT_EQ(fg_par.direction, 1);
}

TEST_F(FreqControl, SpectrumBaseThroughTheConverter) {
  struct Case {
    int32_t input_mode, converter_mode;
    // Centre and offset are in MHz, the correction in Hz and the base in units of 100 kHz: 7.0 MHz
    // is 70, half of 96 kHz is 0.48, and 2500 Hz adds 0.025. With offset - frequency the band is
    // mirrored, so its lowest edge comes from the highest hardware frequency: 1160 - 280.48 =
    // 879.52, which the table writes as the mirrored lower edge less the whole width of 0.96.
    double center, offset;
    int32_t orvel_hz;
    double base_100khz;
  };
  // 96 kHz I/Q: the spectrum is 96 kHz wide around the centre.
  const Case cases[] = {
      {IQ_DATA, 0, 7.0, 0, 0, 70 - 0.48},
      {IQ_DATA, 0, 0, 0, 0, 0},          // no centre frequency: base 0
      {0, 0, 7.0, 0, 0, 70 - 0.24},      // "Rx input mode" 0 with half the rate
      {DWORD_INPUT, 0, 7.0, 0, 0, 0},    // real input: base 0
      {IQ_DATA, 1, 28.0, 116.0, 0, 1160 - (280 - 0.48) - 0.96},  // offset - frequency
      {IQ_DATA, 7, 144.0, 116.0, 0, 1440 - 0.48 - 1160},          // frequency - offset
      {IQ_DATA, 5, 28.0, 116.0, 0, 280 - 0.48 + 1160},            // frequency + offset
      {IQ_DATA, 0, 7.0, 0, 2500, 70 - 0.48 + 0.025},
  };
  ui.rx_ad_speed = 96000;
  for (const Case& c : cases) {
    ui.rx_input_mode = c.input_mode;
    ui.converter_mode = c.converter_mode;
    converter_frequency_mhz = c.offset;
    orvel_rx_correction_hz = c.orvel_hz;
    fg_par.center_freq = c.center;
    compute_fg_hardware_frequency();
    EXPECT_NEAR(spectrum_base_100khz, c.base_100khz, 1e-9) << c.input_mode << " " << c.converter_mode;
    EXPECT_NEAR(spectrum_base_hz, c.base_100khz * 1e5, 1e-3);
    // I/Q samples give a spectrum as wide as the sampling rate, other input only half of it.
    double width = (c.input_mode & IQ_DATA) ? 96000 : 48000;
    // The centre is the base plus half the width, in MHz. First case: 5e-7 * 96000 = 0.048, and
    // 0.1 * 69.52 = 6.952, together 7.000. Where the base is 0 the centre is just half the width.
    EXPECT_NEAR(spectrum_centre_mhz, 5e-7 * width + 0.1 * c.base_100khz, 1e-9);
  }
  // The last case leaves 2500 Hz in this global, which would shift the base in whatever computes
  // it next.
  orvel_rx_correction_hz = 0;
}

// The two conversions must be inverses in each converter mode. With 116 MHz, mode 1 shows 116 -
// 28.1 = 87.9, mode 7 shows 144.3 - 116 = 28.3 and mode 5 shows 28.1 + 116 = 144.1; mode 0 changes
// nothing.
TEST_F(FreqControl, ShownAndTypedFrequencies) {
  converter_frequency_mhz = 116.0;
  struct Case {
    int32_t mode;
    double hardware, shown;
  };
  for (Case c : {Case{0, 28.1, 28.1}, Case{1, 28.1, 87.9}, Case{7, 144.3, 28.3}, Case{5, 28.1, 144.1}}) {
    ui.converter_mode = c.mode;
    EXPECT_NEAR(fg_shown_frequency(c.hardware), c.shown, 1e-9) << c.mode;
    EXPECT_NEAR(fg_hardware_frequency(c.shown), c.hardware, 1e-9) << "typing the shown frequency gives it back";
  }
}

// Adds an open frequency box to the graph fixture. The base set-up comes first because it resets
// the globals, then the parameters are read, and the window is made from them last.
class FreqBox : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    ui.rx_ad_speed = 96000;
    read_fg_parameters();
    make_fg_window();
  }
  static int32_t fg_box_x(int32_t i) { return (fg_buttons[i].x1 + fg_buttons[i].x2) / 2; }
  static int32_t fg_box_y(int32_t i) { return (fg_buttons[i].y1 + fg_buttons[i].y2) / 2; }
  // Types a centre frequency the way a user does: a left click just above the dividing line opens
  // the entry field, and finish_entry() runs its callback. The ASSERT inside leaves only this
  // helper, so the calling test goes on after a failure.
  void type_center(double mhz) {
    click(WINDOW_FG, fg_par.xleft + 50, fg_par.yborder - 3);
    ASSERT_EQ(entry_field_kind, ENTRY_DOUBLE);
    finish_entry(mhz);
  }
};

// Accepted values are rounded to four decimals, steps of 100 Hz, and a refused one leaves the last
// accepted value standing. The entries therefore build on each other and their order matters.
TEST_F(FreqBox, TypedCentreFrequencies) {
  type_center(7.12346);
  EXPECT_NEAR(fg_par.center_freq, 7.1235, 1e-12);
  type_center(7.12344);
  EXPECT_NEAR(fg_par.center_freq, 7.1234, 1e-12);
  type_center(-1);
  EXPECT_NEAR(fg_par.center_freq, 7.1234, 1e-12) << "a negative frequency is refused";
  EXPECT_NEAR(spectrum_base_100khz, 71.234 - 0.48, 1e-9) << "the hardware was tuned";
  ui.rx_ad_device_no = RXDEV_PERSEUS;
  type_center(39.9999);
  EXPECT_NEAR(fg_par.center_freq, 39.9999, 1e-12);
  type_center(40.0);
  EXPECT_NEAR(fg_par.center_freq, 39.9999, 1e-12) << "above the Perseus' range";
  // Reading the file overwrites fg_par, so the value on the screen is copied first. The two agree
  // only if the last accepted entry was written to disk.
  FgParRecord shown = fg_par;
  ASSERT_EQ(read_window_pars(WINPAR_FG), 1);
  EXPECT_DOUBLE_EQ(fg_par.center_freq, shown.center_freq) << "saved";
}

TEST_F(FreqBox, TypedStepAndGain) {
  // The button decides what the same spot edits: the right one opens the frequency step, the left
  // one the centre frequency. Below the dividing line the left one opens the gain.
  click(WINDOW_FG, fg_par.xleft + 50, fg_par.yborder - 3, true);
  finish_entry(10.2);
  EXPECT_DOUBLE_EQ(fg_par.fq_inc, 0.05) << "a step of 10.2 MHz is refused";
  click(WINDOW_FG, fg_par.xleft + 50, fg_par.yborder - 3, true);
  finish_entry(0.25);
  EXPECT_DOUBLE_EQ(fg_par.fq_inc, 0.25);
  click(WINDOW_FG, fg_par.xleft + 50, fg_par.ybottom - 5);
  ASSERT_EQ(entry_field_kind, ENTRY_INTEGER);
  EXPECT_EQ(entry_field_width, 4);
  finish_entry(12);
  EXPECT_EQ(fg_par.gain, 12);
  click(WINDOW_FG, fg_par.xleft + 50, fg_par.ybottom - 5, true);
  EXPECT_EQ(entry_field_kind, ENTRY_NONE) << "no gain entry with the right button";
  EXPECT_EQ(mouse_handler_installed, 0);
}

// The press is played by hand because click() keeps the pointer still between press and release.
// Each callback moves the box by the pointer's travel since the one before, so 40 and then 5
// pixels add up to 45.
TEST_F(FreqBox, AnEdgeDragsTheWholeBox) {
  const FgParRecord before = fg_par;
  mouse_cursor_x = fg_box_x(0);
  mouse_cursor_y = fg_box_y(0);
  pending_mouse_command = WINDOW_FG;
  pick_fg_mouse_handler();
  mouse_left_state = 1;
  fg_button_callback();
  fg_button_callback();
  EXPECT_EQ(fg_par.xleft, before.xleft) << "no move while the pointer stays";
  mouse_cursor_x += 40;
  mouse_cursor_y -= 30;
  fg_button_callback();
  mouse_cursor_x += 5;
  fg_button_callback();
  // State 2 is the release; the pointer has not moved since the last round, so this call must not
  // shift the box again.
  mouse_left_state = 2;
  fg_button_callback();
  EXPECT_EQ(fg_par.xleft, before.xleft + 45);
  EXPECT_EQ(fg_par.ytop, before.ytop - 30);
  EXPECT_EQ(fg_par.xright - fg_par.xleft, before.xright - before.xleft);
  EXPECT_EQ(fg_par.ybottom - fg_par.ytop, before.ybottom - before.ytop);
}

// Boxes 4 and 5 step the frequency up and down, 6 and 7 the gain. One step up and two down end at
// center - 0.1, and the single gain step gives 5, from which an effective click on box 7 would
// show as a change.
TEST_F(FreqBox, ButtonsStepFrequencyAndGain) {
  fg_par.fq_inc = 0.1;
  fg_par.gain_inc = 5;
  const double center = fg_par.center_freq;
  click(WINDOW_FG, fg_box_x(4), fg_box_y(4));
  EXPECT_NEAR(fg_par.center_freq, center + 0.1, 1e-12);
  click(WINDOW_FG, fg_box_x(5), fg_box_y(5));
  click(WINDOW_FG, fg_box_x(5), fg_box_y(5));
  EXPECT_NEAR(fg_par.center_freq, center - 0.1, 1e-12);
  click(WINDOW_FG, fg_box_x(6), fg_box_y(6));
  EXPECT_EQ(fg_par.gain, 5);
  click(WINDOW_FG, fg_box_x(7), fg_box_y(7), true);
  EXPECT_EQ(fg_par.gain, 5) << "a right click on a button does nothing";
  ui.network_flag = 2;
  click(WINDOW_FG, fg_box_x(7), fg_box_y(7));
  EXPECT_EQ(fg_par.gain, 5) << "nothing while another instance owns the hardware";
  ui.network_flag = 0;
  mouse_cursor_x = fg_box_x(5);
  mouse_cursor_y = fg_box_y(5);
  EXPECT_EQ(fg_help_number(), 82);
  // Only the column changes from here on; the pointer stays on the row of box 5.
  mouse_cursor_x = fg_box_x(2);
  EXPECT_EQ(fg_help_number(), 101);
  mouse_cursor_x = fg_par.xleft + 50;
  EXPECT_EQ(fg_help_number(), 84);
}

TEST_F(FreqBox, ShowsTheFrequencyWithThreeDecimals) {
  fg_par.center_freq = 14.0742;
  update_fg();
  // "  14.074" at x = xleft + 20, y = yborder - 11: the digit 1 is the third
  // cell.
  const int32_t x = fg_par.xleft + 20 + 2 * text_width, y = fg_par.yborder - text_height - 1;
  // Any lit pixel in the 8 x 8 cell counts, so this shows that a character stands there but not
  // which one.
  bool ink = false;
  for (int32_t dx = 0; dx < 8; dx++)
    for (int32_t dy = 0; dy < 8; dy++) ink = ink || pixel_at(x + dx, y + dy) != 0;
  EXPECT_TRUE(ink);
  EXPECT_EQ(pixel_at(fg_par.xleft + 21, y + 3), 0) << "blanks before the digits";
}

// The sign of the stored number decides, and 0 counts as plus: 5 becomes 1, -7 becomes -1. The
// value goes through the file because the reading does the conversion.
TEST_F(FreqControl, DirectionFromTheFileIsPlusOrMinusOne) {
  ui.rx_ad_speed = 96000;
  struct Case {
    int32_t in_file, want;
  };
  for (Case c : {Case{1, 1}, Case{-1, -1}, Case{0, 1}, Case{5, 1}, Case{-7, -1}}) {
    read_fg_parameters();
    fg_par.direction = c.in_file;
    save_window_pars(WINPAR_FG);
    read_fg_parameters();
    EXPECT_EQ(fg_par.direction, c.want) << c.in_file;
    EXPECT_EQ(fft1_direction, c.want) << c.in_file;
    // Marks the tables as already lying in this direction, so that the next case does not begin
    // with a mismatch between the two.
    corr_orientation = fft1_direction;
  }
  // A replay keeps the direction the recording set, 0 included.
  replay_state = 2;
  // The file still holds a negative direction from the last case, so a 0 afterwards can only have
  // come from this variable.
  fft1_direction = 0;
  read_fg_parameters();
  EXPECT_EQ(fg_par.direction, 0);
  replay_state = 0;
}

TEST_F(FreqControl, CentreNamedByTheInputOutlivesTheFile) {
  read_fg_parameters();
  fg_par.center_freq = 3.5;
  save_window_pars(WINPAR_FG);
  // Memory and file now differ, so the result tells which one won. The second reading, with the
  // flag off, also shows that the first did not write 7.05 over the saved 3.5.
  fg_par.center_freq = 7.05;
  freq_from_input = 1;
  read_fg_parameters();
  EXPECT_EQ(fg_par.center_freq, 7.05);
  freq_from_input = 0;
  read_fg_parameters();
  EXPECT_EQ(fg_par.center_freq, 3.5);
}

// Mirroring is triggered by fft1_direction differing from corr_orientation. Bin k of 1024 moves to
// 1023 - k and its pair is swapped: bin 1023 holds (1023, -1023), so bin 0 ends as (-1023, 1023).
TEST_F(FreqControl, ReversedDirectionMirrorsTheTablesOnce) {
  for (int32_t k = 0; k < fft1_size; k++) {
    ampl_[k] = static_cast<float>(k);
    corr_[2 * k] = static_cast<float>(k);
    corr_[2 * k + 1] = -static_cast<float>(k);
  }
  power_sum_[3] = 5;
  fft1_direction = -1;
  corr_orientation = 1;
  compute_fg_hardware_frequency();
  EXPECT_EQ(corr_orientation, -1);
  EXPECT_FLOAT_EQ(ampl_[0], 1023);
  EXPECT_FLOAT_EQ(ampl_[1023], 0);
  EXPECT_FLOAT_EQ(corr_[0], -1023) << "real and imaginary parts exchanged";
  EXPECT_FLOAT_EQ(corr_[1], 1023);
  EXPECT_FLOAT_EQ(corr_[2 * 1023], 0);
  EXPECT_FLOAT_EQ(power_sum_[3], 0) << "the sums start again";
  // The first call has set the orientation equal to the direction; a second mirroring would bring
  // ampl_[0] back to 0.
  compute_fg_hardware_frequency();
  EXPECT_FLOAT_EQ(ampl_[0], 1023) << "the same direction again mirrors nothing";
}

}  // namespace
