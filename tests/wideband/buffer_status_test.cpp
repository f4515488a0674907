// Fill and delay figures of the rings, the amplitude margins and the rate
// check.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "frame/fonts.h"
#include "frame/genparm.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/mix1.h"
#include "wideband/buffer_status.h"
#include "chain_fixture.h"

namespace {

// One waiting block of 16 frames gives the timf1 figures a known value that is not zero, 16 /
// 48000 s, which the delay tests then build on.
class BufferStatus : public ::testing::Test {
 protected:
  ChainFixture chain;
  void SetUp() override {
    ChainShape shape;
    shape.fft1_size = 64;
    shape.block_frames = 16;
    chain.build(shape);
    // One input block waits in timf1.
    timf1_wr = snd[RXAD].block_bytes;
  }
  void TearDown() override { chain.release(); }
};

TEST_F(BufferStatus, AmplitudeMargins) {
  struct Case {
    int32_t peak;
    const char* shown;
  };
  // A peak of 0 shows the same margin as 1, about 20 log10(32767) = 90.31 dB, so the logarithm of
  // zero never arises. Half scale, 16384, gives 6.02 dB.
  for (Case c : {Case{0, "90.31"}, Case{32767, "0.00"}, Case{16384, "6.02"}, Case{1, "90.31"}}) {
    char text[16];
    snprintf(text, sizeof text, "%2.2f", amplitude_margin(c.peak));
    EXPECT_STREQ(text, c.shown) << c.peak;
  }
}

TEST_F(BufferStatus, Timf1FillIsZeroDuringReplay) {
  EXPECT_EQ(get_timf1_fill(), 16);
  EXPECT_FLOAT_EQ(timf1_fill_seconds, 16.0f / 48000);
  // The waiting data are unchanged; the replay state alone makes the fill zero.
  replay_state = 2;
  EXPECT_EQ(get_timf1_fill(), 0);
  EXPECT_EQ(timf1_fill_seconds, 0);
}

TEST_F(BufferStatus, WithoutSignalOnlyTheWidebandRingsCount) {
  // The 7 seconds must neither be recomputed nor enter the total, which would show at once in the
  // sum below.
  timf3_fill_seconds = 7;  // kept from the last full computation
  compute_buffer_delays();
  EXPECT_FLOAT_EQ(total_delay_seconds, timf1_fill_seconds);
  EXPECT_EQ(da_ring_seconds, 0);
  EXPECT_EQ(da_device_seconds, 0);
  EXPECT_EQ(timf3_fill_seconds, 7);

  genparm[GENPARM_ENABLE_SECOND_FFT] = 1;
  // The write position counts floats, so two whole transforms wait.
  fft1_wr_pos = 2 * fft1_transform_floats;
  compute_buffer_delays();
  EXPECT_FLOAT_EQ(fft1_fill_transforms, 2);
  EXPECT_FLOAT_EQ(total_delay_seconds, timf1_fill_seconds + 2 * fft1_seconds);
}

TEST_F(BufferStatus, FullChainDelay) {
  // A channel frequency makes the computation go on into the baseband part, which the test above
  // leaves out.
  mix1_channel_freq[0] = 1000;
  fft1_wr_pos = 3 * fft1_transform_floats;
  baseb_size = 4096;
  baseb_write_index = 100;
  baseb_output_index = 4000;  // the writer has wrapped
  baseband_sampling_speed = 1000;
  snd[RXDA].tot_frames = 777;
  snd[RXDA].min_used_frames = 5;
  compute_buffer_delays();
  // The index difference 100 - 4000 is negative, so the ring size is added: -3900 + 4096 = 196
  // points, or 0.196 s at 1000 points per second.
  EXPECT_FLOAT_EQ(baseb_fill_points, 196);
  EXPECT_FLOAT_EQ(baseb_fill_seconds, 0.196f);
  EXPECT_EQ(snd[RXDA].min_used_frames, 777) << "the minimum restarts while the output does not run";
  EXPECT_FLOAT_EQ(total_delay_seconds, timf1_fill_seconds + 3 * fft1_seconds + 0.196f);
}

TEST_F(BufferStatus, SpeedErrorOnlyBeyondOnePercent) {
  ui.rx_ad_speed = 100000;
  struct Case {
    float measured;
    bool error;
  };
  // One percent of 100000 is 1000. Exactly 99000 and 101000 are still accepted, 1.1 percent is
  // not, and -1 stands for a rate that must not raise the error.
  for (Case c : {Case{-1, false}, Case{101000, false}, Case{99000, false}, Case{101100, true}, Case{98000, true}}) {
    measured_ad_rate = c.measured;
    testing::internal::CaptureStdout();
    show_rate_status();
    std::string shown = testing::internal::GetCapturedStdout();
    EXPECT_EQ(shown.find("RX A/D SPEED ERROR") != std::string::npos, c.error) << c.measured << ": " << shown;
  }
}

// The two boxes share the bottom left corner: switching one on clears the
// other's area and flag.
TEST_F(BufferStatus, BoxesExcludeEachOther) {
  create_frame_buffer(640, 480);
  select_font(1);
  // A cell of each area that no label covers.
  auto pixel_of_cell = [](int32_t column, int32_t line) {
    int32_t x = column * text_width + 1;
    int32_t y = line * text_height + 1;
    return screen_buffer[x + (screen_height - y) * screen_width];
  };
  const int32_t l = screen_last_line;
  // The flag of the box to be drawn is set by the caller; the drawing function only clears the
  // other one.
  amplitude_margins_on = 1;
  make_buffer_status_box();
  EXPECT_EQ(pixel_of_cell(27, l - 7), 38);
  EXPECT_EQ(delay_box_on, 0);
  delay_box_on = 1;
  make_delay_box();
  EXPECT_EQ(amplitude_margins_on, 0);
  EXPECT_EQ(pixel_of_cell(27, l - 7), 0) << "the margin area is cleared";
  // These cells are drawn while cell 27 stays 0, which shows that the other area is cleared
  // without damage to the new box.
  EXPECT_EQ(pixel_of_cell(25, l - 7), 38);
  EXPECT_EQ(pixel_of_cell(39, l - 8), 38);
  amplitude_margins_on = 1;
  make_buffer_status_box();
  EXPECT_EQ(delay_box_on, 0);
  EXPECT_EQ(pixel_of_cell(39, l - 8), 0) << "the delay area is cleared";
}

}  // namespace
