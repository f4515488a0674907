// The status line, the K3 follower, the A/D margin line, the frequency
// readout and the TX graph texts.
#include "drivers/cat.h"
#include "drivers/hardware.h"
#include "drivers/k3_emulator.h"
#include "graph_fixture.h"
#include "graphs/baseband_graph.h"
#include "narrowband/baseband_filter.h"
#include "tx/tx_graph.h"
#include "tx/tx_output.h"

namespace {

// Fixture that puts the state shared by the status line, the K3 follower and the margin line at
// known values. These are globals, so what one test leaves behind would show up in the next.
class StatusLine : public GraphTest {
 protected:
  // 128 columns: the status line reaches column 80 and beyond.
  void SetUp() override {
    setup_graphs(1024, 600, GraphChain{});
    reset_k3_follower();
    // Close to the largest float, so the first margin a test measures counts as a new low.
    lowest_ad_margin = 3e38f;
    cat_port_open = 0;
    cat_rx_last_digits = 0;
  }
  void TearDown() override {
    cat_port_open = 0;
    std::memset(cat_answer, 0, sizeof cat_answer);
    bg_readout_x1 = bg_readout_x2 = bg_readout_y = -1;
    GraphTest::TearDown();
  }
  // A K3 answer with IF digits 5000, bandwidth 2700 Hz, CW pitch 600 Hz,
  // RF gain 250 (1.0), AGC 2 and VFO A at `vfo`.
  static void set_answer(const char* vfo = "00014074000") {
    // std::stoll reads base 10 by default, so the leading zeros of the digits do not make the
    // number octal. The copy also overwrites the single characters a test changed earlier.
    std::memcpy(cat_answer, K3Emulator::answer_for(std::stoll(vfo)).data(), 50);
  }
};

TEST_F(StatusLine, ModeInputAndNetworkOutput) {
  rx_mode = MODE_FM;
  ui.network_flag = 0;
  update_status_line();
  EXPECT_EQ(line_text(80, 0, 10), "MODE=FM");
  EXPECT_EQ(cell_colour(80, 0), 12);
  EXPECT_EQ(cell_colour(45, 0), 11) << "the input name";
  EXPECT_EQ(line_text(45, 1, 30), "") << "no send format, nothing on line 1";
  // The texts were drawn in colours 12 and 11; the colour set before the call has to be back
  // afterwards.
  EXPECT_EQ(text_colour, 7);
  // Two send formats are set at once. 0x01 alone reads RAW16 in TextsKeepOffTheWindows, so the
  // name expected here belongs to 0x80.
  ui.network_flag = 0x81;
  update_status_line();
  EXPECT_EQ(line_text(45, 1, 30), "NETWORKOUTPUT=BASEB24");
  EXPECT_EQ(cell_colour(45, 1), 13);
  EXPECT_STREQ(network_output_name(0x08), "FFT1");
  EXPECT_EQ(network_output_name(0x10000), nullptr) << "the receive half is not a send format";
}

TEST_F(StatusLine, InputNamesTheInput) {
  rx_mode = MODE_FM;
  struct Case {
    int32_t device, radio, network_flag;
    const char* recording;  // a replay of it, or none
    const char* shown;
  };
  // The receive format sits in the upper 16 bits of the flag: 0x80000 is 0x08 shifted up by 16,
  // hence FFT1 as for sending. 0x90000 is 0x09 shifted, two formats at once, which on the receive
  // side reads as an error. The expected texts are written without blanks.
  const Case cases[] = {
      {RXDEV_UNDEFINED, 0, 0, nullptr, "INPUT=Notdefined"},
      {RXDEV_DISABLED, 0, 0, nullptr, "INPUT=Hardwaredisabled"},
      {RXDEV_NETWORK, 0, 0x80000, nullptr, "INPUT=NETWORKFFT1"},
      {RXDEV_NETWORK, 0, 0x90000, nullptr, "INPUT=NETWORKERROR"},
      {0, RADIO_UNDEF, 0, nullptr, "INPUT=Soundcard"},
      {0, RADIO_SI570, 0, nullptr, "INPUT=SoundcardSi570"},
      {RXDEV_CLOUDIQ, 0, 0, nullptr, "INPUT=CloudIQ"},
      // A replay names its recording whatever input is set up.
      {RXDEV_UNDEFINED, 0, 0, "/data/rec/carriers.raw", "INPUT=Replaycarriers.raw"},
      {0, 0, 0, "a_recording_whose_name_is_longer_than_the_room_before_the_mode.raw",
       "INPUT=Replaya_recording_whose_nam"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    ui.rx_ad_device_no = c.device;
    ui.rx_soundcard_radio = c.radio;
    ui.network_flag = c.network_flag;
    if (c.recording) {
      // The temporary file has no name of its own to show; it only gives the replay an open file,
      // and the text comes from replay_file_name.
      replay_file = std::tmpfile();
      replay_file_name = c.recording;
      replay_state = REPLAY_OPEN;
    }
    update_status_line();
    // Columns 45 to 79 are the 35 cells before the mode, and the long recording name is cut to fit
    // them.
    EXPECT_EQ(line_text(45, 0, 35), c.shown);
    EXPECT_EQ(line_text(80, 0, 10), "MODE=FM") << "the input's text ends before the mode's";
    // Undone in each round, or the next case would still be taken for a replay and show a
    // recording's name.
    close_replay_file();
    replay_state = REPLAY_LIVE;
  }
}

// The texts keep their columns but take the first line that no window
// covers: a wide graph at the top keeps its frequency scale.
TEST_F(StatusLine, TextsKeepOffTheWindows) {
  rx_mode = MODE_FM;
  ui.network_flag = 0x01;
  make_plain_wide_graph();
  ASSERT_GE(wg_par.ytop, 2 * text_height) << "room for the two lines above the graph";
  update_status_line();
  EXPECT_EQ(line_text(80, 0, 10), "MODE=FM");
  EXPECT_EQ(line_text(45, 1, 25), "NETWORKOUTPUT=RAW16");
  wg_par.ytop = 0;
  make_wg_window(1);
  clear_lines(0, 1);  // as the graph's scale strip does
  update_status_line();
  // The integer division gives the text line that holds the graph's bottom row, and one more is
  // the first line wholly below it: a bottom row of 305 with lines of 10 rows gives 30 + 1 = 31,
  // which starts at row 310.
  const int32_t below = wg_par.ybottom / text_height + 1;
  EXPECT_EQ(line_text(80, below, 10), "MODE=FM");
  EXPECT_EQ(cell_colour(45, below), 11);
  EXPECT_EQ(line_text(45, below + 1, 25), "NETWORKOUTPUT=RAW16");
  EXPECT_NE(cell_colour(80, 0), 12);
  EXPECT_NE(cell_colour(45, 0), 11);
  // Back up again once the graph has moved down; the place below is blanked.
  wg_par.ytop = 20;
  make_wg_window(1);
  update_status_line();
  EXPECT_EQ(line_text(80, 0, 10), "MODE=FM");
  EXPECT_EQ(line_text(45, below, 60), "");
  EXPECT_EQ(line_text(45, below + 1, 60), "");
}

TEST_F(StatusLine, K3AnswerIsParsedAndFollowed) {
  set_answer();
  K3Answer f;
  ASSERT_TRUE(parse_k3_answer(cat_answer, f));
  // The four IF digits count hertz above 8210 kHz: 5000 gives 8210 + 5.000 = 8215.000 kHz.
  EXPECT_DOUBLE_EQ(f.if_khz, 8215.0);
  EXPECT_DOUBLE_EQ(f.bandwidth_hz, 2700);
  EXPECT_DOUBLE_EQ(f.cw_pitch_hz, 600);
  EXPECT_DOUBLE_EQ(f.rf_gain, 1.0);
  EXPECT_EQ(f.agc_code, 2);
  EXPECT_DOUBLE_EQ(f.vfo_a_hz, 14074000);
  EXPECT_EQ(f.mode_digit, 1);
  // Character 30 is the AGC flag. With it off the code reads 0, though the AGC digit itself is
  // still in the answer.
  cat_answer[30] = '0';
  ASSERT_TRUE(parse_k3_answer(cat_answer, f));
  EXPECT_EQ(f.agc_code, 0) << "the AGC digit counts only with its flag";
  cat_port_open = 1;
  set_answer();
  // Both directions start at 1 so that the turn to -1 at 14.074 MHz can be seen.
  fg_par.direction = 1;
  fft1_direction = 1;
  update_status_line();
  EXPECT_EQ(fg_par.direction, -1) << "below 50 MHz the spectrum is reversed";
  EXPECT_EQ(fft1_direction, -1);
  EXPECT_FLOAT_EQ(bg_par.filter_flat, 1350) << "half the bandwidth";
  EXPECT_EQ(line_text(1, 0, 26), "FREQ=off") << "channel 0 not in use";
  EXPECT_EQ(cell_colour(1, 0), 10);
  set_answer("00050000000");
  update_status_line();
  EXPECT_EQ(fg_par.direction, 1) << "50.000000 MHz lies inside the 6 m band";
  set_answer("00054000000");
  update_status_line();
  EXPECT_EQ(fg_par.direction, 1) << "and 54.000000 MHz";
  // One hertz above the band reverses the spectrum again: the rule is the closed range from
  // 50000000 to 54000000 Hz, not everything from 50 MHz up.
  set_answer("00054000001");
  update_status_line();
  EXPECT_EQ(fg_par.direction, -1);
}

TEST_F(StatusLine, UnparsedK3AnswerChangesNothing) {
  cat_port_open = 1;
  set_answer();
  update_status_line();
  // The copies are taken after one good answer, so a difference found later can only come from the
  // bad ones.
  const K3FollowerState followed = k3_state;
  const BgParRecord bg = bg_par;
  const int32_t setups = narrowband_setup_count;
  // Garbled digits, and an answer without its markers.
  cat_answer[36] = 'x';
  update_status_line();
  std::memset(cat_answer, 0, sizeof cat_answer);
  update_status_line();
  EXPECT_EQ(std::memcmp(&k3_state, &followed, sizeof followed), 0);
  EXPECT_EQ(std::memcmp(&bg_par, &bg, sizeof bg), 0) << "no default IF, RF gain or AGC applied";
  EXPECT_EQ(narrowband_setup_count, setups);
  K3Answer f;
  set_answer();
  // The colon follows '9' in ASCII, so a digit check without an upper bound would let it through.
  // Character 4 is the tens digit of the IF.
  cat_answer[4] = ':';
  EXPECT_FALSE(parse_k3_answer(cat_answer, f));
}

TEST_F(StatusLine, K3FollowerMovesChannelZero) {
  make_plain_wide_graph();
  cat_port_open = 1;
  ui.rx_ad_speed = 10240;
  rx_mode = MODE_CW;
  fg_par.center_freq = 8.215;
  fg_par.direction = 1;
  // Channel 0 has to be in use, or the status line would read FREQ=off, and it starts far from the
  // frequency expected below.
  set_mix1_frequency(0, 3000);
  // The IF 500 Hz above the box's centre.
  set_answer();
  cat_answer[5] = '5';  // IF digits 5005: 8215.005 kHz
  update_status_line();
  // The IF of 8215.005 kHz lies 5 Hz above the centre of 8.215 MHz, and the VFO at 14.074 MHz has
  // turned the direction from 1 to -1. Half of 10240 is 5120, so the channel lands on 5115 Hz.
  EXPECT_NEAR(mix1_channel_freq[0], 5120 - 5, 1e-3) << "half the rate plus direction x the IF offset";
  EXPECT_FLOAT_EQ(bg_par.bfo_freq, 600) << "the CW pitch";
  EXPECT_EQ(line_text(1, 0, 26), "K3IFFREQ=8215.005kHz");
}

TEST_F(StatusLine, AdMarginWarnsOnceForEachNewLow) {
  make_plain_wide_graph();
  rx_mode = MODE_TXTEST;
  ui.rx_ad_channels = 2;
  // The first warning line starts at (screen_width / 2 - 9 cells, ytop + 5).
  auto warned = [] { return screen_text(screen_width / 2 - 9 * text_width, screen_width, wg_par.ytop + 5) != ""; };
  ad_peak[0] = 100;
  // This comes to 32391, a margin of about 0.1005 dB. The other channel's peak of 100 must not
  // matter: the margin follows the larger peak.
  ad_peak[1] = static_cast<int32_t>(32768 / std::pow(10, 0.1 / 20)) - 1;  // just over 0.1 dB
  show_ad_margin();
  EXPECT_EQ(line_text(10, screen_last_line, 20), "A/Dmargin0.10dB");
  EXPECT_FALSE(warned()) << "0.1 dB or more never warns";
  ad_peak[1] = 32767;
  show_ad_margin();
  EXPECT_TRUE(warned());
  EXPECT_NEAR(lowest_ad_margin, -20 * std::log10(32767 / 32768.0), 1e-5);
  // Wipes the earlier warning, so text found after the next call could only be new.
  clear_screen();
  show_ad_margin();
  EXPECT_FALSE(warned()) << "the same margin again does not warn";
  ad_peak[0] = 40000;
  show_ad_margin();
  EXPECT_TRUE(warned()) << "a smaller one does";
  // A peak of 40000 would work out at about -1.73 dB. It is held at a tiny positive value, still
  // below the 0.000265 dB of the peak 32767, so it counts as a new low.
  EXPECT_FLOAT_EQ(lowest_ad_margin, 1e-7f) << "a peak over full scale counts as no margin";
}

TEST_F(StatusLine, FrequencyReadout) {
  bg_readout_x1 = 100;
  bg_readout_x2 = 260;
  bg_readout_y = 400;
  fft3_bin_hz = 1;
  struct Case {
    double base_100khz;
    float channel_hz;
    const char* shown;
  };
  // The readout in kHz is the base times 100 plus the channel's hertz over 1000: 70 x 100 + 74 =
  // 7074. Up to and including 1500 kHz it has three decimals, above that two, which is why 10 Hz
  // more turns 1500.000 into 1500.01.
  for (Case c : {Case{14.0, 10000, "1410.000"}, Case{15.0, 0, "1500.000"}, Case{15.0, 10, "1500.01"},
                 Case{70.0, 74000, "7074.00"}}) {
    spectrum_base_100khz = c.base_100khz;
    mix1_channel_freq[0] = c.channel_hz;
    update_freq_readout();
    EXPECT_EQ(screen_text(100, 260, 402), c.shown) << c.channel_hz;
  }
  EXPECT_NEAR(selected_freq_khz, 7074.0, 1e-9);
  fft3_bin_hz = 0.05f;
  update_freq_readout();
  EXPECT_EQ(screen_text(100, 260, 402), "7074.000000") << "six decimals for a fine fft3";
  fft3_bin_hz = 1;
  mix1_channel_freq[0] = -1;
  update_freq_readout();
  // The range read is 10 pixels wider than the box on both sides, so leftovers just outside it
  // would be found too.
  EXPECT_EQ(screen_text(90, 270, 402), "") << "channel 0 not in use: the box is cleared";
  // A box too narrow for the digits before the point shows nothing.
  bg_readout_x2 = 120;
  // Puts channel 0 in use again, so the empty result must come from the width: 20 pixels hold two
  // 8-pixel characters.
  mix1_channel_freq[0] = 100;
  update_freq_readout();
  EXPECT_EQ(screen_text(90, 270, 402), "");
}

TEST_F(StatusLine, TxGraphTexts) {
  tg_buttons[TG_FREQ] = ButtonBox{10, 110, 400, 412};
  tg_buttons[TG_ON_OFF] = ButtonBox{120, 150, 400, 412};
  tg_par.freq = 144.3;
  tx_output_on = 1;
  update_tg_texts();
  EXPECT_EQ(screen_text(13, 110, 402), "144.300000");
  EXPECT_EQ(screen_text(123, 150, 402), "On");
  EXPECT_EQ(pixel_at(120, 400), 7) << "the box outline";
  replay_state = 2;
  clear_screen();
  update_tg_texts();
  EXPECT_EQ(screen_text(13, 110, 402), "") << "nothing during a replay";
  replay_state = 0;
  // The fixture's TearDown does not reset the buttons or the TX state, so the test does it here.
  for (auto& b : tg_buttons) b = ButtonBox{-1, -1, -1, -1};
  tx_output_on = 0;
}

}  // namespace
