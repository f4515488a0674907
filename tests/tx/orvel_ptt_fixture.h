// The transmitter's PTT on the Orvel converter's parallel port (the fake
// inpout32's chain), watched as the port sees it: each change with the
// frames the TX output (two 16-bit channels) had taken by then.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <vector>

#include "drivers/hardware.h"
#include "drivers/orvel_chain_fixture.h"
#include "tx_fixture.h"

struct PttEdge {
  bool transmit;
  size_t frames;
};

// Filled from the port's callback on the TX output thread.
inline std::mutex ptt_edges_lock;
inline std::vector<PttEdge> ptt_edges;
inline int ptt_bit = 2;

inline void watch_ptt_control(int value) {
  std::lock_guard lock(ptt_edges_lock);
  if ((value & 2) == ptt_bit) return;
  ptt_bit = value & 2;
  ptt_edges.push_back({ptt_bit == 0, platform::fake_wave_played_bytes(0) / 4});
}

struct OrvelPtt : ::testing::Test {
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
    ptt_edges.clear();
    ptt_bit = 2;
    watch(watch_ptt_control);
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

inline std::vector<float> envelope(const TxPlayed& p) {
  std::vector<float> e(p.i.size());
  for (size_t n = 0; n < e.size(); n++) e[n] = std::hypot(p.i[n], p.q[n]);
  return e;
}
