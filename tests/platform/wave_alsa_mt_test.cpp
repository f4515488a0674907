// The wave layer on ALSA itself, with no sound card: the null device and a
// configuration of the test's own whose file devices read a prepared sample
// file and write what they play to a file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <vector>

#include "platform/wave_audio.h"
#include "support.h"

using namespace platform;

namespace {

// Written by the wave callback and read by the test, so the mutex guards the fields while the
// device runs. It has to outlive the handle it was opened with.
struct Taken {
  std::mutex mutex;
  std::vector<char> bytes;
  int done = 0;
  bool closed = false;
};

// Bytes are appended and the count raised under one lock, so a reader who sees the last buffer
// counted also finds all its bytes. The header is touched only for WIM_DATA.
void take(WaveHandle, uint32_t message, void* user, WaveHeader* header) {
  auto* t = static_cast<Taken*>(user);
  std::lock_guard lock(t->mutex);
  if (message == WIM_DATA) t->bytes.insert(t->bytes.end(), header->data, header->data + header->bytes_recorded);
  if (message == WIM_DATA || message == WOM_DONE) t->done++;
  if (message == WIM_CLOSE || message == WOM_CLOSE) t->closed = true;
}

// A frame is two channels of two bytes, hence 4; at 48000 frames a second that makes 192000 bytes
// a second.
WaveFormat pcm16_stereo(uint32_t rate) {
  WaveFormat f{};
  f.format_tag = WAVE_FORMAT_PCM;
  f.channels = 2;
  f.samples_per_sec = rate;
  f.bits_per_sample = 16;
  f.block_align = 4;
  f.avg_bytes_per_sec = rate * 4;
  return f;
}

int done(Taken& t) {
  std::lock_guard lock(t.mutex);
  return t.done;
}

// Queues `n` buffers of `bytes`, starts an input, waits for all of them.
void run_buffers(WaveHandle h, bool input, std::vector<std::vector<char>>& memory,
                 std::vector<WaveHeader>& headers, Taken& t) {
  // The headers point into `memory`, and the layer is handed their addresses, so neither vector
  // may be resized before the buffers are unprepared. A failed ASSERT leaves only this helper; the
  // calling test goes on.
  for (size_t i = 0; i < headers.size(); i++) {
    headers[i].data = memory[i].data();
    headers[i].buffer_length = static_cast<uint32_t>(memory[i].size());
    ASSERT_EQ(wave_prepare(h, &headers[i]), WAVE_OK);
    ASSERT_EQ(wave_queue(h, &headers[i]), WAVE_OK);
  }
  // Only an input needs a start; an output plays as soon as buffers are queued.
  if (input) {
    ASSERT_EQ(wave_start(h), WAVE_OK);
  }
  ASSERT_TRUE(eventually([&] { return done(t) == static_cast<int>(headers.size()); }));
  ASSERT_EQ(wave_reset(h), WAVE_OK);
  for (auto& hd : headers) ASSERT_EQ(wave_unprepare(h, &hd), WAVE_OK);
  ASSERT_EQ(wave_close(h), WAVE_OK);
  EXPECT_TRUE(t.closed);
}

}  // namespace

TEST(AlsaWave, TheNullDeviceCapturesAtItsRate) {
  wave_alsa_configuration("");
  int32_t id = wave_device_id(WaveDirection::input, "null");
  ASSERT_GE(id, 0);
  WaveCaps caps;
  ASSERT_EQ(wave_device_caps(WaveDirection::input, id, caps), WAVE_OK);
  EXPECT_GE(caps.channels, 2);
  EXPECT_TRUE(caps.sample_bits & WAVE_BITS_16);
  Taken t;
  WaveHandle h = nullptr;
  ASSERT_EQ(wave_open(h, WaveDirection::input, id, pcm16_stereo(48000), take, &t), WAVE_OK);
  // Six buffers of 4800 frames at 48000 a second last 0.6 s; the 0.5 s bound below leaves room for
  // timing slack but fails a device that returns them at once.
  std::vector<std::vector<char>> memory(6, std::vector<char>(4800 * 4, 'x'));
  std::vector<WaveHeader> headers(6);
  auto began = std::chrono::steady_clock::now();
  run_buffers(h, true, memory, headers, t);
  double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  EXPECT_GE(took, 0.5);
  EXPECT_EQ(t.bytes.size(), 6u * 4800 * 4);
}

TEST(AlsaWave, AConfigurationOfOurOwnReadsAndWritesFiles) {
  std::string dir = make_scratch_dir("alsa_files");
  std::vector<char> samples(48000 * 4);
  // The bytes run 3, 10, 17 and so on, repeating after 256, so a slip of a few bytes or a swapped
  // pair spoils the comparison.
  for (size_t i = 0; i < samples.size(); i++) samples[i] = static_cast<char>(i * 7 + 3);
  std::ofstream(dir + "in.raw", std::ios::binary).write(samples.data(), samples.size());
  // Both devices sit on ALSA's null device: the capture side takes its samples from infile and
  // discards its copy. Each temporary stream closes at the end of its statement, so both files are
  // complete before the configuration is read.
  std::ofstream(dir + "asound.conf")
      << "pcm.tamrel_capture {\n type file\n slave.pcm \"null\"\n file \"/dev/null\"\n infile \"" << dir
      << "in.raw\"\n format \"raw\"\n}\n"
      << "pcm.tamrel_playback {\n type file\n slave.pcm \"null\"\n file \"" << dir
      << "out.raw\"\n format \"raw\"\n}\n";
  wave_alsa_configuration(dir + "asound.conf");

  int32_t in_id = wave_device_id(WaveDirection::input, "tamrel_capture");
  ASSERT_GE(in_id, 0);
  Taken t;
  WaveHandle h = nullptr;
  ASSERT_EQ(wave_open(h, WaveDirection::input, in_id, pcm16_stereo(96000), take, &t), WAVE_OK);
  std::vector<std::vector<char>> memory(8, std::vector<char>(4096 * 4));
  std::vector<WaveHeader> headers(8);
  run_buffers(h, true, memory, headers, t);
  // Eight buffers of 16384 bytes make 131072, within the 192000 prepared, so the comparison stays
  // inside `samples`.
  ASSERT_EQ(t.bytes.size(), 8u * 4096 * 4);
  EXPECT_TRUE(std::equal(t.bytes.begin(), t.bytes.end(), samples.begin()));

  int32_t out_id = wave_device_id(WaveDirection::output, "tamrel_playback");
  ASSERT_GE(out_id, 0);
  Taken played;
  ASSERT_EQ(wave_open(h, WaveDirection::output, out_id, pcm16_stereo(96000), take, &played), WAVE_OK);
  std::vector<std::vector<char>> out(4);
  // Consecutive slices of 8192 bytes: buffer 1 holds bytes 8192 to 16383, so playing them in order
  // rebuilds the start of `samples`.
  for (int i = 0; i < 4; i++) out[i].assign(samples.begin() + i * 8192, samples.begin() + (i + 1) * 8192);
  std::vector<WaveHeader> out_headers(4);
  run_buffers(h, false, out, out_headers, played);
  const std::string file = read_file(dir + "out.raw");
  // The file may run past the 32768 bytes queued; only that first part is compared.
  ASSERT_GE(file.size(), 4u * 8192);
  EXPECT_TRUE(std::equal(file.begin(), file.begin() + 4 * 8192, samples.begin()));
  wave_alsa_configuration("");
}
