// Recordings made while a mode runs: raw files with their header and
// calibration blocks, 18-bit packing, a failed write, the file-name prompt;
// the audio recording's header and its hand-over at the stop; and the
// raw-to-WAV converter, checked with sox.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "frame/par_files.h"
#include "frame/screen_support.h"
#include "io/raw18.h"
#include "io/raw_header.h"
#include "io/raw_recording.h"
#include "io/replay.h"
#include "io/wav_files.h"
#include "wideband/calibration_files.h"
#include "input_chain.h"

namespace {

// The fixture runs the input chain in a scratch folder and plays the input thread itself: a feeder
// writes a running counter into the timf1 ring while the recorder copies it to disk. Because the
// samples count upwards, a recording can be checked for gaps from its first sample on, wherever it
// began. The chain is built first, as the feeder and the headers take block sizes and input mode
// from it. The replay and recording states are globals shared between tests, so the teardown puts
// them back.
class Recording : public ::testing::Test {
 protected:
  void SetUp() override {
    home = std::filesystem::current_path();
    dir = make_scratch_dir(running_test_name());
    std::filesystem::current_path(dir);
    setenv("TAMREL_DATA_DIR", dir.c_str(), 1);
    make_test_screen(640, 480);
  }
  void TearDown() override {
    // The feeder stops first, since it writes into the ring and finishes blocks that belong to the
    // chain stopped below.
    stop_feeding();
    stop_raw_recording();
    // The toggle also starts a recording and asks for a name, so it is called here just for one
    // that is running. The assignment after it clears the -1 left by a failed start.
    if (audio_recording_active == 1) toggle_audio_recording(0);
    audio_recording_active = 0;
    chain.stop({});
    end_replay();
    corr_flags = 0;
    unsetenv("TAMREL_DATA_DIR");
    std::filesystem::current_path(home);
  }
  void build(bool dword, int32_t rf_channels = 1) {
    ChainShape shape;
    shape.dword = dword;
    shape.rf_channels = rf_channels;
    chain.build(shape);
    // The recording tests expect these two values back from the header.
    fg_par.center_freq = 14.2;
    fg_par.direction = -1;
    next = 0;
  }
  // Blocks of counter samples from a thread of their own, as an input
  // thread writes them.
  void start_feeding() {
    // Set before the thread starts, because the thread's loop ends as soon as it sees false.
    feeding = true;
    feeder = std::thread([this] {
      const bool dword = ui.rx_input_mode & DWORD_INPUT;
      const int32_t size = dword ? 4 : 2;
      while (feeding) {
        for (int32_t i = 0; i < snd[RXAD].block_bytes / size; i++) {
          int32_t v = counter_sample(next++, dword);
          // The offset is masked for each sample, so a block may run over the end of the ring. For
          // 16-bit input the copy takes the low two bytes of v.
          memcpy(timf1_buf + ((timf1_wr + size * i) & timf1_mask), &v, size);
        }
        // The block is finished after all its samples are in place; sooner, a reader could take
        // old ring contents.
        finish_timf1_block();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    });
  }
  void stop_feeding() {
    feeding = false;
    // A joined thread is no longer joinable, so the teardown may call this again after a test has
    // done so.
    if (feeder.joinable()) feeder.join();
  }
  // The samples after the header (and the calibration blocks) of a raw
  // recording.
  std::vector<int32_t> recorded_samples(const std::string& path, RawFileHeader& h) {
    FILE* f = fopen(path.c_str(), "rb");
    EXPECT_TRUE(read_raw_header(f, file_size_of(f), h));
    std::vector<uint8_t> rest;
    // An int, so that a 0xFF byte is not taken for the end of the file.
    int c;
    while ((c = fgetc(f)) != EOF) rest.push_back(static_cast<uint8_t>(c));
    fclose(f);
    std::vector<int32_t> samples;
    if (h.format_flags & DWORD_INPUT) {
      // Nine packed bytes give four samples; a last group that is not whole is left out.
      samples.resize(rest.size() / 9 * 4);
      raw18_unpack(rest.data(), static_cast<int32_t>(rest.size() / 9), samples.data());
    } else {
      // The two bytes are joined low byte first, and the cast to 16 bits restores the sign: FF FF
      // becomes -1.
      for (size_t i = 0; i + 1 < rest.size(); i += 2) samples.push_back(static_cast<int16_t>(rest[i] | rest[i + 1] << 8));
    }
    return samples;
  }
  void expect_counter(const std::vector<int32_t>& samples, bool dword) {
    ASSERT_GT(samples.size(), 0u);
    // The recording may begin anywhere in the feed, so the counter position is worked out from its
    // first sample. One lost or repeated sample makes all the later ones differ.
    int64_t first = counter_index(samples[0], dword);
    for (size_t i = 0; i < samples.size(); i++) ASSERT_EQ(samples[i], counter_sample(first + i, dword)) << i;
  }
  std::filesystem::path home;
  std::string dir;
  InputChain chain;
  std::atomic<bool> feeding{false};
  std::thread feeder;
  // Atomic because the feeder counts it up while the test thread reads it to see how far the feed
  // has come.
  std::atomic<int64_t> next{0};
};

}  // namespace

TEST_F(Recording, ARawRecordingHoldsTheBlocksAfterItsStart) {
  for (bool dword : {false, true}) {
    build(dword);
    start_feeding();
    // Lets some blocks go by before the recording begins, as with an input that is already
    // running.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(begin_raw_recording(dir + "rec.raw", 3), 0);
    EXPECT_EQ(raw_recording_active, 1);
    // Read after the start, so the wait below counts samples that were fed while the recording was
    // on.
    int64_t started = next;
    ASSERT_TRUE(eventually([&] { return next > started + 30 * 128; }));
    stop_raw_recording();
    stop_feeding();
    EXPECT_EQ(raw_recording_active, 0);
    EXPECT_EQ(thread_command[THREAD_WRAW], THRCMD_NONE);
    RawFileHeader h;
    std::vector<int32_t> samples = recorded_samples(dir + "rec.raw", h);
    EXPECT_EQ(h.marker, RAWFILE_LIVE);
    EXPECT_NEAR(h.start_time, get_utc_seconds(), 5);
    EXPECT_EQ(h.centre_mhz, 14.2);
    EXPECT_EQ(h.direction, -1);
    // Not all input mode bits go into the header: the mask names the ones expected there.
    EXPECT_EQ(h.format_flags, ui.rx_input_mode & 0x27);
    EXPECT_EQ(h.ad_rate, 48000);
    EXPECT_EQ(h.calibration_flags, 0);
    // The stop must not cut a block in two.
    EXPECT_EQ(samples.size() % (snd[RXAD].block_bytes / (dword ? 4 : 2)), 0u);
    // Fewer than the 30 * 128 samples waited for, which leaves room for blocks still on their way
    // to the disk at the stop.
    EXPECT_GE(samples.size(), 20u * 128);
    expect_counter(samples, dword);
    // The next round builds the chain again with the other sample width, so this one is stopped
    // first.
    chain.stop({});
  }
}

TEST_F(Recording, AFailedWriteEndsTheRecordingOff) {
  build(false);
  start_feeding();
  // On Linux /dev/full can be opened but refuses every write for lack of space. The start
  // therefore succeeds and the failure reaches the writing thread.
  ASSERT_EQ(begin_raw_recording("/dev/full", 3), 0);
  ASSERT_TRUE(eventually([] { return raw_recording_active == 0; }));
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_WRAW] == THRSTAT_RETURNED; }));
  // Its thread waits until the next start or the stop collects it.
  EXPECT_EQ(thread_command[THREAD_WRAW], THRCMD_RUN);
  ASSERT_EQ(begin_raw_recording(dir + "again.raw", 3), 0);
  // A plain header takes 41 bytes, so anything beyond it shows that samples are being written
  // again.
  ASSERT_TRUE(eventually([] { return std::filesystem::file_size("again.raw") > 41; }));
  stop_raw_recording();
  EXPECT_EQ(thread_command[THREAD_WRAW], THRCMD_NONE);
}

TEST_F(Recording, TheCalibrationInUseGoesIntoTheRecording) {
  build(false);
  corr_flags = 1;
  // Built from the tables in memory when the mode has no calibration file.
  ASSERT_EQ(begin_raw_recording(dir + "built.raw", 3), 0);
  stop_raw_recording();
  // The block is 80 bytes and then 12 bytes for each of the fft1_size points; with 1024 points
  // that is 80 + 12288 = 12368. No feeder runs in this test, so the file is just the header and
  // this block.
  const int64_t block = 80 + (4 * 2 + 4) * int64_t{fft1_size};
  EXPECT_EQ(std::filesystem::file_size(dir + "built.raw"), 41u + block);
  // Copied byte for byte when it has one.
  char name[32];
  make_filtercorr_filename(name);
  std::vector<uint8_t> file(block);
  // The bytes repeat only after 256 places, so a block copied from a shifted position would not
  // match.
  for (size_t i = 0; i < file.size(); i++) file[i] = static_cast<uint8_t>(i * 13);
  write_file(name, file);
  ASSERT_EQ(begin_raw_recording(dir + "copied.raw", 3), 0);
  stop_raw_recording();
  std::vector<uint8_t> recorded = read_file_bytes(dir + "copied.raw");
  ASSERT_EQ(recorded.size(), 41u + file.size());
  EXPECT_TRUE(std::equal(file.begin(), file.end(), recorded.begin() + 41));
  // The replay's check finds the built block whole.
  ASSERT_EQ(with_keys_pressed([&] { return open_raw_file((dir + "built.raw").c_str()); }), 0);
  EXPECT_EQ(replay_calibration_flags, RAW_FILTER_BLOCK);
  // The check also moves the file past the block, so the next read starts at the first sample.
  EXPECT_EQ(check_raw_calibration(), 1);
  EXPECT_EQ(ftell(replay_file), 41 + block);
}

TEST_F(Recording, KeySAsksForTheFileName) {
  build(false);
  // The keys are typed before the call, so the prompt finds its answer waiting. The .raw ending is
  // added to the typed name.
  type_keys("keyed\r");
  ASSERT_TRUE(returns_in_time([] { start_raw_recording(); }));
  EXPECT_EQ(raw_recording_active, 1);
  stop_raw_recording();
  EXPECT_TRUE(std::filesystem::exists(dir + "keyed.raw"));
  // ENTER alone skips.
  type_keys("\r");
  ASSERT_TRUE(returns_in_time([] { start_raw_recording(); }));
  EXPECT_EQ(raw_recording_active, 0);
}

TEST_F(Recording, ARecordingMadeDuringAReplayKeepsTheReceiverChunk) {
  build(false);
  // The replay globals are set by hand without a file: the header of a new recording takes its
  // marker, kept chunk and start time from them.
  replay_state = REPLAY_OPEN;
  replay_marker = RAWFILE_RCVR;
  replay_kept_chunk.length = 40;
  for (int i = 0; i < 40; i++) replay_kept_chunk.body[i] = static_cast<uint8_t>(200 + i);
  replay_start_time = 3600;
  replay_blocks_read = 750;  // one second of blocks
  ASSERT_EQ(begin_raw_recording(dir + "kept.raw", 3), 0);
  stop_raw_recording();
  RawFileHeader h;
  recorded_samples(dir + "kept.raw", h);
  EXPECT_EQ(h.marker, RAWFILE_RCVR);
  EXPECT_EQ(h.kept.length, 40);
  EXPECT_EQ(h.kept.body[39], 239);
  // 3600 plus one second for the 750 blocks already replayed: the header holds the time of the
  // recorded signal, not the clock of today.
  EXPECT_EQ(h.start_time, 3601);
  // The audio recording of the same replay carries the chunk too.
  ASSERT_EQ(start_audio_file(dir + "kept.wav", 3, 1, 48000, 2), 0);
  std::vector<uint8_t> sound(1000, 7);
  ASSERT_TRUE(write_audio_recording(sound.data(), 1000));
  toggle_audio_recording(0);
  std::vector<uint8_t> wav = read_file_bytes(dir + "kept.wav");
  // The usual 44 header bytes, then 8 for the chunk's name and length and 40 for its body.
  ASSERT_EQ(wav.size(), 92u + 1000);
  uint32_t riff, data;
  memcpy(&riff, wav.data() + 4, 4);
  memcpy(&data, wav.data() + 88, 4);
  // The RIFF size leaves out its own first 8 bytes: 92 + 1000 - 8.
  EXPECT_EQ(riff, 1084u);
  EXPECT_EQ(data, 1000u);
  // The chunk stands right behind the format chunk: 12 bytes of RIFF heading and 24 of format make
  // 36.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(wav.data() + 36), 4), "rcvr");
}

TEST_F(Recording, TheAudioFileIsHandedOverAtTheStop) {
  build(false);
  ASSERT_EQ(start_audio_file(dir + "out.wav", 3, 2, 48000, 2), 0);
  std::atomic<bool> writing{true};
  // Plays the sound output thread, which goes on writing while the test thread asks for the stop.
  // The stop may therefore come at any point of a block.
  std::thread output([&] {
    std::vector<uint8_t> block(512, 1);
    while (writing) {
      if (audio_recording_active == 1) write_audio_recording(block.data(), 512);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  toggle_audio_recording(0);
  // The output thread keeps running for a while after the stop, so that a block it still wrote
  // would show up as a wrong size below.
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  writing = false;
  output.join();
  EXPECT_EQ(audio_recording_active, 0);
  std::vector<uint8_t> wav = read_file_bytes(dir + "out.wav");
  uint32_t data;
  memcpy(&data, wav.data() + 40, 4);
  EXPECT_EQ(data, wav.size() - 44) << "the header counts every byte of the file";
  EXPECT_GT(data, 0u);
  EXPECT_EQ(data % 512, 0u) << "no block is cut by the stop";
}

TEST_F(Recording, AnAudioFileThatCannotBeMadeIsReported) {
  build(false);
  // The folder does not exist, so the file cannot be created. That state is -1, apart from the 0
  // of no recording.
  type_keys("nodir/x\r");
  ASSERT_TRUE(returns_in_time([] { with_keys_pressed([] { toggle_audio_recording(0); return 0; }); }));
  EXPECT_EQ(audio_recording_active, -1);
}

namespace {

// The samples sox decodes from a .wav file, as signed integers of `bits`.
std::vector<int32_t> sox_samples(const std::string& wav, int32_t bits) {
  std::string raw = wav + ".sox";
  // The tests need sox on the search path. The quotes keep a path with spaces in one piece.
  std::string command =
      "sox '" + wav + "' -t raw -e signed-integer -b " + std::to_string(bits) + " '" + raw + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<uint8_t> bytes = read_file_bytes(raw);
  std::vector<int32_t> samples;
  int32_t size = bits / 8;
  for (size_t i = 0; i + size <= bytes.size(); i += size) {
    int32_t v = 0;
    memcpy(&v, bytes.data() + i, size);
    // A 24-bit value fills the low three bytes of v. Shifting it up and down by 8 carries its sign
    // into the top byte: 0x00FFFFFF becomes -1.
    samples.push_back(size == 2 ? static_cast<int16_t>(v) : (v << 8) >> 8);
  }
  return samples;
}

}  // namespace

// Writes small raw files of known samples and answers the converter's questions from the keyboard
// ring. The written samples stay in a member for comparison with what sox decodes from the result.
class Converter : public Recording {
 protected:
  // A raw recording of two I/Q channels: `values` counter samples times
  // `scale`, 16-bit or 18-bit packed.
  std::string raw_file(bool dword, int32_t values, int32_t direction, int32_t scale) {
    RawFileHeader h{};
    h.marker = RAWFILE_LIVE;
    h.direction = direction;
    h.format_flags = (dword ? DWORD_INPUT : 0) | IQ_DATA;
    h.rf_channels = 1;
    h.ad_channels = 2;
    h.ad_rate = 96000;
    FILE* f = fopen("conv.raw", "wb");
    write_raw_header(f, h);
    samples.clear();
    for (int32_t i = 0; i < values; i++)
      samples.push_back(dword ? static_cast<int32_t>(i) * scale : static_cast<int16_t>(i * scale));
    if (dword) {
      // Packing works on groups of four, so the 18-bit case needs a number of values that is a
      // multiple of 4.
      std::vector<uint8_t> packed(samples.size() / 4 * 9);
      raw18_pack(samples.data(), static_cast<int32_t>(samples.size() / 4), packed.data());
      if (!packed.empty()) fwrite(packed.data(), 1, packed.size(), f);
    } else {
      for (int32_t s : samples) {
        int16_t v = static_cast<int16_t>(s);
        fwrite(&v, 2, 1, f);
      }
    }
    fclose(f);
    return "conv.raw";
  }
  // Types the answers, and a key for the last screen once they are taken.
  void convert(const std::string& keys) {
    type_keys(keys);
    ASSERT_TRUE(returns_in_time([] {
      std::atomic<bool> done{false};
      std::thread presser([&] {
        while (!done) {
          // A key is added just when the ring is empty, that is, when the typed answers have been
          // taken. A space stored earlier could end up in the middle of the typed answers.
          if (key_ring_wr == key_ring_rd) store_key(' ');
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
      });
      convert_raw_to_wav();
      // The key presser is told to end and joined before the call returns, so that it cannot type
      // into the next conversion.
      done = true;
      presser.join();
    }));
  }
  std::vector<int32_t> samples;
};

TEST_F(Converter, SixteenBitRecordingsDecodeToTheirSamples) {
  // 12388 values, three blocks of 4096 and a part of a fourth, so the output needs at least 16384.
  // Times 7 the counter passes the 16-bit range and wraps, which brings in negative samples too.
  raw_file(false, 3 * 4096 + 100, 1, 7);
  convert("conv.raw\rout\r");
  std::vector<int32_t> decoded = sox_samples(dir + "out.wav", 16);
  ASSERT_GE(decoded.size(), samples.size());
  EXPECT_TRUE(std::equal(samples.begin(), samples.end(), decoded.begin()));
  // The last block is filled with zeros.
  EXPECT_EQ(decoded.size() % 4096, 0u);
  EXPECT_EQ(decoded.back(), 0);
}

TEST_F(Converter, EighteenBitRecordingsDecodeAtTheChosenWidth) {
  // Largest sample near 0x01000000: headroom 127, multiplier 8.
  const int32_t values = 2 * 2048;
  // The scale is 4096, so the last sample is 4095 * 4096 = 0x00FFF000.
  raw_file(true, values, 1, 0x01000000 / values);
  // The N is a single key that declines the wide format; the letters after it are the output name.
  // Y below chooses 24 bits.
  convert("conv.raw\rNsixteen\r");
  std::vector<int32_t> decoded = sox_samples(dir + "sixteen.wav", 16);
  ASSERT_GE(decoded.size(), static_cast<size_t>(values));
  for (int32_t i = 0; i < values; i++) {
    int32_t unpacked = (samples[i] & static_cast<int32_t>(0xFFFFC000)) | 0x2000;
    // Packing and unpacking come before the scaling. Sample 4 is 0x4000, is unpacked as 0x6000,
    // and 8 times that is 0x30000, so 3 is written.
    ASSERT_EQ(decoded[i], static_cast<int16_t>((unpacked * 8) >> 16)) << i;
  }
  convert("conv.raw\rYwide\r");
  decoded = sox_samples(dir + "wide.wav", 24);
  for (int32_t i = 0; i < values; i++) {
    int32_t unpacked = (samples[i] & static_cast<int32_t>(0xFFFFC000)) | 0x2000;
    // The 24-bit file takes the unpacked sample without the multiplier and loses just its lowest
    // byte.
    ASSERT_EQ(decoded[i], unpacked >> 8) << i;
  }
}

TEST_F(Converter, AReversedPassbandExchangesIAndQ) {
  raw_file(false, 4096, -1, 3);
  convert("conv.raw\rswapped\r");
  std::vector<int32_t> decoded = sox_samples(dir + "swapped.wav", 16);
  for (int32_t i = 0; i < 4096; i += 2) {
    // The direction of -1 in the header is what asks for the exchange; each frame's two values
    // trade places.
    ASSERT_EQ(decoded[i], samples[i + 1]) << i;
    ASSERT_EQ(decoded[i + 1], samples[i]) << i;
  }
}

TEST_F(Converter, ARecordingWithoutDataGivesAnEmptyFile) {
  // Without samples the converter finds a largest value of zero and must still write a complete
  // 44-byte header.
  raw_file(true, 0, 1, 1);
  convert("conv.raw\rNempty\r");
  std::vector<uint8_t> wav = read_file_bytes(dir + "empty.wav");
  ASSERT_EQ(wav.size(), 44u);
  uint32_t data;
  memcpy(&data, wav.data() + 40, 4);
  EXPECT_EQ(data, 0u);
}

// An old header at the fastest input's rate, no calibration blocks, a few
// bytes of data: its bytes per second stand whole in the header's 32 bits.
// (The header reader refuses faster rates before the converter sees them.)
TEST_F(Converter, ARecordingAtTheFastestInputsRateConverts) {
  uint8_t raw[] = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
  const uint32_t rate = LARGEST_INPUT_RATE;
  // Bytes 12 to 15 are the rate in the old layout, after the flags and the two channel counts. The
  // byte after them holds the calibration flags, and the last four bytes are two 16-bit samples.
  memcpy(raw + 12, &rate, 4);
  write_file("fast.raw", std::vector<uint8_t>(raw, raw + sizeof raw));
  // The 16-bit recording is not asked for the width and takes the N into
  // the name.
  convert("fast.raw\rNout\r");
  std::vector<uint8_t> wav = read_file_bytes(dir + "Nout.wav");
  ASSERT_GE(wav.size(), 44u);
  uint32_t bytes_per_second;
  memcpy(&bytes_per_second, wav.data() + 28, 4);
  // One channel of two bytes: 2 * 200060000 = 400120000, well within 32 bits.
  EXPECT_EQ(bytes_per_second, 2 * rate);
}
