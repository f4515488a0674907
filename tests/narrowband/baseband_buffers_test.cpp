// The baseband rings: their sizes, which exist for which settings, their
// clearing, the allocation's last resort, the AGC constants, the output
// rate divider and the taking over of the pending output settings.
#include <gtest/gtest.h>

#include <cmath>

#include "narrowband_fixture.h"
#include "support.h"

namespace {

// Exercises the baseband set-up and checks the global sizes, pointers and settings it leaves
// behind. build() makes the earlier stages, gives channel 0 a frequency and then makes the
// baseband. Tests that go further change a few globals and call one set-up function again on that
// state. Writing -1 to baseb_fft_size beforehand marks the rings stale, so that
// make_baseband_filter() makes them anew. All this state is shared by the whole process, so
// TearDown() releases the stages after each test.
class BasebandBuffers : public ::testing::Test {
 protected:
  // Returns void because a failing ASSERT_EQ leaves through a plain return.
  void build(const StageShape& shape = StageShape{}) {
    stages.build(shape);
    mix1_channel_freq[0] = 1000;
    stages.build_baseband();
    ASSERT_EQ(tmverr_code, 0);
  }
  void TearDown() override {
    stages.release();
    // The out-of-memory test leaves 2 here, which would otherwise carry over into the next test.
    mode_exit_code = 0;
  }

  // Looks up the size in bytes under which a ring was entered in the memory table. A negative size
  // ends the table, and -1 tells an absent ring from one of zero bytes.
  static int64_t registered_bytes(int32_t id) {
    for (const MemallocEntry& e : baseb_memory_table) {
      if (e.size < 0) break;
      if (e.id == id) return e.size;
    }
    return -1;
  }

  NarrowbandStages stages;
};

TEST_F(BasebandBuffers, Sizes) {
  build();
  const int32_t bt = baseb_fft_size;
  // A power of two shares no bit with the number below it: 8192 & 8191 is 0. Zero passes this too,
  // so the lower bounds that follow are needed as well.
  EXPECT_EQ(rxda_buffer_size & (rxda_buffer_size - 1), 0);
  EXPECT_GE(rxda_buffer_size, 8192);
  EXPECT_GE(rxda_buffer_size, 8 * snd[RXDA].block_frames);
  EXPECT_EQ(rxda_mask, rxda_buffer_size - 1);
  EXPECT_EQ(baseb_size & (baseb_size - 1), 0);
  EXPECT_GE(baseb_size, 8 * bt);
  EXPECT_GE(baseb_size, 4 * cg_scope_lag);
  EXPECT_GE(baseb_size, static_cast<int32_t>(genparm[GENPARM_BASEBAND_STORAGE_TIME] * baseband_sampling_speed));
  EXPECT_EQ(baseb_mask, baseb_size - 1);
  // Blocks advance by half a transform, so a ring of 8 transforms holds 16 blocks.
  EXPECT_EQ(baseb_block_count, 2 * baseb_size / bt);
  EXPECT_GE(cg_average_blocks, 3);
  EXPECT_LE(cg_average_blocks, baseb_block_count - 1);
  EXPECT_EQ(cg_picture_interval, cg_average_blocks / 20);
  EXPECT_EQ(cg_scope_inc, cg_scope_lag / 2);
  EXPECT_EQ(baseb_seven_eighths, 7 * baseb_size / 8);
  EXPECT_EQ(cg_picture_side % 2, 0);
  EXPECT_EQ(baseb_fft.overlap_points + baseb_fft.new_points, static_cast<uint32_t>(bt));
  // Both overlaps must span the same time, so the baseband one is scaled by the decimation: 16
  // points at a decimation of 8 are 128 fft3 points.
  EXPECT_EQ(fft3_overlap_points, static_cast<int32_t>(baseb_fft.overlap_points) * (fft3_size / bt));
  EXPECT_FLOAT_EQ(baseb_block_time, fft3_new_points / timf3_sampling_speed);
  EXPECT_EQ(baseb_write_index, 0);
  EXPECT_EQ(baseb_fill_unit, baseb_size / 128);
  // The peak halves in 5 * baseb_bw_points steps: with 10 points the factor is about 0.986, and 50
  // steps give 0.5.
  EXPECT_FLOAT_EQ(baseb_peak_decay, std::pow(0.5f, 0.2f / baseb_bw_points));
}

struct PresenceCase {
  int32_t mode;
  int32_t coherent;
  int32_t agc;
  int32_t morse;
  int64_t agc_floats;   // per point, -1 absent
  int64_t peak_floats;  // per point, -1 absent
  bool morse_rings;
};

// BasebandBuffers already derives from Test, so the parameter comes through WithParamInterface;
// TestWithParam would bring in a second Test base.
class BasebandPresence : public BasebandBuffers, public ::testing::WithParamInterface<PresenceCase> {};

TEST_P(BasebandPresence, RingsByAgcAndMorse) {
  const PresenceCase& c = GetParam();
  StageShape shape;
  shape.mode = c.mode;
  shape.coherent = c.coherent;
  shape.agc = c.agc;
  shape.morse = c.morse;
  build(shape);
  const int64_t n = baseb_size;
  auto per_point = [&](int32_t id) {
    const int64_t bytes = registered_bytes(id);
    // Four bytes per float: 65536 bytes for 8192 points give 2. An absent ring stays -1 instead of
    // being divided to 0.
    return bytes < 0 ? -1 : bytes / (4 * n);
  };
  EXPECT_EQ(per_point(18), c.agc_floats);
  EXPECT_EQ(per_point(1892), c.agc_floats);
  EXPECT_EQ(per_point(14), c.peak_floats);
  EXPECT_EQ(per_point(15), c.peak_floats);
  EXPECT_EQ(baseb_agc != nullptr, c.agc_floats > 0);
  EXPECT_EQ(cw_runs != nullptr, c.morse_rings);
  EXPECT_EQ(baseb_wide != nullptr, c.morse_rings);
  if (c.morse_rings) {
    // The bandwidth is cut to a whole number before the sign changes, so 12.7 points give -12.
    const int16_t key_up = static_cast<int16_t>(-static_cast<int32_t>(baseb_bw_points));
    for (int32_t j = 0; j < baseb_size; j += 97) ASSERT_EQ(cw_runs[j], key_up) << j;
  }
}

// AGC 1 takes one float per point and AGC 2 takes two. With the AGC off there are no AGC rings,
// but Morse decoding still needs the peak rings, at one float per point.
INSTANTIATE_TEST_SUITE_P(Cases, BasebandPresence,
                         ::testing::Values(PresenceCase{MODE_CW, 0, 0, 0, -1, -1, false},
                                           PresenceCase{MODE_CW, 0, 1, 0, 1, 1, false},
                                           PresenceCase{MODE_AM, 2, 2, 0, 2, 2, false},
                                           PresenceCase{MODE_CW, 0, 0, 1, -1, 1, true}));

// The whole ring starts cleared: the first AGC pass looks at the points
// before the first new one, at the end of the ring.
TEST_F(BasebandBuffers, WholeRingsCleared) {
  build();
  // The start cannot be negative, since the ring holds at least 8 transforms.
  for (int32_t j = baseb_size - 8 * baseb_fft_size; j < baseb_size; j++) {
    ASSERT_EQ(baseb_power[j], 0) << j;
    ASSERT_EQ(baseb_peak_power[j], 0) << j;
    ASSERT_EQ(baseb_raw[2 * j], 0) << j;
  }
}

// When not even the smallest usable ring fits, the mode ends with "Out of
// memory" instead of halving on.
TEST_F(BasebandBuffers, AllocationStopsAtTheSmallestRing) {
  build();
  ui.rx_ad_speed = 1;  // an RX output ring far beyond any block
  baseb_fft_size = -1;
  make_baseband_filter();
  EXPECT_EQ(mode_exit_code, 2);
  EXPECT_EQ(baseb_memory, nullptr);
  // Together the two bounds show that halving went as far as it could: one more step would leave
  // fewer than 8 transforms.
  EXPECT_GE(baseb_size, 8 * baseb_fft_size);
  EXPECT_LT(baseb_size, 16 * baseb_fft_size);
  // Running out of memory ends the mode through mode_exit_code and raises no error code.
  EXPECT_EQ(tmverr_code, 0);
}

TEST_F(BasebandBuffers, FmStereoNeedsOneChannel) {
  StageShape shape;
  shape.mode = MODE_FM;
  shape.input_rate = 4 * 192000;
  shape.reduction = 2;
  shape.flat = 90000;
  shape.agc = 0;
  stages.build(shape);
  mix1_channel_freq[0] = 1000;
  stages.build_baseband();
  ASSERT_GT(baseband_sampling_speed, 105000);
  // The pilot table spans 10 ms: 1920 points at a rate of 192000.
  EXPECT_EQ(fm_pilot_points, static_cast<int32_t>(0.01 * baseband_sampling_speed));
  EXPECT_NE(fm_pilot_table, nullptr);
  EXPECT_GT(fm_fir_53k_taps, 0);
  TmverrRecorder recorder;
  // The first set-up passed with the default channel count; asking for two channels and remaking
  // the rings must give exactly this one error.
  baseb_out_channels = 2;
  baseb_fft_size = -1;
  make_baseband_filter();
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{873105});
}

TEST_F(BasebandBuffers, AgcConstants) {
  build();
  const double r = baseband_sampling_speed;
  bg_par.agc_attack = 3;
  bg_par.agc_release = 5;
  bg_par.agc_hang = 4;
  // Values that differ from the start values, to show that set_agc_constants() also resets the
  // running state.
  agc_level[0] = 7;
  agc_slow[1] = 3;
  set_agc_constants();
  EXPECT_FLOAT_EQ(agc_fixed_factor, std::pow(0.5, 2000 / r));
  EXPECT_FLOAT_EQ(agc_fixed_rest, 1 - agc_fixed_factor);
  // The setting is a power of two in time: attack 3 halves the level in 8 ms, and release 5 in 64
  // ms. The fixed factor halves it in 0.5 ms.
  EXPECT_FLOAT_EQ(agc_attack_factor, std::pow(0.5, 1000 / (8 * r)));
  EXPECT_FLOAT_EQ(agc_release_factor, std::pow(0.5, 500 / (32 * r)));
  // 1.7 to the 4th is about 8.35, so the hang lasts some 84 ms unless half the ring is shorter.
  EXPECT_EQ(agc_hang_points, std::min<int32_t>(baseb_size / 2, static_cast<int32_t>(r * std::pow(1.7, 4) * 0.01)));
  EXPECT_EQ(agc_level[0], 1);
  EXPECT_EQ(agc_slow[1], 0);
}

TEST_F(BasebandBuffers, OutputRateDivider) {
  build();
  struct Case {
    int32_t speed;
    float ratio;
    int32_t network;
    int32_t divider;
  };
  // 48000 / 4 and 192000 / 16 both end at 12000, while 16000 is not halved to 8000. A ratio of 6
  // holds 192000 at 2, the network flag forces 1 where 4 was chosen before, and the huge last case
  // shows the limit of 32.
  for (const Case& c : {Case{48000, 16, 0, 4}, Case{16000, 16, 0, 1}, Case{192000, 6, 0, 2},
                        Case{192000, 1000, 0, 16}, Case{48000, 16, 1 << BASEBAND16, 1}, Case{1 << 30, 1e9f, 0, 32}}) {
    genparm[GENPARM_OUTPUT_SPEED] = c.speed;
    output_baseband_ratio = c.ratio;
    ui.network_flag = c.network;
    choose_output_rate_divider();
    EXPECT_EQ(output_rate_divider, c.divider) << c.speed << " " << c.ratio;
  }
  ui.network_flag = 0;
}

// The pending output settings against the sound card's limits.
TEST_F(BasebandBuffers, PendingOutputSettings) {
  build();
  struct Case {
    const char* name;
    int32_t mode, coherent, delay, xy, agc, max_channels, bfo;
    int32_t want_coherent, want_out_channels, want_output_channels, want_agc, want_delay, want_xy;
  };
  // Settings that cannot be met are replaced, not refused: coherent mode 2 on one channel becomes
  // 3, and an unknown mode 7 becomes 0. X+y raises the AGC flag to 2 even where one channel turns
  // x+y itself off.
  const Case cases[] = {
      {"plain", MODE_CW, 0, 0, 0, 1, 2, 1, 0, 1, 1, 1, 0, 0},
      {"coherent needs two", MODE_AM, 1, 0, 0, 1, 2, 0, 1, 2, 2, 1, 0, 0},
      {"coherent on one channel", MODE_AM, 2, 0, 0, 1, 1, 0, 3, 1, 1, 1, 0, 0},
      {"delay with the bfo", MODE_CW, 0, 1, 0, 1, 2, 1, 0, 2, 2, 1, 1, 0},
      {"delay without the bfo", MODE_AM, 0, 1, 0, 1, 2, 0, 0, 1, 1, 1, 0, 0},
      {"x+y", MODE_CW, 0, 0, 1, 1, 2, 1, 0, 2, 2, 2, 0, 1},
      {"x+y on one channel", MODE_CW, 0, 0, 1, 1, 1, 1, 0, 1, 1, 2, 0, 0},
      {"agc 2 needs am coherent", MODE_CW, 0, 0, 0, 2, 2, 1, 0, 1, 1, 0, 0, 0},
      {"agc 2 with am coherent", MODE_AM, 2, 0, 0, 2, 2, 0, 2, 2, 2, 2, 0, 0},
      {"bad coherent mode", MODE_CW, 7, 0, 0, 1, 2, 1, 0, 1, 1, 1, 0, 0},
  };
  for (const Case& c : cases) {
    rx_mode = c.mode;
    bfo_in_use = c.bfo;
    ui.rx_max_da_channels = c.max_channels;
    bg_par.agc_flag = 1;
    // Starts from fresh pending values, so that no case inherits a request from the one before.
    bg_pending = BgPending{};
    bg_pending.coherent_mode = c.coherent;
    bg_pending.delay_mode = c.delay;
    bg_pending.xy_mode = c.xy;
    bg_pending.agc_mode = c.agc;
    bg_pending.output_channels = 1;
    bg_pending.output_bytes = 2;
    prepare_baseband_setup();
    EXPECT_EQ(coherent_mode, c.want_coherent) << c.name;
    EXPECT_EQ(baseb_out_channels, c.want_out_channels) << c.name;
    EXPECT_EQ(rx_output_channels, c.want_output_channels) << c.name;
    EXPECT_EQ(bg_par.agc_flag, c.want_agc) << c.name;
    EXPECT_EQ(delay_mode, c.want_delay) << c.name;
    EXPECT_EQ(xy_mode, c.want_xy) << c.name;
    EXPECT_EQ(rx_output_bytes, 2) << c.name;
  }
  // With Morse decoding the AGC is off; a changed setting marks the rings
  // stale.
  genparm[GENPARM_ENABLE_MORSE_DECODING] = 1;
  // Any positive size serves here, as it only has to show whether the call overwrites it with -1.
  baseb_fft_size = 64;
  bg_pending.agc_mode = 1;
  prepare_baseband_setup();
  EXPECT_EQ(bg_par.agc_flag, 0);
  EXPECT_EQ(baseb_fft_size, -1);
  baseb_fft_size = 64;
  // The pending AGC mode is still 1 but resolves to the 0 already in force, so nothing has changed
  // and the rings stay valid.
  prepare_baseband_setup();
  EXPECT_EQ(baseb_fft_size, 64);
  genparm[GENPARM_ENABLE_MORSE_DECODING] = 0;
}

TEST_F(BasebandBuffers, Ch2PhaseAndOutputBytes) {
  build();
  rx_mode = MODE_SSB;
  ui.rx_max_da_channels = 2;
  bg_pending = BgPending{};
  bg_pending.output_channels = 2;
  bg_pending.ch2_phase = 2;
  // A sample size of 5 bytes is not accepted and falls back to the card's minimum.
  bg_pending.output_bytes = 5;
  prepare_baseband_setup();
  EXPECT_EQ(bg_par.ch2_phase, 2);
  // The second channel's factor follows the phase setting: 0 gives 1, 1 gives -1 and 2 gives 0.
  EXPECT_EQ(ch2_factor, 0);
  EXPECT_EQ(rx_output_bytes, ui.rx_min_da_bytes);
  bg_pending.ch2_phase = 1;
  prepare_baseband_setup();
  EXPECT_EQ(ch2_factor, -1);
  // The same request that worked in SSB is dropped in CW: the phase returns to 0 and the factor to
  // 1.
  rx_mode = MODE_CW;
  bg_pending.ch2_phase = 2;
  prepare_baseband_setup();
  EXPECT_EQ(bg_par.ch2_phase, 0);
  EXPECT_EQ(ch2_factor, 1);
}

}  // namespace
