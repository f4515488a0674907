// Sizing of the receive chain: the transform sizes that settings give, the
// limits that keep rings and tables within their sizes, and a property test
// over many random valid settings.
#include <gtest/gtest.h>

#include <random>

#include "drivers/hardware.h"
#include "frame/genparm.h"
#include "frame/run_state.h"
#include "frame/ui_params.h"
#include "support.h"
#include "wideband/fft_implementations.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

// v & (v - 1) clears the lowest set bit: 64 & 63 is 0, but 96 & 95 leaves 64. Zero would pass that
// test, so it is excluded first.
bool power_of_two(int64_t v) { return v > 0 && (v & (v - 1)) == 0; }

// An SSB mode on a 48 kHz real sound card, one channel.
RxSizingInput base_input() {
  // The braces set the fields not named below to zero, which means no network input, no replay and
  // no calibration.
  RxSizingInput in{};
  in.ui.rx_input_mode = 0;
  in.ui.rx_rf_channels = 1;
  in.ui.rx_ad_channels = 1;
  in.ui.rx_ad_speed = 48000;
  in.ui.max_dma_rate = 300;
  in.ui.min_dma_rate = 30;
  in.ui.rx_min_da_channels = 1;
  in.ui.rx_max_da_channels = 2;
  in.ui.max_blocked_cpus = 0;
  in.rx_mode = MODE_SSB;
  for (int i = 0; i < GENPARM_TUNABLES; i++) in.genparm[i] = genparm_defaults[MODE_SSB][i];
  in.genparm[GENPARM_AD_SPEED] = 48000;
  in.genparm[GENPARM_CHECK_INDEX] = GENPARM_CHECK;
  in.no_of_processors = 4;
  in.screen_width = 1024;
  in.screen_height = 768;
  return in;
}

// The flags are assigned and not added, so DWORD_INPUT set earlier is lost. I/Q needs two A/D
// channels for each RF channel.
void set_iq(RxSizingInput& in, int32_t rf) {
  in.ui.rx_input_mode = IQ_DATA | (rf == 2 ? TWO_CHANNELS : 0);
  in.ui.rx_rf_channels = rf;
  in.ui.rx_ad_channels = 2 * rf;
}

struct Fft1SizeCase {
  const char* what;
  int32_t rate;
  int32_t bandwidth;
  int32_t window;
  bool iq;
  int32_t second_fft;
  int32_t fft1_size;
};

// The size is the power of two strictly above N: 1357 gives 2048, and 64 itself gives 128. It is
// at least 64, and at bandwidth 0 the limits of the tables decide.
TEST(RxSizing, Fft1SizeFromRateBandwidthAndWindow) {
  const Fft1SizeCase cases[] = {
      {"48 kHz real, sin^2, 25 Hz: N = 1357", 48000, 25, 2, false, 0, 2048},
      {"bandwidth 0, real: split radix tables cap it", 48000, 0, 2, false, 0, 32768},
      {"bandwidth 0, I/Q radix 2: 65536 tables", 48000, 0, 2, true, 0, 65536},
      {"bandwidth 0, I/Q, second FFT: at most 32768", 48000, 0, 2, true, 1, 32768},
      {"very wide: N below 64 gives 64", 8000, 12000, 0, false, 0, 64},
      {"N = 64 gives 128", 181, 1, 0, false, 0, 128},
  };
  for (const auto& c : cases) {
    RxSizingInput in = base_input();
    in.ui.rx_ad_speed = c.rate;
    if (c.iq) set_iq(in, 1);
    in.genparm[GENPARM_FIRST_FFT_BANDWIDTH] = c.bandwidth;
    in.genparm[GENPARM_FIRST_FFT_WINDOW] = c.window;
    in.genparm[GENPARM_ENABLE_SECOND_FFT] = c.second_fft;
    RxSizes s = compute_rx_sizes(in);
    EXPECT_EQ(s.error_code, 0) << c.what;
    EXPECT_EQ(s.refusal, "") << c.what;
    EXPECT_EQ(s.fft1_size, c.fft1_size) << c.what;
    EXPECT_EQ(1 << s.fft1_n, s.fft1_size) << c.what;
  }
}

// The values for 1 and 2 fit the part of a sine window that lies below half its height: sin is
// below 0.5 over 1/6 of the length at either end, together 1/3, and sin^2 over 1/4 at either end,
// together 1/2. Windows 8 and 9 have fixed factors.
TEST(RxSizing, WindowOverlapFactors) {
  EXPECT_EQ(window_overlap_factor(0), 0.0f);
  EXPECT_EQ(window_overlap_factor(8), 0.8f);
  EXPECT_EQ(window_overlap_factor(9), 0.625f);
  EXPECT_NEAR(window_overlap_factor(2), 0.5f, 1e-6);
  EXPECT_NEAR(window_overlap_factor(1), 1.0f / 3, 1e-6);
}

TEST(RxSizing, SdrIqBlocksAreFixedExceptDuringReplay) {
  for (int32_t device : {RXDEV_SDR14, RXDEV_SDRIQ}) {
    RxSizingInput in = base_input();
    set_iq(in, 1);
    // At this rate the fixed block gives about 977 blocks per second, far above max_dma_rate,
    // which shows that the device's block size wins.
    in.ui.rx_ad_speed = 2000000;
    in.ui.rx_ad_device_no = device;
    RxSizes s = compute_rx_sizes(in);
    EXPECT_EQ(s.block_bytes, 8192);
    EXPECT_EQ(s.block_frames, 2048);
    EXPECT_FLOAT_EQ(s.interrupt_rate, 2000000.0f / 2048);
    // A replay without sending takes blocks of at most 200 per second.
    in.replay_state = 2;
    // At most 200 blocks per second means at least 10000 frames of 4 bytes, so 40000 bytes or more
    // in place of 8192.
    s = compute_rx_sizes(in);
    EXPECT_GT(s.block_bytes, 8192);
    EXPECT_LE(s.interrupt_rate, 200);
  }
}

TEST(RxSizing, WideMixerRaisesTheReduction) {
  RxSizingInput in = base_input();
  set_iq(in, 1);
  in.genparm[GENPARM_FIRST_FFT_BANDWIDTH] = 1;
  // A reduction of 0 asks for a mixer as large as fft1, which is more than its limit of 32768
  // points when fft1 has 65536.
  in.genparm[GENPARM_MIX1_BANDWIDTH_REDUCTION] = 0;
  RxSizes s = compute_rx_sizes(in);
  EXPECT_LE(s.mix1_size, 32768);
  // The raised reduction is returned in the result's own copy of the parameters. With fft1_n = 16
  // it has to be at least 1 to give mix1_n = 15.
  EXPECT_EQ(s.fft1_n - s.genparm[GENPARM_MIX1_BANDWIDTH_REDUCTION], s.mix1_n);
  EXPECT_GT(s.genparm[GENPARM_MIX1_BANDWIDTH_REDUCTION], 0);
}

TEST(RxSizing, TxTestHoldsTheMixerBandwidth) {
  RxSizingInput in = base_input();
  in.rx_mode = MODE_TXTEST;
  for (int i = 0; i < GENPARM_TUNABLES; i++) in.genparm[i] = genparm_defaults[MODE_TXTEST][i];
  RxSizes s = compute_rx_sizes(in);
  float bandwidth = s.mix1_size * s.fft1_hz_per_bin;
  // The mixer size changes in steps of two, and 5300 is a little more than twice 2550, so such a
  // step cannot jump over the permitted range.
  EXPECT_GE(bandwidth, 2550);
  EXPECT_LE(bandwidth, 5300);
}

TEST(RxSizing, TxTestEndsWhenNoMixerSizeFits) {
  // 64-point fft1 at 96 kHz I/Q: even an 8-point mixer is wider than 5300 Hz.
  RxSizingInput in = base_input();
  in.rx_mode = MODE_TXTEST;
  set_iq(in, 1);
  in.ui.rx_ad_speed = 96000;
  in.genparm[GENPARM_FIRST_FFT_BANDWIDTH] = 12000;
  in.genparm[GENPARM_FIRST_FFT_WINDOW] = 0;
  RxSizes s = compute_rx_sizes(in);
  // One fft1 bin is 96000 / 64 = 1500 Hz wide, so 8 points still cover 12000 Hz. The search has to
  // stop at 2^3 points although the bandwidth is too large.
  EXPECT_EQ(s.mix1_n, 3);
}

TEST(RxSizing, GpuVersionsStopTheRun) {
  RxSizingInput in = base_input();
  set_iq(in, 1);
  in.genparm[GENPARM_FIRST_FFT_VERSION] = 5;  // clFFT
  EXPECT_EQ(compute_rx_sizes(in).error_code, 1459);
  in.genparm[GENPARM_FIRST_FFT_VERSION] = 6;  // CUDA
  EXPECT_EQ(compute_rx_sizes(in).error_code, 1460);
}

// With fft1 transforms received from the network the sender decides the sizes. Either number is
// varied while the other is valid, so that a refusal has one cause.
TEST(RxSizing, SizesFromANetworkPeerAreChecked) {
  RxSizingInput in = base_input();
  set_iq(in, 1);
  in.ui.network_flag = NET_RECEIVE_FFT1;
  in.net_block_bytes = 4096;
  // Zero, not a power of two, below 64, too large, and negative.
  for (int32_t size : {0, 100, 32, 1 << 20, -65536}) {
    in.net_fft1_size = size;
    RxSizes s = compute_rx_sizes(in);
    EXPECT_NE(s.refusal, "") << size;
  }
  in.net_fft1_size = 4096;
  RxSizes s = compute_rx_sizes(in);
  EXPECT_EQ(s.refusal, "");
  EXPECT_EQ(s.fft1_size, 4096);
  // 3000 bytes are whole 4-byte frames but not a power of two; the others are zero, too small,
  // above 2^24 and negative.
  for (int32_t bytes : {0, 3000, 8, 1 << 25, -4096}) {
    in.net_block_bytes = bytes;
    EXPECT_NE(compute_rx_sizes(in).refusal, "") << bytes;
  }
}

TEST(RxSizing, UnusableInputIsRefused) {
  RxSizingInput in = base_input();
  in.ui.rx_ad_speed = 0;
  EXPECT_NE(compute_rx_sizes(in).refusal, "");
  in = base_input();
  // The input is made anew before this, so the refusal can come only from the channel count.
  in.ui.rx_rf_channels = 0;
  EXPECT_NE(compute_rx_sizes(in).refusal, "");
}

TEST(RxSizing, Fft1RingIsAPowerOfTwoForAnyInputBlock) {
  // Three A/D channels of 16 bits: 6-byte frames, so the blocks are not
  // powers of two; a short storage time lets the block size decide.
  RxSizingInput in = base_input();
  in.ui.rx_ad_channels = 3;
  in.ui.rx_ad_speed = 2000000;
  in.genparm[GENPARM_FIRST_FFT_STORAGE_TIME] = 0;
  RxSizes s = compute_rx_sizes(in);
  // Confirms that the case is what it claims to be: with a block of 2^k bytes the ring checks
  // below would prove nothing.
  EXPECT_FALSE(power_of_two(s.block_bytes));
  EXPECT_TRUE(power_of_two(s.fft1_stored_transforms));
  EXPECT_TRUE(power_of_two(int64_t{s.fft1_mask} + 1));
  EXPECT_GE(int64_t{s.fft1_stored_transforms} * s.fft1_size, s.block_bytes);
}

TEST(RxSizing, PowerRingIsCappedToAPowerOfTwoRows) {
  RxSizingInput in = base_input();
  set_iq(in, 1);
  in.ui.rx_ad_speed = 2000000;
  in.genparm[GENPARM_FIRST_FFT_BANDWIDTH] = 1;
  in.genparm[GENPARM_FIRST_FFT_STORAGE_TIME] = 2000;
  RxSizes s = compute_rx_sizes(in);
  EXPECT_LE(int64_t{s.fft1_power_floats} * 4, int64_t{1} << 26);
  EXPECT_TRUE(power_of_two(s.fft1_power_floats));
  // max_fft1_sumsq is the number of the last row, hence the + 1. The cap of 2^26 bytes is 2^24
  // floats, which is 256 rows for a 65536-point fft1.
  EXPECT_EQ(int64_t{s.max_fft1_sumsq + 1} * s.fft1_size, s.fft1_power_floats);
}

TEST(RxSizing, WithoutTheSecondFftTheOverlapIsWholeMixerOverlaps) {
  for (int32_t window : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}) {
    RxSizingInput in = base_input();
    in.genparm[GENPARM_FIRST_FFT_WINDOW] = window;
    RxSizes s = compute_rx_sizes(in);
    EXPECT_EQ(s.interleave_points % 2, 0) << window;
    // A mixer without overlap has 0 points here, and the remainder of a division by 0 is
    // undefined.
    if (s.mix1_overlap_points > 0) EXPECT_EQ(s.interleave_points % s.mix1_overlap_points, 0) << window;
  }
}

TEST(RxSizing, SecondSizingWhileTheChainIsAllocatedStops) {
  TmverrRecorder recorder;
  int dummy;
  // Any non-null pointer makes the chain look allocated. It is set back right after the call,
  // because it points to a local variable that must not be freed.
  fft1_block = &dummy;
  compute_rx_buffer_sizes();
  fft1_block = nullptr;
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{1002});
}

// One random valid set of settings.
RxSizingInput random_input(std::mt19937& random) {
  // Both limits are included. The draws come from one generator in a fixed order, so a pick added
  // anywhere changes the settings that follow it.
  auto pick = [&](int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(random); };
  RxSizingInput in = base_input();
  in.rx_mode = pick(0, MODE_COUNT - 1);
  for (int i = 0; i < GENPARM_TUNABLES; i++) in.genparm[i] = pick(genparm_min[i], genparm_max[i]);
  const int32_t rf = pick(1, 2);
  const bool iq = pick(0, 1) != 0;
  const bool dword = pick(0, 1) != 0;
  in.ui.rx_input_mode = (iq ? IQ_DATA : 0) | (rf == 2 ? TWO_CHANNELS : 0) | (dword ? DWORD_INPUT : 0);
  in.ui.rx_rf_channels = rf;
  in.ui.rx_ad_channels = rf * (iq ? 2 : 1);
  static const int32_t rates[] = {5000,   8000,    11025,   22050,   44100,   48000,    96000,
                                  192000, 250000,  1000000, 2048000, 2400000, 10000000, 20000000};
  // One time in four any rate in the range, otherwise one of the 14 common ones.
  in.ui.rx_ad_speed = pick(0, 3) == 0 ? pick(5000, 20000000) : rates[pick(0, 13)];
  in.ui.max_dma_rate = pick(10, 5000);
  // Drawn after the maximum, which bounds it, so the two limits cannot contradict each other.
  in.ui.min_dma_rate = pick(10, in.ui.max_dma_rate);
  in.ui.max_blocked_cpus = pick(0, 4);
  in.ui.tx_enable = pick(0, 1);
  static const int32_t devices[] = {0, 3, RXDEV_SDR14, RXDEV_SDRIQ, RXDEV_PERSEUS, RXDEV_KESTRELON, RXDEV_AIRSPY};
  in.ui.rx_ad_device_no = devices[pick(0, 6)];
  in.ui.network_flag = pick(0, 3) == 0 ? pick(0, 0x3f) : 0;
  in.replay_state = pick(0, 1) * 2;
  in.calibration_active = pick(0, 5) == 0;
  in.no_of_processors = pick(1, 16);
  in.screen_width = 4 * pick(160, 640);
  in.screen_height = pick(400, 1600);
  // Versions within their lists.
  const int32_t mode = (in.ui.rx_input_mode & 6) / 2;
  // The mode is made of bits 1 and 2 of the input flags, as 0 to 3. Its versions are counted until
  // the lookup answers with a negative number, because the lists differ in length.
  int32_t count = 0;
  while (fft1_implementation_of(mode, count) >= 0) count++;
  in.genparm[GENPARM_FIRST_FFT_VERSION] = pick(0, count - 1);
  for (int32_t index : {GENPARM_FIRST_BACKWARD_FFT_VERSION, GENPARM_SECOND_FFT_VERSION}) {
    int32_t entries = 0;
    // The two lookup functions have the same signature, so one loop counts the versions for both
    // parameters.
    auto lookup = index == GENPARM_FIRST_BACKWARD_FFT_VERSION ? back_fft1_implementation_of : fft2_implementation_of;
    while (lookup(rf, entries) >= 0) entries++;
    in.genparm[index] = pick(0, entries - 1);
  }
  return in;
}

// A second FFT longer than timf2 can hold beside a back-transformed block
// would leave the threads waiting for each other: the settings are refused.
TEST(RxSizing, Timf2TooShortForTheSecondFftIsRefused) {
  RxSizingInput in = base_input();
  set_iq(in, 2);
  in.ui.rx_ad_speed = 10000000;
  in.ui.max_dma_rate = 5000;
  in.genparm[GENPARM_ENABLE_SECOND_FFT] = 1;
  // The smallest factor gives a second FFT that fits; below, only this factor is changed to its
  // maximum, and the same input is refused.
  in.genparm[GENPARM_SECOND_FFT_BANDWIDTH_FACTOR] = 0;
  RxSizes s = compute_rx_sizes(in);
  EXPECT_EQ(s.refusal, "");
  EXPECT_GE(s.timf2_samples, s.fft2_size + s.fft1_size);
  in.genparm[GENPARM_SECOND_FFT_BANDWIDTH_FACTOR] = genparm_max[GENPARM_SECOND_FFT_BANDWIDTH_FACTOR];
  s = compute_rx_sizes(in);
  EXPECT_NE(s.refusal.find("timf2 too short for the second FFT"), std::string::npos) << s.refusal;
}

// Draws settings, sizes the chain and checks relations that have to hold whatever the sizes are.
// Rounds with a GPU version or a refused timf2 leave the loop early and are not counted.
TEST(RxSizing, EveryValidSettingGivesConsistentRings) {
  // The fixed seed makes a failing round repeatable with the same standard library; the
  // distributions may give other numbers with another one.
  std::mt19937 random(20261221);
  int checked = 0;
  for (int round = 0; round < 5000; round++) {
    RxSizingInput in = random_input(random);
    RxSizes s = compute_rx_sizes(in);
    SCOPED_TRACE(testing::Message() << "round " << round << " mode " << in.rx_mode << " rate " << in.ui.rx_ad_speed
                                    << " flags " << in.ui.rx_input_mode << " fft1 version "
                                    << in.genparm[GENPARM_FIRST_FFT_VERSION] << " second " << in.genparm[GENPARM_ENABLE_SECOND_FFT]);
    int32_t impl = fft1_implementation_of((in.ui.rx_input_mode & 6) / 2, in.genparm[GENPARM_FIRST_FFT_VERSION]);
    if (fft_implementations[impl].gpu != 0) {
      EXPECT_EQ(s.error_code, fft_implementations[impl].gpu == 1 ? 1459 : 1460);
      continue;
    }
    ASSERT_EQ(s.error_code, 0);
    // This refusal is a proper answer to some valid settings; any other one fails the test.
    if (s.refusal.find("timf2 too short") != std::string::npos) continue;
    ASSERT_EQ(s.refusal, "");
    checked++;
    const bool second = in.genparm[GENPARM_ENABLE_SECOND_FFT] != 0;
    const int32_t fpb = s.floats_per_bin;
    // fft1 and its tables.
    EXPECT_EQ(1 << s.fft1_n, s.fft1_size);
    EXPECT_GE(s.fft1_size, 64);
    EXPECT_LE(s.fft1_bitrev_size, 65536);
    // A calibration is exempt from the limit that the second FFT puts on fft1.
    if (second && !in.calibration_active) EXPECT_LE(s.fft1_size, 32768);
    EXPECT_EQ(s.interleave_points % 2, 0);
    EXPECT_GT(s.fft1_new_points, 0);
    // Rings: powers of two with matching masks, within their caps.
    EXPECT_TRUE(power_of_two(s.timf1_bytes));
    EXPECT_EQ(s.timf1_mask, s.timf1_bytes - 1);
    // 2^30 is the largest power of two that an int32_t can hold.
    EXPECT_LE(s.timf1_bytes, 1 << 30);
    EXPECT_TRUE(power_of_two(s.fft1_stored_transforms));
    EXPECT_EQ(s.fft1_slot_mask, s.fft1_stored_transforms - 1);
    // Slots x points x floats per bin must fill the ring exactly, so that masking a position wraps
    // it at the end of a transform and not within one.
    EXPECT_EQ(int64_t{s.fft1_mask} + 1, int64_t{s.fft1_stored_transforms} * s.fft1_size * fpb);
    EXPECT_LE(int64_t{s.fft1_mask} + 1, int64_t{1} << 28);
    EXPECT_GE(int64_t{s.fft1_bytes}, 4 * (int64_t{s.fft1_mask} + 1));
    EXPECT_TRUE(power_of_two(s.fft1_power_floats));
    EXPECT_EQ(s.fft1_power_mask, s.fft1_power_floats - 1);
    EXPECT_LE(int64_t{s.fft1_power_floats} * 4, int64_t{1} << 26);
    EXPECT_EQ(int64_t{s.max_fft1_sumsq + 1} * s.fft1_size, s.fft1_power_floats);
    EXPECT_GT(s.block_bytes, 0);
    EXPECT_LE(s.block_bytes, 1 << 24);
    // A block holds whole frames, so that a sample is not split between two blocks.
    EXPECT_EQ(s.block_bytes % s.framesize, 0);
    EXPECT_GE(s.fft1_work_size, s.block_bytes);
    EXPECT_LE(s.mix1_size, 32768);
    EXPECT_EQ(1 << s.mix1_n, s.mix1_size);
    EXPECT_EQ(s.mix1_overlap_points % 2, 0);
    EXPECT_GE(s.fft1_worker_count, 0);
    // One processor is left free of workers; on a machine with a single processor the count is
    // therefore 0.
    EXPECT_LE(s.fft1_worker_count, std::min(6, in.no_of_processors - 1));
    EXPECT_TRUE(power_of_two(s.strong_seg_count));
    EXPECT_EQ(s.strong_seg_count * s.strong_seg_width, s.fft1_size);
    EXPECT_GT(s.timf3_size, 0);
    // The limit is 2^31 - 256. The factor 8.0 makes the product a double, as it could overflow in
    // 32 bits.
    EXPECT_LE(8.0 * s.timf3_total, 2147483392.0);
    if (second) {
      EXPECT_TRUE(power_of_two(s.fft2_size));
      EXPECT_GE(s.fft2_n, s.fft1_n);
      EXPECT_TRUE(power_of_two(s.timf2_samples));
      // Four values per sample and channel: 1024 samples of two channels make 8192 values.
      EXPECT_EQ(s.timf2_values, s.timf2_samples * in.ui.rx_rf_channels * 4);
      EXPECT_EQ(s.timf2_mask, s.timf2_values - 1);
      EXPECT_LE(16 * int64_t{in.ui.rx_rf_channels} * s.timf2_samples, int64_t{1} << 27);
      EXPECT_TRUE(power_of_two(s.fft2_stored_transforms));
      EXPECT_LE(int64_t{s.fft2_stored_transforms} * fpb * s.fft2_size, int64_t{1} << 29);
      EXPECT_TRUE(power_of_two(s.timf2_block_count));
      EXPECT_EQ(s.fft2_new_points + s.fft2_interleave_points, s.fft2_size);
      // With less room the second FFT would wait for samples while the back transform waits for
      // space.
      EXPECT_GE(s.timf2_samples, s.fft2_size + s.fft1_size) << "room for a transform and a block";
      EXPECT_GE(s.fft2_passes_per_step, 2);
      EXPECT_EQ(s.fft2_passes_per_step % 2, 0);
    } else {
      EXPECT_EQ(s.fft2_size, 0);
      if (s.mix1_overlap_points > 0) EXPECT_EQ(s.interleave_points % s.mix1_overlap_points, 0);
    }
    // Without AFC and spur processing the settings that depend on it are returned as 0, whatever
    // was asked for.
    if (in.genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] == 0) {
      EXPECT_EQ(s.genparm[GENPARM_MAX_SPURS], 0);
      EXPECT_EQ(s.genparm[GENPARM_AFC_LOCK_RANGE], 0);
      EXPECT_EQ(s.genparm[GENPARM_ENABLE_MORSE_DECODING], 0);
    }
  }
  // Guards against a test that passes because nearly every round was skipped.
  EXPECT_GT(checked, 4000);
}

}  // namespace
