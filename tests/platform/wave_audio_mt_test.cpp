// The wave layer over the tests' own backend: the buffer cycle, reset and
// close, refusals, failure injection and the pace of a device without a clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/wave_fake.h"
#include "support.h"

using namespace platform;

namespace {

// Filled by the callback and read by the test under the mutex. Open and close messages carry no
// header, so `headers` is shorter than `messages` and the two do not share indices.
struct Calls {
  std::mutex mutex;
  std::vector<uint32_t> messages;
  std::vector<WaveHeader*> headers;
  // Takes the mutex itself, and std::mutex is not recursive: calling this while holding the lock
  // would deadlock.
  size_t count(uint32_t m) {
    std::lock_guard lock(mutex);
    size_t n = 0;
    for (uint32_t x : messages) n += x == m;
    return n;
  }
};

void record(WaveHandle, uint32_t message, void* user, WaveHeader* header) {
  auto* c = static_cast<Calls*>(user);
  std::lock_guard lock(c->mutex);
  c->messages.push_back(message);
  if (header) c->headers.push_back(header);
}

// Block align follows the channels, 2 for mono and 4 for stereo, so stereo at 48000 gives 192000
// bytes a second.
WaveFormat pcm16(uint16_t channels, uint32_t rate) {
  WaveFormat f{};
  f.format_tag = WAVE_FORMAT_PCM;
  f.channels = channels;
  f.samples_per_sec = rate;
  f.bits_per_sample = 16;
  f.block_align = static_cast<uint16_t>(2 * channels);
  f.avg_bytes_per_sec = rate * f.block_align;
  return f;
}

// Each byte of the input stream is its offset, modulo 251.
void counting_source(char* data, uint32_t bytes, uint64_t offset) {
  // 251 does not divide the buffer size, so neighbouring buffers start differently: with 4000
  // bytes each, the second begins at 4000 % 251 = 235. A repeated or swapped buffer is noticed.
  for (uint32_t i = 0; i < bytes; i++) data[i] = static_cast<char>((offset + i) % 251);
}

// Ids count within a direction: "fake in" is input 0, "narrow in" input 1 and "fake out" output 0.
// Reordering the install list changes the ids the tests use.
struct FakeDevices : ::testing::Test {
  void SetUp() override {
    FakeWaveDevice in;
    in.name = "fake in";
    in.source = counting_source;
    FakeWaveDevice out;
    out.name = "fake out";
    out.direction = WaveDirection::output;
    FakeWaveDevice narrow;
    narrow.name = "narrow in";
    narrow.channels = 1;
    narrow.sample_bits = WAVE_BITS_16;
    fake_wave_install({in, out, narrow});
  }
  void TearDown() override {
    // A failure still waiting to be answered would otherwise strike the next test.
    wave_clear_failures();
    fake_wave_remove();
  }
};

struct Buffers {
  std::vector<std::vector<char>> memory;
  std::vector<WaveHeader> headers;
  // Each header points into the matching vector in `memory`, so a copy of this object would still
  // point at the original's bytes.
  Buffers(int n, uint32_t bytes) : memory(n, std::vector<char>(bytes)), headers(n) {
    for (int i = 0; i < n; i++) {
      headers[i].data = memory[i].data();
      headers[i].buffer_length = bytes;
    }
  }
};

}  // namespace

TEST_F(FakeDevices, InputBuffersComeBackFilledInOrderThenResetAndClose) {
  Calls calls;
  WaveHandle h = nullptr;
  // At this rate a 4000-byte buffer is 1000 stereo frames, or 2.5 ms. The 20 ms pause below would
  // be ample for all four if the input ran before its start.
  ASSERT_EQ(wave_open(h, WaveDirection::input, 0, pcm16(2, 400000), record, &calls), WAVE_OK);
  Buffers b(4, 4000);
  for (auto& hd : b.headers) {
    ASSERT_EQ(wave_prepare(h, &hd), WAVE_OK);
    ASSERT_EQ(wave_queue(h, &hd), WAVE_OK);
  }
  // Nothing moves before the start.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(calls.count(WIM_DATA), 0u);
  ASSERT_EQ(wave_start(h), WAVE_OK);
  ASSERT_TRUE(eventually([&] { return calls.count(WIM_DATA) == 4; }));
  {
    // Held only for this block, after the waiting is over, since count() needs the same mutex.
    std::lock_guard lock(calls.mutex);
    EXPECT_EQ(calls.messages.front(), WIM_OPEN);
    for (int i = 0; i < 4; i++) {
      WaveHeader* hd = calls.headers[i];
      EXPECT_EQ(hd, &b.headers[i]);
      EXPECT_EQ(hd->bytes_recorded, 4000u);
      EXPECT_EQ(hd->flags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
      EXPECT_EQ(static_cast<uint8_t>(hd->data[0]), (i * 4000) % 251);
      EXPECT_EQ(static_cast<uint8_t>(hd->data[3999]), (i * 4000 + 3999) % 251);
    }
  }
  // Stopped with buffers queued: close is refused, the reset returns them.
  ASSERT_EQ(wave_reset(h), WAVE_OK);
  // The headers are queued again without a new prepare, which a reset leaves in force. With no
  // wave_start after the reset they stay queued, so the close has something to refuse.
  for (auto& hd : b.headers) ASSERT_EQ(wave_queue(h, &hd), WAVE_OK);
  EXPECT_EQ(wave_close(h), WAVE_STILL_PLAYING);
  ASSERT_EQ(wave_reset(h), WAVE_OK);
  // Four filled buffers and four handed back by the reset, the latter marked done with no bytes
  // recorded.
  EXPECT_EQ(calls.count(WIM_DATA), 8u);
  for (auto& hd : b.headers) {
    EXPECT_EQ(hd.flags & (WHDR_DONE | WHDR_INQUEUE), WHDR_DONE);
    EXPECT_EQ(hd.bytes_recorded, 0u);
    EXPECT_EQ(wave_unprepare(h, &hd), WAVE_OK);
  }
  EXPECT_EQ(wave_close(h), WAVE_OK);
  // The refused close sent no message; only the successful one did.
  EXPECT_EQ(calls.count(WIM_CLOSE), 1u);
  EXPECT_EQ(wave_open_count(), 0);
}

TEST_F(FakeDevices, OutputPlaysWhatIsQueued) {
  Calls calls;
  WaveHandle h = nullptr;
  ASSERT_EQ(wave_open(h, WaveDirection::output, 0, pcm16(1, 400000), record, &calls), WAVE_OK);
  Buffers b(3, 1000);
  for (int i = 0; i < 3; i++) {
    memset(b.memory[i].data(), 'a' + i, 1000);
    ASSERT_EQ(wave_prepare(h, &b.headers[i]), WAVE_OK);
    ASSERT_EQ(wave_queue(h, &b.headers[i]), WAVE_OK);
  }
  // No wave_start here: queueing alone sets an output going.
  ASSERT_TRUE(eventually([&] { return calls.count(WOM_DONE) == 3; }));
  std::vector<char> played = fake_wave_played(0);
  ASSERT_EQ(played.size(), 3000u);
  // The buffers hold 1000 bytes of 'a', 'b' and 'c', so byte 1999 is the last of the second and
  // 2999 the last of the third.
  EXPECT_EQ(played[0], 'a');
  EXPECT_EQ(played[1999], 'b');
  EXPECT_EQ(played[2999], 'c');
  EXPECT_EQ(wave_close(h), WAVE_OK);
  // Locked only after the close, because record needs this mutex to note WOM_CLOSE.
  std::lock_guard lock(calls.mutex);
  EXPECT_EQ(calls.messages.front(), WOM_OPEN);
  EXPECT_EQ(calls.messages.back(), WOM_CLOSE);
}

TEST_F(FakeDevices, RefusalsCarryTheirNumbers) {
  Calls calls;
  WaveHandle h = nullptr, second = nullptr;
  EXPECT_EQ(wave_open(h, WaveDirection::input, 7, pcm16(2, 48000), record, &calls), WAVE_BAD_DEVICE_ID);
  // Input 1 has a single channel, so stereo is refused, while the mono query below passes.
  EXPECT_EQ(wave_open(h, WaveDirection::input, 1, pcm16(2, 48000), record, &calls), WAVE_BAD_FORMAT);
  EXPECT_EQ(wave_query_format(WaveDirection::input, 1, pcm16(1, 48000)), WAVE_OK);
  WaveFormat broken = pcm16(2, 48000);
  // Two 16-bit channels need a block align of 4; with 3 the format contradicts itself and is
  // refused even by a device that takes stereo.
  broken.block_align = 3;
  EXPECT_EQ(wave_query_format(WaveDirection::input, 0, broken), WAVE_BAD_FORMAT);
  ASSERT_EQ(wave_open(h, WaveDirection::input, 0, pcm16(2, 48000), record, &calls), WAVE_OK);
  // An input already open is refused to a second handle.
  EXPECT_EQ(wave_open(second, WaveDirection::input, 0, pcm16(2, 48000), record, &calls), WAVE_ALLOCATED);
  Buffers b(1, 400);
  EXPECT_EQ(wave_queue(h, &b.headers[0]), WAVE_UNPREPARED);
  EXPECT_EQ(wave_close(h), WAVE_OK);

  WaveCaps caps;
  ASSERT_EQ(wave_device_caps(WaveDirection::input, 1, caps), WAVE_OK);
  EXPECT_EQ(caps.name, "narrow in");
  EXPECT_EQ(caps.channels, 1);
  EXPECT_EQ(wave_device_id(WaveDirection::output, "fake out"), 0);
  EXPECT_EQ(wave_device_id(WaveDirection::output, "nothing"), -1);
  EXPECT_EQ(wave_device_count(WaveDirection::input), 2);
}

TEST_F(FakeDevices, InjectedFailuresAnswerOnceAfterTheirPasses) {
  Calls calls;
  WaveHandle h = nullptr;
  wave_fail_next(WaveOp::open, WAVE_NO_DRIVER);
  EXPECT_EQ(wave_open(h, WaveDirection::input, 0, pcm16(2, 48000), record, &calls), WAVE_NO_DRIVER);
  EXPECT_EQ(h, nullptr);
  ASSERT_EQ(wave_open(h, WaveDirection::input, 0, pcm16(2, 48000), record, &calls), WAVE_OK);
  Buffers b(3, 400);
  // The 2 lets two prepares through before the third fails. The failure is then used up, so the
  // same header succeeds on the next try.
  wave_fail_next(WaveOp::prepare, WAVE_NO_MEMORY, 2);
  EXPECT_EQ(wave_prepare(h, &b.headers[0]), WAVE_OK);
  EXPECT_EQ(wave_prepare(h, &b.headers[1]), WAVE_OK);
  EXPECT_EQ(wave_prepare(h, &b.headers[2]), WAVE_NO_MEMORY);
  EXPECT_EQ(wave_prepare(h, &b.headers[2]), WAVE_OK);
  wave_fail_next(WaveOp::caps, WAVE_ERROR);
  WaveCaps caps;
  EXPECT_EQ(wave_device_caps(WaveDirection::input, 0, caps), WAVE_ERROR);
  EXPECT_EQ(wave_close(h), WAVE_OK);
}

TEST_F(FakeDevices, ADeviceWithoutAClockIsHeldToItsRate) {
  Calls calls;
  WaveHandle h = nullptr;
  // 8000 frames a second, buffers of 0.05 s: one second of sound.
  ASSERT_EQ(wave_open(h, WaveDirection::input, 0, pcm16(1, 8000), record, &calls), WAVE_OK);
  Buffers b(20, 800);
  for (auto& hd : b.headers) {
    ASSERT_EQ(wave_prepare(h, &hd), WAVE_OK);
    ASSERT_EQ(wave_queue(h, &hd), WAVE_OK);
  }
  auto began = std::chrono::steady_clock::now();
  ASSERT_EQ(wave_start(h), WAVE_OK);
  ASSERT_TRUE(eventually([&] { return calls.count(WIM_DATA) == 20; }));
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  // Twenty buffers of 400 frames at 8000 a second are 1.0 s; 0.9 allows for timing slack. Only the
  // lower bound is checked, as the question is whether the device runs too fast.
  EXPECT_GE(took, 0.9);
  EXPECT_EQ(wave_close(h), WAVE_OK);
}
