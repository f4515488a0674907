// The transmitter's PTT and hand key on the Orvel converter's parallel port
// (the fake inpout32's chain): the PTT line goes to transmit as the first
// keyed sample reaches the TX output and back to receive two keyer blocks
// after the last; the hand key on pin 13 keys the carrier.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "drivers/hardware.h"
#include "drivers/orvel_chain_fixture.h"
#include "tx_fixture.h"

namespace {

constexpr int32_t RATE = 48000;

// PTT changes as the port saw them, with the frames the TX output had
// taken by then.
struct PttEdge {
  bool transmit;
  size_t frames;
};
std::mutex edges_lock;
std::vector<PttEdge> edges;
int ptt_bit = 2;

void watch_control(int value) {
  std::lock_guard lock(edges_lock);
  if ((value & 2) == ptt_bit) return;
  ptt_bit = value & 2;
  edges.push_back({ptt_bit == 0, platform::fake_wave_played(0).size() / 4});
}

struct OrvelKeying : ::testing::Test {
  std::string dir = make_test_scratch_dir();
  FakeInpout inpout;
  void* library = nullptr;
  void (*hand_key)(int down) = nullptr;
  void SetUp() override {
    ASSERT_TRUE(inpout.ok());
    library = dlopen((fake_library_dir("libinpout32") + "libinpout32.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    hand_key = reinterpret_cast<void (*)(int)>(dlsym(library, "fake_orvel_hand_key"));
    auto watch = reinterpret_cast<void (*)(void (*)(int))>(dlsym(library, "fake_orvel_watch_control"));
    ASSERT_TRUE(hand_key && watch);
    edges.clear();
    ptt_bit = 2;
    watch(watch_control);
  }
  void TearDown() override {
    if (auto watch = reinterpret_cast<void (*)(void (*)(int))>(dlsym(library, "fake_orvel_watch_control")))
      watch(nullptr);
    if (hand_key) hand_key(0);
    ui.tx_soundcard_radio = 0;
    dlclose(library);
  }
  static void use_orvel() {
    ui.tx_soundcard_radio = RADIO_ORVEL;
    ui.tx_pilot_tone_db = 140;
  }
};

std::vector<float> envelope(const TxPlayed& p) {
  std::vector<float> e(p.i.size());
  for (size_t n = 0; n < e.size(); n++) e[n] = std::hypot(p.i[n], p.q[n]);
  return e;
}

TEST_F(OrvelKeying, PttFollowsTheKeyedSamplesAtTheDevice) {
  TxRun run;
  run.mic = [](int64_t n) {
    return n > RATE / 2 && n < 6 * RATE / 5 ? static_cast<int16_t>(20000 * std::sin(2 * M_PI * 800.0 * n / RATE))
                                            : int16_t{0};
  };
  run.seconds = 2.5;
  run.adjust = use_orvel;
  // The device's block and the keyer's (half a device block), in frames.
  int32_t block = 0, keyer_block = 0;
  run.while_playing = [&](size_t) {
    block = snd[TXDA].block_frames;
    keyer_block = txout_fftsize / 2;
    return false;
  };
  const std::vector<float> e = envelope(run_transmitter(run, dir));
  ASSERT_GT(block, 0);
  size_t first = 0, last = 0;
  for (size_t n = 0; n < e.size(); n++)
    if (e[n] > 1e-4f) {
      if (first == 0) first = n;
      last = n;
    }
  ASSERT_GT(first, 0u);
  std::lock_guard lock(edges_lock);
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_TRUE(edges[0].transmit);
  EXPECT_FALSE(edges[1].transmit);
  EXPECT_NEAR(static_cast<double>(edges[0].frames), static_cast<double>(first), block) << "block " << block;
  EXPECT_NEAR(static_cast<double>(edges[1].frames), static_cast<double>(last + 2 * keyer_block), keyer_block)
      << "keyer block " << keyer_block;
}

TEST_F(OrvelKeying, HandKeyOnPinThirteenKeysTheCarrier) {
  TxRun run;
  run.mic = [](int64_t) { return int16_t{0}; };
  run.seconds = 2;
  run.adjust = [] {
    use_orvel();
    cwproc.tone_key = 0;
    cwproc.hand_key = 1;
  };
  run.while_playing = [&](size_t frames) {
    hand_key(frames > RATE / 2 && frames < RATE);
    return false;
  };
  const std::vector<float> e = envelope(run_transmitter(run, dir));
  size_t keyed = 0;
  float top = 0;
  for (float v : e) {
    keyed += v > 0.5f;
    top = std::max(top, v);
  }
  EXPECT_NEAR(top, 1.0, 1e-3);
  EXPECT_NEAR(static_cast<double>(keyed) / RATE, 0.5, 0.1);
}

}  // namespace
