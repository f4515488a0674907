// The whole program on the Kestrelon receiver library of the build, its
// receivers simulated behind the library's driver interface: the user sets
// the receiver up by keys ("SELECT HARDWARE FOR RX", E), and a receive mode
// shows the simulated carriers at their frequencies, takes the stream at
// its rate and tunes and attenuates the receiver as the driver computes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/program_under_x.h"
#include "drivers/hardware.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/ui_params.h"

namespace {

// The receiver's DDC types: sampling rate, bandwidth and bits, as the set-up
// lists them.
constexpr int32_t ddc_types[21][3] = {
    {25000, 20000, 32},     {32000, 24000, 32},     {40000, 32000, 32},     {50000, 40000, 32},
    {62500, 50000, 32},     {80000, 64000, 32},     {100000, 80000, 32},    {125000, 100000, 32},
    {160000, 125000, 32},   {200000, 160000, 32},   {250000, 200000, 32},   {312500, 250000, 32},
    {400000, 320000, 32},   {500000, 400000, 32},   {625000, 500000, 32},   {800000, 640000, 32},
    {1000000, 800000, 32},  {1250000, 1000000, 32}, {1666667, 1250000, 32}, {2000000, 1500000, 32},
    {2500000, 2000000, 32},
};
constexpr int32_t RATE_NO = 10;
constexpr int32_t RATE = 250000;

class KestrelonProgram : public ProgramOnDisplay {
 protected:
  UiParams saved{};  // as W saved them

  void SetUp() override {
    ProgramOnDisplay::SetUp();
    use_program_settings();
    // Room for the whole rate list.
    ui.screen_height_factor = 100;
    use_sound_card(IQ_DATA);
    write_par_userint();
    // Three receivers, the second of them carrying two carriers around
    // the frequency box's first centre, 7 MHz.
    std::ofstream(dir + "units") << "unit 10C01005 1 1.4\n"
                                 << "unit 10C01007 1 1.3\n"
                                 << "carrier 7030000 -20\ncarrier 6940000 -35\nnoise -90\npace real\n"
                                 << "transcript " << dir << "unit.log\n"
                                 << "unit 11A00001 1 1.4\n";
  }

  void run() {
    run_program({build_dir + "tamrel"}, {{"TAMREL_DLL_DIR", build_dir + "lib/"},
                                         {"TAMREL_VT84RX_DRIVER", build_dir + "tests/lib/libvt84rx-sim.so"},
                                         {"TAMREL_VT84RX_SIM", dir + "units"}});
    await_window();
  }

  void enter(const std::string& digits) {
    std::string names;
    for (char c : digits) names += (c == '-' ? std::string("minus") : std::string(1, c)) + " ";
    keys(names + "Return");
  }

  // What the chosen unit was asked, one request a line.
  std::string unit_log() { return read_file(dir + "unit.log"); }

  // The lines of the rate list on the screen, by their numbers.
  static std::vector<std::vector<int32_t>> listed_rates(const std::vector<std::string>& lines) {
    std::vector<std::vector<int32_t>> rows;
    for (const std::string& line : lines) {
      int32_t no, rate, bandwidth, bits;
      char rest;
      if (std::sscanf(line.c_str(), "%d %d %d %d %c", &no, &rate, &bandwidth, &bits, &rest) == 4)
        rows.push_back({no, rate, bandwidth, bits});
    }
    return rows;
  }

  // Main menu U, A, E and the receiver's questions; W saves the settings.
  void set_up_the_receiver() {
    keys("u");
    ASSERT_TRUE(shows("CURRENT A/D and D/A SETUP FOR RX"));
    keys("a");
    ASSERT_TRUE(shows("SELECT HARDWARE FOR RX"));
    keys("e");
    ASSERT_TRUE(shows("01    serial=10C01007"));
    EXPECT_TRUE(shows("00    serial=10C01005"));
    EXPECT_TRUE(shows("02    serial=11A00001"));
    shot("units");
    keys("1 Return");
    ASSERT_TRUE(shows("Select sampling rate (DDC mode) by line number"));
    EXPECT_EQ(read_file(dir + "par_kestrelon_sernum"), "10C01007");
    std::vector<std::vector<int32_t>> expected;
    for (int32_t no = 0; no < 21; no++)
      expected.push_back({no, ddc_types[no][0], ddc_types[no][1], ddc_types[no][2]});
    EXPECT_EQ(listed_rates(text_lines(shot("rates"))), expected);
    enter(std::to_string(RATE_NO));
    ASSERT_TRUE(shows("Set sampling clock shift (Hz))"));
    enter("0");
    ASSERT_TRUE(shows("Max freq (Hz) without MW filter"));
    enter("1800000");
    ASSERT_TRUE(shows("Enable dither ? (0/1)"));
    enter("1");
    shot("after_setup");
    EXPECT_TRUE(eventually([&] { return read_file(dir + "par_kestrelon").rfind("Rate no [10]\n", 0) == 0; }))
        << read_file(dir + "par_kestrelon");
    EXPECT_NE(read_file(dir + "par_kestrelon").find("Sampl. rate [250000]\nSampl. clk adjust [0]\n"
                                                    "MW filter maxfreq [1800000]\nDither [1]\nCheck [316]\n"),
              std::string::npos)
        << read_file(dir + "par_kestrelon");
    EXPECT_TRUE(eventually([&] { return unit_log().find("SET_POWER 0") != std::string::npos; })) << unit_log();
    const std::string log = unit_log();
    const size_t on = log.find("SET_POWER 1\nUPLOAD_FPGA "), off = log.find("SET_POWER 0\n");
    EXPECT_NE(on, std::string::npos) << log;
    EXPECT_LT(on, off) << log;
  }

  // Back on the RX set-up screen: no sound output on a test machine; W
  // saves the settings.
  void save_the_settings() {
    ASSERT_TRUE(shows("rate number        = 10 ( 250.000 kHz)"));
    ASSERT_TRUE(save_without_sound_output(saved));
    EXPECT_EQ(saved.rx_ad_device_no, RXDEV_KESTRELON);
    EXPECT_EQ(saved.rx_ad_speed, RATE);
  }

  void start_ssb() { ASSERT_TRUE(start_ssb_on(saved)); }

  // A value typed into the frequency box: its frequency or its gain line.
  void type_into_the_frequency_box(bool gain, const std::string& value) {
    click(fg_par.xleft + 50, gain ? fg_par.ybottom - 5 : fg_par.yborder - 3);
    enter(value);
  }

  // The centre frequency the box shows.
  std::string box_frequency() {
    return glyphs_along(shot("box"), fg_par.xleft + text_width, fg_par.xright - text_width,
                        fg_par.yborder - text_height - 1);
  }

  // The rate the program measured, as the delay box shows it.
  int32_t shown_ad_rate() {
    for (const std::string& line : text_lines(shot("delay_box"))) {
      const size_t at = line.find("A/D:");
      if (at != std::string::npos && line.find("Hz", at) != std::string::npos) return std::atoi(line.c_str() + at + 4);
    }
    return -1;
  }
};

TEST_F(KestrelonProgram, SetUpByKeysThenReceivesTunesAndAttenuates) {
  run();
  set_up_the_receiver();
  save_the_settings();
  start_ssb();
  for (const double hz : {7030000.0, 6940000.0}) {
    SCOPED_TRACE(hz);
    GraphSignal carrier;
    eventually(
        [&] {
          carrier = find_on_wide_graph(shot("wide_graph"), hz * 1e-6);
          return carrier.stands_out;
        },
        20000);
    EXPECT_TRUE(shown_at_its_column(carrier, 2));
  }
  EXPECT_NE(unit_log().find("SET_DDC1_FREQUENCY 7000001\n"), std::string::npos) << unit_log();
  keys("t");
  int32_t rate = -1;
  EXPECT_TRUE(eventually([&] { return std::abs((rate = shown_ad_rate()) - RATE) <= RATE / 1000; }, 20000))
      << "the A/D rate shown: " << rate;
  type_into_the_frequency_box(false, "60");
  EXPECT_TRUE(eventually([&] { return unit_log().find("SET_DDC1_FREQUENCY 7050001\n") != std::string::npos; }))
      << unit_log();
  // The box moved to 7.05 MHz, and the wide graph with it.
  EXPECT_TRUE(eventually([&] { return box_frequency() == "7.050"; })) << box_frequency();
  GraphSignal carrier;
  eventually(
      [&] {
        carrier = find_on_wide_graph(shot("retuned"), 7.03);
        return carrier.stands_out;
      },
      20000);
  EXPECT_TRUE(shown_at_its_column(carrier, 2));
  type_into_the_frequency_box(true, "-7");
  EXPECT_TRUE(eventually([&] { return unit_log().find("SET_ATTENUATOR 6\n") != std::string::npos; })) << unit_log();
  shot("tuned");
  keys("x");
  EXPECT_TRUE(shows("B = Back to SSB without change"));
  keys("x");
  EXPECT_TRUE(shows("D=SSB"));
  keys("Escape");
  EXPECT_EQ(end_of_run(20000), 0) << log();
  const std::string log = unit_log();
  EXPECT_NE(log.rfind("SET_POWER 0\n"), log.find("SET_POWER 0\n")) << "the mode's end powers the unit off";
}

}  // namespace
