// The wideband thread and its workers run transform_fft1_block at once on
// their own slots and work buffers, sharing the tables and timf1.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "fft1_fixture.h"

namespace {

TEST(Fft1TransformThreads, ConcurrentCallsGiveTheSingleThreadResult) {
  // Six calls at once, as the six fft1 workers make them, on portable and
  // SSE rows.
  for (auto [row, channels] : {std::pair{6, 1}, {3, 1}, {10, 2}, {2, 2}, {11, 2}, {0, 1}}) {
    Fft1Setup s;
    s.row = row;
    s.channels = channels;
    s.n = 11;
    setup_fft1(s);
    fft1_yield = 1;  // the kernels give up the processor between passes
    for (size_t i = 0; i < s.ring.size() / 2; i++) {
      reinterpret_cast<int16_t*>(s.ring.data())[i] =
          static_cast<int16_t>((i * 7919) % 20011 - 10000);
    }
    const int32_t calls = 6;
    auto position = [&](int32_t c) { return (c * timf1_blockbytes) & timf1_mask; };
    std::vector<std::vector<float>> single(calls, s.slots);
    std::vector<float> work = s.work;
    for (int32_t c = 0; c < calls; c++) {
      transform_fft1_block(position(c), single[c].data(), work.data(), 0);
    }
    std::vector<std::vector<float>> parallel(calls, std::vector<float>(s.slots.size(), 0.0f));
    std::vector<std::vector<float>> works(calls, s.work);
    std::atomic<int32_t> go{0};
    std::vector<std::thread> threads;
    for (int32_t c = 0; c < calls; c++) {
      threads.emplace_back([&, c] {
        while (go.load() == 0) std::this_thread::yield();
        transform_fft1_block(position(c), parallel[c].data(), works[c].data(), c);
      });
    }
    go = 1;
    for (std::thread& t : threads) t.join();
    for (int32_t c = 0; c < calls; c++) EXPECT_EQ(parallel[c], single[c]) << row << " call " << c;
  }
  fft1_yield = 0;
}

}  // namespace
