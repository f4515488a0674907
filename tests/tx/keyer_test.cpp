// The keyer on rings of the test's own: the rise table, the envelope of a
// key-down, the pilot, the key sources, and the device format of the TX
// output ring.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "drivers/hardware.h"
#include "frame/fatal.h"
#include "frame/run_state.h"
#include "frame/ui_params.h"
#include "io/sound_streams.h"
#include "support.h"
#include "tx/tx_buffers.h"
#include "tx/tx_menu.h"
#include "tx/tx_output.h"

namespace {

struct Keyer : ::testing::Test {
  std::vector<float> rise, tones, ring;
  std::vector<int16_t> out16;
  std::vector<int32_t> out32;
  std::vector<int16_t> mic;
  void SetUp() override {
    ui = {};
    ui.tx_da_speed = ui.tx_ad_speed = 48000;
    ui.tx_da_channels = 2;
    ui.tx_da_bytes = ui.tx_ad_bytes = 2;
    ui.tx_ad_channels = 1;
    rx_mode = MODE_CW;
    set_cwproc_defaults();
    cwproc.tone_key = 1;
    rise_table_size = static_cast<int32_t>(0.22 * ui.tx_da_speed);
    rise.assign(rise_table_size, -1);
    rise_table = rise.data();
    tone_step = 8;
    tone_ring_size = 4096;
    tones.assign(tone_ring_size, 0);
    tone_ring = tones.data();
    tone_ring_wr = tone_ring_rd = 0;
    tx_out_size = 1 << 16;
    tx_out_mask = tx_out_size - 1;
    ring.assign(tx_out_size, 0);
    tx_out_ring = ring.data();
    out16.assign(tx_out_size, 0);
    tx_out16 = out16.data();
    tx_out32 = nullptr;
    tx_out_wr = tx_out_rd = 0;
    tx_out_blockpos = 0;
    txout_fftsize = 256;
    snd[TXDA] = {};
    snd[TXDA].block_frames = 256;
    snd[TXDA].tot_frames = 8 * 256;
    mic.assign(1024, 0);
    mic_raw = mic.data();
    mic_raw_size = 1024;
    mic_raw_wr = 0;
    mic_raw_rd = 0;
    tx_resample_ratio = 1;
    tx_delay_blocks = 1000;
    tx_mixer_step = {1, 0};
    tx_phasor = {1, 0};
    tx_pilot_ampl = 0;
    tx_output_gain = 1;
    tx_output_on = 1;
    rise_index = 0;
    key_state = 0;
    tone_frac = 0;
    ptt_state = PTT_RX;
    build_rise_table();
  }
  void TearDown() override {
    rise_table = tone_ring = tx_out_ring = nullptr;
    tx_out16 = nullptr;
    mic_raw = nullptr;
    tx_output_on = 0;
    tx_keyed = 0;
    rx_mode = 0;
  }
  // Tone levels in the ring, then the keyer over them.
  void key(const std::vector<float>& levels) {
    for (float v : levels) {
      tone_ring[tone_ring_wr] = v;
      tone_ring_wr = (tone_ring_wr + 1) & (tone_ring_size - 1);
    }
    run_keyer();
  }
  // Frames [0, n) of the ring as I and Q.
  float i_at(int32_t frame) const { return ring[2 * frame]; }
  float q_at(int32_t frame) const { return ring[2 * frame + 1]; }
};

std::vector<float> levels(int32_t down, int32_t up) {
  std::vector<float> v(down, 20.0f);
  v.resize(down + up, 0.05f);
  return v;
}

TEST_F(Keyer, RiseTableHasThePilotEntriesThenAnErrorFunctionEdge) {
  EXPECT_EQ(rise_top, 479);
  EXPECT_EQ(rise_table[0], 0);
  EXPECT_NEAR(rise_table[1], 0.5 * std::erfc(3.3), 1e-9);
  EXPECT_NEAR(rise_table[479], 1.0, 1e-3);
  int32_t at10 = 0, at90 = 0;
  for (int32_t k = 1; k <= rise_top; k++) {
    ASSERT_GE(rise_table[k], rise_table[k - 1]) << k;
    if (rise_table[k] < 0.1f) at10 = k;
    if (rise_table[k] < 0.9f) at90 = k;
  }
  EXPECT_NEAR((at90 - at10) / 48.0, 2.7, 0.1) << "ms from 10 to 90 %";
  ui.tx_pilot_microsec = 1000;
  build_rise_table();
  EXPECT_EQ(rise_top, 527);
  for (int32_t k = 1; k <= 48; k++) ASSERT_EQ(rise_table[k], 5e-12f) << k;
  EXPECT_GT(rise_table[49], 5e-12f);
  TmverrRecorder recorder;
  cwproc.rise_time = 100000;
  ui.tx_pilot_microsec = 130000;
  build_rise_table();
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{1076});
}

// A key-down shorter than the edge: the latched key lets the envelope climb
// to the top before it falls, along the same table.
TEST_F(Keyer, ShortKeyDownGivesTheWholeEdgeUpAndDown) {
  key(levels(4, 300));
  std::vector<float> envelope;
  for (int32_t f = 0; f < 1400; f++) envelope.push_back(std::hypot(i_at(f), q_at(f)));
  int32_t top = 0;
  for (int32_t f = 0; f < 1400; f++)
    if (envelope[f] > envelope[top]) top = f;
  EXPECT_NEAR(envelope[top], 1.0, 1e-3);
  // Up along the table to its top, then down the same entries.
  const int32_t start = top - rise_top;
  ASSERT_GE(start, 0);
  for (int32_t k = 0; k <= rise_top; k++) {
    ASSERT_NEAR(envelope[start + k], rise_table[k], 1e-6) << k;
    ASSERT_NEAR(envelope[top + k], rise_table[rise_top - k], 1e-6) << k;
  }
  EXPECT_EQ(envelope[top + rise_top + 5], 0);
}

TEST_F(Keyer, KeySources) {
  struct Case {
    int32_t hand_setting, tone_setting, hand_down, mode;
    bool carrier;
  } cases[] = {
      {0, 1, 0, MODE_CW, true},    {0, 0, 1, MODE_CW, false},   {1, 0, 1, MODE_CW, true},
      {1, 0, 0, MODE_CW, false},   {0, 0, 0, MODE_RADAR, true},
  };
  for (const Case& c : cases) {
    SetUp();
    cwproc.hand_key = c.hand_setting;
    cwproc.tone_key = c.tone_setting;
    tx_hardware_key = c.hand_down;
    rx_mode = c.mode;
    key(levels(400, 50));
    float largest = 0;
    for (int32_t f = 0; f < 3600; f++) largest = std::max(largest, std::abs(i_at(f)));
    EXPECT_EQ(largest > 0.99f, c.carrier) << c.hand_setting << c.tone_setting << c.hand_down << c.mode;
  }
  tx_hardware_key = 0;
}

TEST_F(Keyer, PilotAlternatesFromTheFirstEnvelopeStep) {
  tx_pilot_ampl = 0.01f;
  ui.tx_pilot_microsec = 1000;
  build_rise_table();
  key(levels(2, 400));
  int32_t first = 0;
  while (first < 100 && i_at(first) == 0) first++;
  ASSERT_GT(first, 0) << "no pilot at rest";
  for (int32_t f = first; f < first + 47; f++) {
    ASSERT_NEAR(std::abs(i_at(f)), 0.01f, 1e-6) << f;
    ASSERT_NEAR(q_at(f), -i_at(f), 1e-6) << "I carries the pilot, Q its negative";
    ASSERT_LT(i_at(f) * i_at(f + 1), 0) << "a tone at half the output rate";
  }
}

TEST_F(Keyer, TwoChannelsCarryQFirstAndSaturateAtTheFormatsLimit) {
  const float values[][2] = {{1.0f, -1.0f}, {-1.0f, 0.5f}, {1.2f, -1.2f}, {0, 0}};
  for (int32_t f = 0; f < 256; f++) {
    ring[2 * f] = values[f % 4][0];
    ring[2 * f + 1] = values[f % 4][1];
  }
  tx_out_wr = 512;
  write_tx_output();
  EXPECT_EQ(tx_out_rd, 512);
  const int16_t want[] = {-31783, 31783, 15891, -31783, -32767, 32767};
  for (int32_t i = 0; i < 6; i++) EXPECT_EQ(out16[i], want[i]) << i;
  // 32-bit, one channel: I only.
  ui.tx_da_channels = 1;
  ui.tx_da_bytes = 4;
  tx_out16 = nullptr;
  out32.assign(tx_out_size, 0);
  tx_out32 = out32.data();
  tx_out_rd = 0;
  write_tx_output();
  EXPECT_EQ(out32[0], 2082995568);
  EXPECT_EQ(out32[1], -2082995568);
  EXPECT_EQ(out32[2], 2147483647);
}

// A keyer block is half a device block: with one output channel a single
// keyer block must not be handed over, or the device plays what the ring
// held before.
TEST_F(Keyer, OneChannelWaitsForAWholeDeviceBlock) {
  ui.tx_da_channels = 1;
  tx_out_wr = txout_fftsize;
  write_tx_output();
  EXPECT_EQ(tx_out_rd, 0) << "half a device block waits";
  tx_out_wr = 2 * txout_fftsize;
  write_tx_output();
  EXPECT_EQ(tx_out_rd, 512);
}

}  // namespace

namespace {

// A delay far off the target (a stalled device, a burst of input) moves the
// ratio only within 10 % of the set-up's: the keyer never runs backwards.
// The output ring just after the device took the block being filled: the
// read index stands a block past the write index, and nothing waits.
TEST_F(Keyer, TotalDelayCountsTheBlockBeingFilledBeforeTheWrap) {
  ui.native_alsa = 0;
  tx_mode = TXMODE_KEYED;
  tone_ring_wr = tone_ring_rd = 0;
  mic_raw_wr = mic_raw_rd = 0;
  tx_out_rd = txout_fftsize;
  tx_out_wr = 0;
  tx_out_blockpos = txout_fftsize;
  EXPECT_EQ(tx_total_delay(), 0.0f);
  tx_out_blockpos = txout_fftsize / 2;
  tx_out_rd = 0;
  EXPECT_NEAR(tx_total_delay(), txout_fftsize / 4.0 / ui.tx_ad_speed, 1e-9);
}

TEST_F(Keyer, RateControlStaysNearTheSetUpsRatio) {
  tx_resample_ratio = 1;
  reset_rate_control();
  tx_delay_blocks = 1;
  tx_target_delay = 0.02f;
  tone_ring_wr = tone_ring_size - 1;  // seconds of tone levels waiting
  for (int32_t k = 0; k < 20; k++) write_tx_output();
  EXPECT_NEAR(tx_resample_ratio, 0.9f, 1e-6);
  tone_ring_wr = 0;
  tx_target_delay = 10;
  for (int32_t k = 0; k < 20; k++) write_tx_output();
  EXPECT_NEAR(tx_resample_ratio, 1.1f, 1e-6);
}

}  // namespace
