// Replay of raw and .wav recordings through the wideband chain: real time
// and fast, the run-out after the end, loops, pauses, every stored format,
// and the refusal of broken recordings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include <unistd.h>

#include "frame/par_files.h"
#include "frame/screen_support.h"
#include "io/raw18.h"
#include "io/raw_header.h"
#include "io/raw_recording.h"
#include "io/replay.h"
#include "io/wav_files.h"
#include "io_files.h"
#include "input_chain.h"

namespace {

// Recordings are made from a running counter, named in a list file, opened, and read by the
// THREAD_RXFI thread into the timf1 ring. The tests then compare the ring, or the slots the
// wideband chain made from it, with the same counter followed by silence. Opening a file
// overwrites the input settings, so tests that need I/Q data set that flag after the open and
// before the reading starts. Settings such as the delay, the loop and the fast mode are globals
// that the reading thread uses.
constexpr int32_t FILE_BLOCKS = 200;

class Replay : public ::testing::Test {
 protected:
  void SetUp() override {
    home = std::filesystem::current_path();
    dir = make_scratch_dir(running_test_name());
    std::filesystem::current_path(dir);
    make_test_screen(640, 480);
  }
  void TearDown() override {
    // The reading thread uses the replay file, so it is stopped before end_replay.
    chain.stop({THREAD_RXFI});
    end_replay();
    // The delay sets how many silent blocks follow a recording, and the tests that count blocks
    // exactly rely on finding it at zero.
    total_delay_seconds = 0;
    std::filesystem::current_path(home);
  }
  void build(bool dword) {
    ChainShape shape;
    shape.dword = dword;
    shape.processors = 4;
    shape.stored_transforms = 512;
    chain.build(shape);
  }
  // A raw recording of the current input settings holding `blocks` input
  // blocks of counter samples.
  std::string raw_file(int32_t blocks) {
    RawFileHeader h{};
    h.marker = RAWFILE_LIVE;
    h.start_time = 1700000000;
    h.centre_mhz = 7.0;
    h.direction = 1;
    // The header repeats the chain's own settings, so opening the file brings no change of format.
    h.format_flags = ui.rx_input_mode;
    h.rf_channels = ui.rx_rf_channels;
    h.ad_channels = ui.rx_ad_channels;
    h.ad_rate = ui.rx_ad_speed;
    FILE* f = fopen("rec.raw", "wb");
    write_raw_header(f, h);
    const bool dword = ui.rx_input_mode & DWORD_INPUT;
    const int32_t values = snd[RXAD].block_bytes / (dword ? 4 : 2);
    std::vector<int32_t> samples(values);
    std::vector<uint8_t> packed(raw18_packed_bytes(snd[RXAD].block_bytes));
    for (int32_t b = 0; b < blocks; b++) {
      // The counter runs on from block to block. It is worked out in 64 bits so that a long file
      // cannot overflow the product.
      for (int32_t i = 0; i < values; i++) samples[i] = counter_sample(int64_t{b} * values + i, dword);
      if (dword) {
        raw18_pack(samples.data(), values / 4, packed.data());
        fwrite(packed.data(), 1, packed.size(), f);
      } else {
        for (int32_t s : samples) {
          int16_t v = static_cast<int16_t>(s);
          fwrite(&v, 2, 1, f);
        }
      }
    }
    fclose(f);
    return dir + "rec.raw";
  }
  void open(const std::string& path) {
    // The list has a different name for .wav files, so replay_is_wav must be set before this is
    // called.
    write_file(replay_is_wav ? "adwav" : "adfile", path + "\n");
    ASSERT_EQ(open_replay_file(0), 0);
    ASSERT_EQ(replay_state, REPLAY_OPEN);
  }
  // Sample of stream byte p: the file's counter, then silence.
  std::function<int32_t(int64_t)> file_then_silence(int32_t blocks) {
    const bool dword = ui.rx_input_mode & DWORD_INPUT;
    const int64_t end = int64_t{blocks} * snd[RXAD].block_bytes;
    // The values are captured by copy, so the function stays valid after this call has returned. p
    // counts bytes and is divided by the sample size to find the counter position.
    return [dword, end](int64_t p) { return p < end ? counter_sample(p / (dword ? 4 : 2), dword) : 0; };
  }
  void run_to_the_end() {
    start_thread(THREAD_RXFI);
    ASSERT_TRUE(eventually([] { return replay_state == REPLAY_OVER; }, 20000));
    // The state turns to over while the thread is still running. The counts and the ring are
    // examined after it has returned.
    ASSERT_TRUE(eventually([] { return thread_status[THREAD_RXFI] == THRSTAT_RETURNED; }));
  }
  std::filesystem::path home;
  std::string dir;
  InputChain chain;
};

}  // namespace

TEST_F(Replay, ARawRecordingRunsThroughTheChainAndOut) {
  build(false);
  // The wideband threads run before the reading starts, so that they see the recording from its
  // first block.
  chain.start_wideband();
  open(raw_file(FILE_BLOCKS));
  EXPECT_EQ(ui.rx_ad_speed, 48000);
  EXPECT_EQ(replay_start_time, 1700000000);
  total_delay_seconds = 0.02f;
  run_to_the_end();
  // The file, then run-out blocks until the delay of the chain has passed.
  int32_t blocks = timf1_block_count;
  double run_out = 0.02 * snd[RXAD].interrupt_rate;
  // At 750 blocks a second, 0.02 s are 15 blocks, so 212 to 216 are accepted in place of the ideal
  // 215. The run-out is timed, so its length may differ by a few blocks.
  EXPECT_GE(blocks, FILE_BLOCKS + run_out - 3);
  EXPECT_LE(blocks, FILE_BLOCKS + run_out + 1);
  EXPECT_GT(measured_ad_rate, 0);
  InputChain::expect_slots_of(file_then_silence(FILE_BLOCKS));
}

TEST_F(Replay, AFastReplayGivesTheSameSlots) {
  build(false);
  chain.start_wideband();
  open(raw_file(FILE_BLOCKS));
  total_delay_seconds = 0.02f;
  // Switches off the pacing to real time. The replay clears it again at its end, as checked below.
  realtime_checks_off = 1;
  run_to_the_end();
  EXPECT_EQ(realtime_checks_off, 0);
  InputChain::expect_slots_of(file_then_silence(FILE_BLOCKS));
}

TEST_F(Replay, EighteenBitRecordingsComeBackUnpacked) {
  build(true);
  chain.start_wideband();
  open(raw_file(FILE_BLOCKS));
  total_delay_seconds = 0.01f;
  realtime_checks_off = 1;
  run_to_the_end();
  // An exact match is possible because the counter's 32-bit samples already look like unpacked
  // ones, with 0x2000 set below their upper 18 bits.
  InputChain::expect_slots_of(file_then_silence(FILE_BLOCKS));
}

TEST_F(Replay, ALoopStartsAgainWithoutAGap) {
  build(false);
  open(raw_file(10));
  replay_loop = 1;
  start_thread(THREAD_RXFI);
  // 35 blocks are three passes through the 10-block file and half of a fourth.
  ASSERT_TRUE(eventually([] { return timf1_block_count >= 35; }));
  stop_thread(THREAD_RXFI);
  // A looping replay never gets to the over state; it has to be stopped.
  EXPECT_EQ(replay_state, REPLAY_OPEN);
  const int32_t values_per_file = 10 * snd[RXAD].block_bytes / 2;
  const auto* ring = reinterpret_cast<const int16_t*>(timf1_buf);
  // The ring is read from its start, which works as long as the thread has not come round to the
  // first 35 blocks again before the stop.
  for (int32_t i = 0; i < 35 * snd[RXAD].block_bytes / 2; i++)
    ASSERT_EQ(ring[i], static_cast<int16_t>(counter_sample(i % values_per_file, false))) << i;
}

TEST_F(Replay, APausedReplayFinishesNoBlock) {
  build(false);
  open(raw_file(FILE_BLOCKS));
  replay_paused = 1;
  // The fast replay wakes the wideband thread at the top of every round,
  // before it looks at the pause: after three wake-ups two rounds have met
  // the pause.
  realtime_checks_off = 1;
  start_thread(THREAD_RXFI);
  for (int32_t round = 1; round <= 3; round++)
    ASSERT_TRUE(eventually([] { return take_event(EVENT_TIMF1_DATA); })) << round;
  EXPECT_EQ(timf1_block_count, 0);
  replay_paused = 0;
  EXPECT_TRUE(eventually([] { return timf1_block_count >= 10; }));
}

TEST_F(Replay, TheStopBlockEndsTheRecordingEarly) {
  build(false);
  open(raw_file(FILE_BLOCKS));
  replay_end_block = 20;
  run_to_the_end();
  // Exactly 20, with no run-out after it, since the delay is zero here.
  EXPECT_EQ(timf1_block_count, 20);
}

namespace {

// One stored format: the test's name, the format tag (1 for integers, 3 for float), the bytes of a
// single value, and the input mode expected after the file has been opened.
struct WavCase {
  const char* name;
  uint16_t tag, bytes;
  int32_t flags;
};

// A stereo .wav file of `frames` frames in the case's format, with a
// "rcvr" chunk; frame j holds sample values that the replay turns into the
// counter of 16-bit input (or of 32-bit input for the wider formats).
std::vector<uint8_t> wav_file(const WavCase& c, int32_t frames) {
  Bytes b;
  uint32_t data = static_cast<uint32_t>(frames) * 2 * c.bytes;
  std::vector<uint8_t> rcvr(40);
  // The chunk begins with the frequency in Hz: 3500000 is read back as 3.5 MHz.
  uint32_t hz = 3500000;
  memcpy(rcvr.data(), &hz, 4);
  // The size after RIFF counts what follows it: 36 bytes for WAVE, the format chunk and the data
  // heading, 48 for the rcvr chunk with its own heading, and the samples.
  b.text("RIFF").put<uint32_t>(36 + 48 + data).text("WAVEfmt ").put<uint32_t>(16).put<uint16_t>(c.tag);
  b.put<uint16_t>(2).put<uint32_t>(48000).put<uint32_t>(48000 * 2 * c.bytes).put<uint16_t>(2 * c.bytes);
  b.put<uint16_t>(8 * c.bytes).text("rcvr").put<uint32_t>(40).raw(rcvr).text("data").put<uint32_t>(data);
  for (int64_t i = 0; i < 2 * int64_t{frames}; i++) {
    int32_t v = counter_sample(i, c.bytes > 2);
    switch (c.bytes) {
      case 2: b.put<int16_t>(static_cast<int16_t>(v)); break;
      case 3:
        // The lowest byte of the 32-bit counter is left out and the other three are stored low
        // byte first.
        b.put<uint8_t>(static_cast<uint8_t>(v >> 8)).put<uint8_t>(static_cast<uint8_t>(v >> 16));
        b.put<uint8_t>(static_cast<uint8_t>(v >> 24));
        break;
      default:
        if (c.tag == 3)
          b.put<float>(static_cast<float>(v / 2147483648.0));
        else
          b.put<int32_t>(v);
    }
  }
  return b.data;
}

class WavReplay : public Replay, public ::testing::WithParamInterface<WavCase> {};

}  // namespace

TEST_P(WavReplay, EveryFormatBecomesTimf1Samples) {
  const WavCase& c = GetParam();
  build(c.bytes > 2);
  replay_is_wav = 1;
  const int32_t frames = FILE_BLOCKS * snd[RXAD].block_frames;
  write_file("rec.wav", wav_file(c, frames));
  open(dir + "rec.wav");
  EXPECT_EQ(ui.rx_input_mode, c.flags);
  EXPECT_EQ(ui.rx_ad_channels, 2);
  EXPECT_EQ(replay_marker, RAWFILE_RCVR);
  EXPECT_DOUBLE_EQ(replay_center_freq, 3.5);
  // The chain takes a .wav stereo recording as I/Q data.
  ui.rx_input_mode |= IQ_DATA;
  if (c.bytes > 2) ui.rx_input_mode |= DWORD_INPUT;
  // Started after the mode has its final flags, because the wideband threads work from it.
  chain.start_wideband();
  total_delay_seconds = 0.01f;
  realtime_checks_off = 1;
  run_to_the_end();
  const bool dword = c.bytes > 2;
  // 24-bit samples have no lowest byte.
  auto expected = [&](int64_t p) {
    int64_t i = p / (dword ? 4 : 2);
    // Past the last of the two values per frame, the run-out is silent.
    if (i >= 2 * int64_t{frames}) return 0;
    int32_t v = counter_sample(i, dword);
    return c.bytes == 3 ? v & ~0xff : v;
  };
  InputChain::expect_slots_of(expected);
}

INSTANTIATE_TEST_SUITE_P(Formats, WavReplay,
                         ::testing::Values(WavCase{"pcm16", 1, 2, 0},
                                           WavCase{"pcm24", 1, 3, 9}, WavCase{"pcm32", 1, 4, 0x81},
                                           WavCase{"float32", 3, 4, 0x41}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Replay, EightBitSamplesBecomeSixteenBits) {
  build(false);
  replay_is_wav = 1;
  Bytes b;
  const int32_t frames = 4 * snd[RXAD].block_frames;
  b.text("RIFF").put<uint32_t>(36 + 2 * frames).text("WAVEfmt ").put<uint32_t>(16).put<uint16_t>(1);
  b.put<uint16_t>(2).put<uint32_t>(48000).put<uint32_t>(96000).put<uint16_t>(2).put<uint16_t>(8);
  b.text("data").put<uint32_t>(2 * frames);
  // The low byte of i, so every one of the 256 stored values comes up in turn.
  for (int32_t i = 0; i < 2 * frames; i++) b.put<uint8_t>(static_cast<uint8_t>(i));
  write_file("rec.wav", b.data);
  open(dir + "rec.wav");
  EXPECT_EQ(ui.rx_input_mode, BYTE_INPUT);
  ui.rx_input_mode |= IQ_DATA;
  run_to_the_end();
  const auto* ring = reinterpret_cast<const int16_t*>(timf1_buf);
  // Byte 0 becomes -32640, 128 becomes 128 and 255 becomes 32640, then the pattern starts again.
  for (int32_t i = 0; i < 2 * frames; i++) ASSERT_EQ(ring[i], (i & 0xff) * 256 - 32640) << i;
  EXPECT_EQ(ring[2 * frames], 0) << "run-out blocks are silent";
}

TEST_F(Replay, BrokenRecordingsAreRefusedWithTheirMessage) {
  build(false);
  std::vector<uint8_t> good = read_file_bytes(raw_file(2));
  struct Broken {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"truncated header", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
      {"empty", {}},
      {"wrong marker", [&] {
         auto b = good;
         int32_t m = -7;
         memcpy(b.data(), &m, 4);
         return b;
       }()},
      {"kept chunk past the end", [&] {
         Bytes b;
         // The length claims 524288 bytes, but 64 follow. The reader has to compare it with the
         // file's size.
         b.put<int32_t>(RAWFILE_AUXI).put<int32_t>(1 << 19).raw(std::vector<uint8_t>(64));
         return b.data;
       }()},
      {"zero rate", [&] {
         auto b = good;
         int32_t zero = 0;
         // The sampling rate is at byte 36: the marker, two doubles and four words come before it.
         memcpy(b.data() + 36, &zero, 4);
         return b;
       }()},
  };
  for (const auto& c : cases) {
    write_file("broken.raw", c.bytes);
    // A refusal shows a message and waits for a key, so the call is made with keys being pressed.
    EXPECT_EQ(with_keys_pressed([&] { return open_raw_file((dir + "broken.raw").c_str()); }), 1) << c.what;
    // A refused file must leave no open handle behind, as end_replay and the next open look at
    // this pointer.
    EXPECT_EQ(replay_file, nullptr) << c.what;
  }
  EXPECT_EQ(with_keys_pressed([&] { return open_raw_file((dir + "missing.raw").c_str()); }), 1);
  // A calibration block that its header announces must be there whole.
  auto b = good;
  // The last header byte announces a filter block, but samples follow. The header itself is valid,
  // so opening succeeds, and it is the separate check that fails.
  b[40] = RAW_FILTER_BLOCK;
  write_file("cal.raw", b);
  ASSERT_EQ(open_raw_file((dir + "cal.raw").c_str()), 0);
  EXPECT_EQ(check_raw_calibration(), 0);
  // No name at all.
  EXPECT_EQ(with_keys_pressed([] { return open_raw_file("   "); }), 1);
}

TEST_F(Replay, AMissingOrEmptyListShowsItsHelp) {
  build(false);
  auto open_first = [] { return open_replay_file(0); };
  EXPECT_EQ(with_keys_pressed(open_first), 1);
  // A list whose only line is empty counts as no list.
  write_file("adfile", "\n");
  EXPECT_EQ(with_keys_pressed(open_first), 1);
  // The .wav list has a name of its own and does not exist here, so its help is shown as well.
  replay_is_wav = 1;
  EXPECT_EQ(with_keys_pressed(open_first), 1);
}

namespace {

// A .wav header of the given format and rate before `frames` silent
// stereo 16-bit frames.
std::vector<uint8_t> wav_with(uint16_t tag, uint32_t rate, int32_t frames) {
  Bytes b;
  b.text("RIFF").put<uint32_t>(36 + 4 * frames).text("WAVEfmt ").put<uint32_t>(16).put<uint16_t>(tag);
  // With the rate 2147483647 the bytes per second wrap in 32 bits, to 4294967292. That is defined
  // for unsigned numbers, and the test is about the rate field before it.
  b.put<uint16_t>(2).put<uint32_t>(rate).put<uint32_t>(rate * 4).put<uint16_t>(4).put<uint16_t>(16);
  b.text("data").put<uint32_t>(4 * frames).raw(std::vector<uint8_t>(4 * frames));
  return b.data;
}

}  // namespace

TEST_F(Replay, EveryBadFileSaysWhichAndWhatIsWrong) {
  // A wider screen than the fixture's, so that the long messages fit on one line.
  make_test_screen(1024, 480);
  build(false);
  std::vector<uint8_t> raw = read_file_bytes(raw_file(2));
  int32_t huge = 2147483647;
  memcpy(raw.data() + 36, &huge, 4);
  // In a folder of their own: the names are long enough to show what
  // stands over them.
  std::filesystem::create_directory("recordings");
  std::filesystem::current_path("recordings");
  write_file("huge.raw", raw);
  write_file("fast.wav", wav_with(1, 2147483647u, 100));
  write_file("above.wav", wav_with(1, LARGEST_INPUT_RATE + 1u, 100));
  write_file("tag.wav", wav_with(2, 48000, 100));
  // The explicit length of 8 keeps the zero bytes, which would otherwise end the string after
  // RIFX.
  write_file("riff.wav", std::string("RIFX\0\0\0\0", 8));
  std::filesystem::create_directory("folder.wav");
  write_file("locked.wav", wav_with(1, 48000, 100));
  std::filesystem::permissions("locked.wav", std::filesystem::perms::none);
  // Back to the scratch folder, where the list files are looked up and from which the recordings/
  // paths count.
  std::filesystem::current_path(dir);
  // A text and the character column and line where it has to stand on the screen.
  struct Shown {
    int32_t column, line;
    std::string text;
  };
  const struct {
    const char* path;
    bool wav;
    std::vector<Shown> shown;
  } cases[] = {
      {"recordings/fast.wav", true,
       {{5, 3, "Sampling rate 2147483647 Hz is above the fastest input (200060000 Hz)."},
        {0, 4, "Error in .wav file header [7]"},
        {0, 5, "recordings/fast.wav"},
        {10, 6, "Press any key"}}},
      {"recordings/above.wav", true,
       {{5, 3, "Sampling rate 200060001 Hz is above the fastest input (200060000 Hz)."},
        {0, 4, "Error in .wav file header [7]"}}},
      {"recordings/tag.wav", true,
       {{5, 3, "Unknown wFormatTag. It is 2: only 1 (PCM) and 3 (float) can be replayed."},
        {0, 4, "Error in .wav file header [5]"},
        {0, 5, "recordings/tag.wav"}}},
      {"recordings/riff.wav", true,
       {{5, 3, "It does not begin with \"RIFF\": it is not a .wav file."},
        {0, 4, "Error in .wav file header [1]"},
        {0, 5, "recordings/riff.wav"}}},
      {"recordings/folder.wav", true, {{5, 4, "recordings/folder.wav is a directory, not a recording."}, {10, 5, "Press any key"}}},
      {"recordings/locked.wav", true, {{5, 4, "No permission to read recordings/locked.wav"}, {10, 5, "Press any key"}}},
      {"recordings/missing.wav", true, {{5, 4, "Could not find recordings/missing.wav"}, {10, 5, "Press any key"}}},
      {"recordings/huge.raw", false,
       {{5, 3, "File corrupted. Sampling rate 2147483647 Hz is above the fastest input (200060000 Hz)."},
        {5, 4, "Can not open file recordings/huge.raw"}}},
      {"recordings/folder.wav", false, {{5, 4, "recordings/folder.wav is a directory, not a recording."}}},
  };
  for (const auto& c : cases) {
    // Reading is not refused to root.
    if (std::string(c.path) == "recordings/locked.wav" && geteuid() == 0) continue;
    replay_is_wav = c.wav ? 1 : 0;
    std::string list = std::string(c.path) + "\n";
    write_file(c.wav ? "adwav" : "adfile", std::vector<uint8_t>(list.begin(), list.end()));
    EXPECT_EQ(with_keys_pressed([] { return open_replay_file(0); }), 1) << c.path;
    EXPECT_EQ(replay_file, nullptr) << c.path;
    // The first argument after the path is checked in screen positions, so a message that moves to
    // another line fails as well as one with other words.
    for (const Shown& s : c.shown) EXPECT_TRUE(shows_at(s.column, s.line, s.text)) << c.path << ": " << s.text;
  }
  std::filesystem::permissions("recordings/locked.wav", std::filesystem::perms::owner_all);
}

TEST_F(Replay, ARecordingThatEndsBeforeTheFirstTransformSaysSo) {
  make_test_screen(1024, 480);
  build(false);
  wg_par.xleft = 0;
  wg_par.xright = screen_width - 1;
  wg_par.ybottom = screen_height - 1;
  const std::string message = "File too short: the recording ended before the first transform";
  // The message is set back from the right edge of the wide graph by its own 62 characters and 4
  // more. With characters 8 pixels wide, 1023 / 8 - 62 - 4 gives column 61.
  const int32_t column = std::max(1, wg_par.xright / text_width - static_cast<int32_t>(message.size()) - 4);
  const int32_t line = wg_par.ybottom / text_height - 3 - 2;
  // The number of frames that fill one transform's share of timf1. A recording shorter than this,
  // with no delay to run out, never yields a transform.
  const int32_t frames_for_a_transform = timf1_blockbytes / snd[RXAD].framesize;
  const struct {
    const char* what;
    bool wav;
    int32_t frames;
    bool said;
  } cases[] = {
      {"a raw block", false, snd[RXAD].block_frames, true},
      {"a .wav file a frame short of a transform", true, frames_for_a_transform - 1, true},
      {"a .wav file of two transforms", true, 2 * frames_for_a_transform + 2 * snd[RXAD].block_frames, false},
  };
  for (const auto& c : cases) {
    // Wipes the message of the case before, which would otherwise be found again in the last case,
    // where none may appear.
    clear_screen();
    replay_is_wav = c.wav ? 1 : 0;
    if (c.wav) {
      write_file("short.wav", wav_with(1, 48000, c.frames));
      open(dir + "short.wav");
    } else {
      // The raw file is made in whole blocks, so the frames are turned back into a number of
      // blocks: one.
      open(raw_file(c.frames / snd[RXAD].block_frames));
    }
    ui.rx_input_mode |= IQ_DATA;
    run_to_the_end();
    EXPECT_EQ(shows_at(column, line, message), c.said) << c.what;
    // The returned thread is collected first, then the file is closed, and last the ring positions
    // go back to the start. Without this the next case would begin with blocks already counted.
    stop_thread(THREAD_RXFI);
    end_replay();
    reset_rx_positions();
  }
}
