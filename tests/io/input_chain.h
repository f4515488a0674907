// A receive chain for the input tests: the wideband fixture with the
// fingerprint transform and the wideband thread running, a stand-in for the
// narrowband side that takes every corrected transform, and the checks that
// the chain saw exactly a given stream of samples.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "frame/keyboard.h"
#include "support.h"
#include "wideband/chain_fixture.h"

// Sample `index` of the streams the tests record and replay: a counter that
// survives every stored format (16-bit values, or 32-bit values that keep
// only 18 bits) and is never 0, the value of silence.
inline int32_t counter_sample(int64_t index, bool dword) {
  return dword ? static_cast<int32_t>(static_cast<uint32_t>((index + 1) & 0x3ffff) << 14 | 0x2000)
               : static_cast<int16_t>((index + 1) & 0xffff);
}
// The index a counter sample stands for.
inline int64_t counter_index(int32_t value, bool dword) {
  return dword ? (static_cast<uint32_t>(value) >> 14) - 1 : static_cast<uint16_t>(value) - 1;
}

class InputChain {
 public:
  void build(ChainShape shape) {
    chain_.build(shape);
    fft1_block_transform = fingerprint_fft1_transform;
    // The block buffers of the replay and of the packing (allocated with
    // the chain in a running mode).
    for (auto* buffer : {&replay_block_, &rec_pack_, &net_pack_}) buffer->assign(snd[RXAD].block_bytes, 0);
    chain_.point(replay_block_buf, replay_block_);
    chain_.point(rec_pack_buf, rec_pack_);
    chain_.point(net_pack_buf, net_pack_);
  }
  void start_wideband() {
    start_thread(THREAD_WDSP);
    consuming_ = true;
    consumer_ = std::thread([this] {
      while (consuming_) {
        fft1_back_index = fft1_corr_index.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  void stop(std::initializer_list<int32_t> threads) {
    for (int32_t n : threads)
      if (thread_command[n] != THRCMD_NONE) stop_thread(n);
    if (thread_command[THREAD_WDSP] != THRCMD_NONE) stop_thread(THREAD_WDSP);
    consuming_ = false;
    if (consumer_.joinable()) consumer_.join();
    chain_.release();
  }
  // Nothing moves any more in the wideband chain.
  static bool quiet() {
    static int32_t seen_wr = -1, seen_rd = -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    int32_t wr = fft1_wr_index, rd = timf1_fft1_rd;
    bool still = wr == seen_wr && rd == seen_rd && fft1_corr_index == wr;
    seen_wr = wr;
    seen_rd = rd;
    return still;
  }
  // Every committed transform is the one that feeding the stream whose
  // sample at byte p is `sample_at(p)` straight into timf1 would give: the
  // first transform tells where in the stream the chain began (the input
  // before its start is dropped), and each further one follows it.
  static void expect_slots_of(const std::function<int32_t(int64_t p)>& sample_at) {
    ASSERT_TRUE(eventually(quiet));
    const bool dword = ui.rx_input_mode & DWORD_INPUT;
    const int32_t size = dword ? 4 : 2;
    const int32_t calls = fft1_wr_index / fft1_transforms_per_call;
    ASSERT_GT(calls, 4);
    ASSERT_LE(calls * fft1_transforms_per_call, fft1_stored_transforms);
    ASSERT_NE(fft1_buf[0], 0) << "the chain began after the end of the recording";
    const int64_t start = counter_index(static_cast<int32_t>(fft1_buf[0]), dword) * size;
    const int32_t step = timf1_blockbytes / fft1_transforms_per_call;
    for (int32_t c = 0; c < calls; c++) {
      const float* slot = fft1_buf + static_cast<int64_t>(c) * fft1_call_floats;
      for (int32_t t = 0; t < fft1_transforms_per_call; t++)
        for (int32_t i = 0; i < fft1_transform_floats; i++) {
          int64_t p = start + int64_t{c} * timf1_blockbytes + t * step + (i * size) % step;
          float expected = static_cast<float>(sample_at(p)) + 0.001f * static_cast<float>(i);
          ASSERT_EQ(slot[t * fft1_transform_floats + i], expected) << "call " << c << " value " << i;
        }
    }
  }

 private:
  ChainFixture chain_;
  std::vector<uint8_t> replay_block_, rec_pack_, net_pack_;
  std::atomic<bool> consuming_{false};
  std::thread consumer_;
};

// Runs a routine that waits for keys while keys are pressed now and then.
template <typename F>
auto with_keys_pressed(F routine) {
  std::atomic<bool> done{false};
  std::thread presser([&] {
    while (!done) {
      store_key(' ');
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto result = routine();
  done = true;
  presser.join();
  return result;
}

