// Sending a WAV file: the header's errors from crafted files, and what the
// TX output plays for mono, stereo, 24-bit and widened 16-bit files.
#include "tx/wav_transmit.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "frame/fatal.h"
#include "frame/screen_support.h"
#include "frame/ui_params.h"
#include "io/sound_streams.h"
#include "platform/wave_fake.h"
#include "support.h"
#include "tx/tx_output.h"

namespace {

// WAV files are put together byte by byte, low byte first, and tried at two levels. The header
// reader alone is checked for its error number and for where the data lies. The whole sending runs
// against a fake output: the file name is typed ahead, a second thread presses the keys once the
// output or the screen has got far enough, and the played bytes are compared with a separate
// calculation. The file names are relative, so the fixture works in a scratch directory.
std::string u16(uint32_t v) { return std::string{char(v & 0xFF), char(v >> 8 & 0xFF)}; }
// The low half goes first: u32(100) is the bytes 100, 0, 0, 0.
std::string u32(uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); }

// As it stands this describes a 16-bit stereo file that fits the fixture's output, so a test
// changes just what it is about. Tag 1 is integer PCM and tag 3 is float.
struct WavSpec {
  uint32_t tag = 1, channels = 2, rate = 48000, sample_bytes = 2;
  uint32_t fmt_size = 16;
  // Chunks between "fmt " and "data", and after the data.
  std::string before_data, after_data;
  std::string samples;
};

std::string fmt_chunk(const WavSpec& w) {
  std::string body = u16(w.tag) + u16(w.channels) + u32(w.rate) + u32(w.rate * w.channels * w.sample_bytes) +
                     u16(w.channels * w.sample_bytes) + u16(8 * w.sample_bytes);
  // A size of 19 gives 20 bytes, the last one a pad. A size of 12 still gets 14 bytes, so the
  // fields up to the block align are there and it is the stated size that is wrong.
  body.resize(std::max<uint32_t>(w.fmt_size, 14) + (w.fmt_size & 1), '\0');
  return "fmt " + u32(w.fmt_size) + body;
}

std::string wav_file(const WavSpec& w) {
  std::string rest = "WAVE" + fmt_chunk(w) + w.before_data + "data" + u32(static_cast<uint32_t>(w.samples.size())) +
                     w.samples + w.after_data;
  // The RIFF size counts what follows it, so "WAVE" is included but not the eight bytes before it.
  return "RIFF" + u32(static_cast<uint32_t>(rest.size())) + rest;
}

std::string chunk(const std::string& id, const std::string& body) {
  std::string c = id + u32(static_cast<uint32_t>(body.size())) + body;
  // The pad is not counted in the size: a body of "abc" says 3 but takes up four bytes.
  if (body.size() & 1) c += '\0';
  return c;
}

struct WavSending : ::testing::Test {
  std::string dir = make_test_scratch_dir();
  std::string old_dir;
  void SetUp() override {
    char here[4096];
    old_dir = getcwd(here, sizeof here);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    make_test_screen(800, 600);
    ui = {};
    // A file is measured against this rate and channel count, so they have to be set before a
    // header is read.
    ui.tx_da_speed = 48000;
    ui.tx_da_channels = 2;
    ui.tx_da_bytes = 2;
    ui.tx_pilot_tone_db = 60;
    ui.max_dma_rate = 500;
    ui.min_dma_rate = 20;
  }
  void TearDown() override { ASSERT_EQ(chdir(old_dir.c_str()), 0); }

  // Runs the header reader alone; 0 means that the header was accepted.
  int32_t header_error(const std::string& bytes) {
    write_file("h.wav", bytes);
    FILE* f = std::fopen("h.wav", "rb");
    WavTxFile w{};
    const int32_t e = read_wav_tx_header(f, w);
    std::fclose(f);
    return e;
  }

  // A TX output of the fake backend, the file written and its name typed
  // for the prompt.
  static void offer_file(const std::string& file, bool stalled_output = false) {
    platform::FakeWaveDevice out;
    out.name = "tx";
    out.direction = platform::WaveDirection::output;
    out.stalled = stalled_output;
    platform::fake_wave_install({out});
    write_file("a.wav", file);
    type_keys("a.wav\r");
  }

  // Sends the file until `bytes` were played; then a key ends it and the
  // screen shows `ending` at column 1, line 20.
  std::vector<char> send(const std::string& file, size_t bytes) {
    offer_file(file);
    // The sending blocks its caller until a key comes, so the keys need their own thread. The
    // space waits for the ending to be drawn, as it answers that screen and not the sending.
    std::thread keys([&] {
      EXPECT_TRUE(eventually([&] { return platform::fake_wave_played(0).size() >= bytes; }, 20000));
      type_keys("X");
      EXPECT_TRUE(eventually([] { return shows_at(1, 20, "OKOKOKOK"); }));
      type_keys(" ");
    });
    // Longer than the wait for the played bytes, so that a slow output is reported by that wait
    // first.
    EXPECT_TRUE(returns_in_time([] { transmit_wav_file(); }, 30000));
    keys.join();
    // Fetched after the sending has returned, when no more is played, and before the fake device
    // is removed.
    std::vector<char> played = platform::fake_wave_played(0);
    platform::fake_wave_remove();
    return played;
  }
};

TEST_F(WavSending, HeaderErrorsFromCraftedFiles) {
  WavSpec good;
  good.samples = std::string(64, '\1');
  // This size is not the real one for the files built on it, and they still get as far as the
  // later checks.
  const std::string riff = "RIFF" + u32(100);
  auto with = [&](auto change) {
    WavSpec w = good;
    change(w);
    return wav_file(w);
  };
  // The good file has the fmt size at bytes 16 to 19, the byte rate at 28 to 31, the block align
  // at 32 and 33, the sample bits at 34 and 35 and the data id from 36. Keeping 18, 30, 33, 35 or
  // 38 bytes therefore cuts one of these in half.
  auto cut = [&](size_t keep) { return wav_file(good).substr(0, keep); };
  struct Case {
    const char* what;
    std::string bytes;
    int32_t error;
  };
  // The number tells which check stopped the reader. A chunk size of 0xFFFFFFF8 is -8 when read as
  // signed, which after the eight bytes of id and size would lead back to the same chunk for ever;
  // it has to end with 17 instead.
  const std::vector<Case> cases = {
      {"empty", "", 1},
      {"not RIFF", "RIFX" + u32(100) + "WAVE", 2},
      {"RIFF size cut", "RIFF\1\2", 3},
      {"not WAVE", riff + "AVI fmt ", 4},
      {"no fmt first", riff + "WAVELIST", 5},
      {"fmt size cut", cut(18), 6},
      {"unknown tag", with([](WavSpec& w) { w.tag = 2; }), 7},
      {"mono file", with([](WavSpec& w) { w.channels = 1; }), 8},
      {"44.1 kHz", with([](WavSpec& w) { w.rate = 44100; }), 9},
      {"byte rate cut", cut(30), 10},
      {"block align cut", cut(33), 11},
      {"8-bit float", with([](WavSpec& w) { w.tag = 3, w.sample_bytes = 1; }), 12},
      {"16-bit float", with([](WavSpec& w) { w.tag = 3, w.sample_bytes = 2; }), 13},
      {"24-bit float", with([](WavSpec& w) { w.tag = 3, w.sample_bytes = 3; }), 14},
      {"5-byte samples", with([](WavSpec& w) { w.sample_bytes = 5; }), 16},
      {"fmt size below 14", with([](WavSpec& w) { w.fmt_size = 12; }), 17},
      {"fmt past the end", cut(35), 17},
      {"no data chunk", cut(38), 18},
      {"chunk size cut", riff + "WAVE" + fmt_chunk(good) + "LIST\1", 19},
      {"chunk size -8", riff + "WAVE" + fmt_chunk(good) + "LIST" + u32(0xFFFFFFF8) + "data" + u32(4) + "abcd", 17},
      {"chunk past the end", riff + "WAVE" + fmt_chunk(good) + "LIST" + u32(1000) + "data", 17},
      {"data size cut", riff + "WAVE" + fmt_chunk(good) + "data\1\2", 20},
      {"good", wav_file(good), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(header_error(c.bytes), c.error) << c.what;
}

TEST_F(WavSending, ChunksAreSkippedWithTheirPadAndTheDataSizeHolds) {
  WavSpec w;
  w.fmt_size = 19;  // odd: a pad byte follows
  // One chunk with a pad byte and one with no body at all stand before the data.
  w.before_data = chunk("LIST", "abc") + chunk("junk", "");
  w.samples = std::string(40, '\7');
  w.after_data = chunk("LIST", "after");
  const std::string bytes = wav_file(w);
  write_file("h.wav", bytes);
  FILE* f = std::fopen("h.wav", "rb");
  WavTxFile got{};
  ASSERT_EQ(read_wav_tx_header(f, got), 0);
  std::fclose(f);
  EXPECT_EQ(got.format, WAV_PCM16);
  EXPECT_EQ(got.frame_bytes, 4);
  // No other run of 40 such bytes is in the file, so the search finds the data without the
  // reader's help.
  EXPECT_EQ(got.data_start, static_cast<long>(bytes.find(std::string(40, '\7'))));
  EXPECT_EQ(got.data_size, 40u);
  // A data size beyond the file ends with the file.
  std::string longer = bytes.substr(0, got.data_start + 10);
  // The size is the four bytes just before the data. It now claims 1000000 where only 10 bytes are
  // left.
  std::memcpy(&longer[got.data_start - 4], u32(1000000).data(), 4);
  write_file("h.wav", longer);
  f = std::fopen("h.wav", "rb");
  ASSERT_EQ(read_wav_tx_header(f, got), 0);
  std::fclose(f);
  EXPECT_EQ(got.data_size, 10u);
}

TEST_F(WavSending, BadFilesShowTheirMessageAndReturn) {
  struct Case {
    const char* what;
    std::string file;  // empty: no file
    std::vector<std::pair<int32_t, std::string>> shown;
  };
  WavSpec slow;
  slow.rate = 44100;
  slow.samples = std::string(64, '\0');
  WavSpec eight;
  eight.sample_bytes = 1;
  eight.samples = std::string(64, '\0');
  const std::vector<Case> cases = {
      {"missing", "", {{10, "Could not open a.wav"}, {11, "Press any key"}}},
      {"44.1 kHz",
       wav_file(slow),
       {{10, "The sampling speed does not agree with your TX setup."},
        {11, "Error in .wav file header [9]"},
        {13, "Press any key"}}},
      {"short", "RIFF", {{10, "Error in .wav file header [3]"}, {12, "Press any key"}}},
      {"8-bit", wav_file(eight), {{5, "This .wav file format is not yet supported for TX output."}, {7, "Press any key"}}},
  };
  for (const Case& c : cases) {
    // Removes the file of the case before, so that it cannot be taken for this one's.
    unlink("a.wav");
    if (!c.file.empty()) write_file("a.wav", c.file);
    type_keys("a.wav\r");
    std::thread key([&] {
      // The last entry of each case is the key prompt. The thread waits for it and looks at the
      // other lines before it types the key that lets the sending return.
      EXPECT_TRUE(eventually([&] { return shows_at(5, c.shown.back().first, "Press any key"); })) << c.what;
      for (const auto& [line, text] : c.shown) EXPECT_TRUE(shows_at(5, line, text)) << c.what << ": " << text;
      type_keys("Q");
    });
    EXPECT_TRUE(returns_in_time([] { transmit_wav_file(); })) << c.what;
    key.join();
  }
  // An empty name returns at once.
  type_keys("\r");
  EXPECT_TRUE(returns_in_time([] { transmit_wav_file(); }));
}

// What the output must play: the data frames over and over, each turn
// padded with zeros to a whole block, and the pilot on top, its sign
// turning every frame and opposite on the second channel.
template <class T>
std::vector<T> expected_output(const std::vector<int64_t>& data, int32_t channels, size_t values, double scale) {
  const size_t frames = data.size() / channels;
  // The tests set no block size. It is what the sending left in snd, so this has to be called
  // after send.
  const size_t block = snd[TXDA].block_bytes / sizeof(T) / channels;
  // With blocks of 512 frames, 2011 frames would take 3 + 1 blocks, or 2048 frames. Data that
  // fills its blocks exactly still gets one more block of zeros: 1024 frames would take 1536.
  const size_t turn = (frames / block + 1) * block;
  // A pilot 60 dB down is 0.001 of full scale. Going through float alters the value slightly,
  // which counts because the samples are compared exactly.
  const double p = static_cast<float>(std::pow(10.0, -0.05 * ui.tx_pilot_tone_db)) * scale;
  constexpr double top = std::numeric_limits<T>::max();
  std::vector<T> out;
  for (size_t v = 0; v < values; v++) {
    const size_t n = v / channels, c = v % channels, m = n % turn;
    const double sample = m < frames ? static_cast<double>(data[m * channels + c]) : 0;
    // The sign follows the running frame n, not the place m in the turn, so it does not start
    // afresh when the file does.
    const double pilot = (n % 2 ? -p : p) * (c ? -1 : 1);
    // The limits are symmetric: in 16 bits, 32767 with a positive pilot stays at 32767, and -32768
    // with a negative one becomes -32767. The cast drops the fraction.
    out.push_back(static_cast<T>(std::clamp(sample + pilot, -top, top)));
  }
  return out;
}

template <class T>
std::vector<T> as_values(const std::vector<char>& bytes) {
  // Bytes that do not make up a whole value at the end are dropped.
  std::vector<T> v(bytes.size() / sizeof(T));
  std::memcpy(v.data(), bytes.data(), v.size() * sizeof(T));
  return v;
}

std::vector<int64_t> some_samples(size_t count, int64_t top) {
  std::vector<int64_t> s;
  // The square makes the tone sweep, so that a lost or shifted frame does not match its
  // neighbours.
  for (size_t k = 0; k < count; k++) s.push_back(static_cast<int64_t>(top * std::sin(0.013 * k * k + k)));
  // Both ends of the range, 32767 and -32768 for 16 bits, push the sum with the pilot into the
  // clamp. There must be at least three samples.
  s[1] = top;
  s[2] = -top - 1;
  return s;
}

// Low byte first, with negative values in two's complement: -2 in three bytes is FE FF FF.
std::string packed(const std::vector<int64_t>& samples, int32_t bytes) {
  std::string s;
  for (int64_t v : samples)
    for (int32_t b = 0; b < bytes; b++) s += static_cast<char>(v >> (8 * b) & 0xFF);
  return s;
}

TEST_F(WavSending, OutputHoldsTheFileInTurnsWithThePilot) {
  struct Case {
    const char* what;
    int32_t channels, file_bytes, device_bytes;
  };
  const Case cases[] = {
      {"16-bit stereo", 2, 2, 2},
      {"16-bit mono", 1, 2, 2},
      {"16-bit stereo on a 32-bit output", 2, 2, 4},
      {"24-bit mono on a 32-bit output", 1, 3, 4},
  };
  for (const Case& c : cases) {
    ui.tx_da_channels = c.channels;
    ui.tx_da_bytes = c.device_bytes;
    const int64_t top = c.file_bytes == 2 ? 32767 : 8388607;
    // 2011 is prime, so blocks of more than one frame and fewer than 2011 never divide it and the
    // padding is put to use.
    const std::vector<int64_t> data = some_samples(2011 * c.channels, top);
    WavSpec w;
    w.channels = c.channels;
    w.sample_bytes = c.file_bytes;
    w.before_data = chunk("LIST", "odd");
    w.samples = packed(data, c.file_bytes);
    // Behind the data: played as samples it would show as a burst.
    w.after_data = chunk("LIST", std::string(4000, '\x7F'));
    // 6300 frames against the 2011 in the file, so that the data starting over is compared too.
    const size_t wanted = 3 * 2100 * c.channels * c.device_bytes;
    const std::vector<char> played = send(wav_file(w), wanted);
    ASSERT_GE(played.size(), wanted) << c.what;
    if (c.device_bytes == 2) {
      const std::vector<int16_t> got = as_values<int16_t>(played);
      EXPECT_EQ(got, expected_output<int16_t>(data, c.channels, got.size(), TX_FULL_SCALE_16)) << c.what;
    } else {
      // The file's samples fill the upper bytes of the output's.
      std::vector<int64_t> wide = data;
      const int32_t shift = c.file_bytes == 2 ? 16 : 8;
      // A 16-bit sample is multiplied by 65536 and a 24-bit one by 256. Negative 24-bit samples
      // also get ones in the low byte, so -1 stays -1 instead of becoming -256.
      for (int64_t& v : wide) v = v * (int64_t{1} << shift) + (c.file_bytes == 3 && v < 0 ? 0xFF : 0);
      const std::vector<int32_t> got = as_values<int32_t>(played);
      EXPECT_EQ(got, expected_output<int32_t>(wide, c.channels, got.size(), TX_FULL_SCALE_32)) << c.what;
    }
  }
}

TEST_F(WavSending, TooShortAFileEndsSilently) {
  WavSpec w;
  // Ten stereo frames under a valid header. No key is typed after the name, so the sending has to
  // end by itself.
  w.samples = std::string(40, '\1');
  offer_file(wav_file(w));
  EXPECT_TRUE(returns_in_time([] { transmit_wav_file(); }));
  platform::fake_wave_remove();
  EXPECT_FALSE(shows_at(1, 20, "OKOKOKOK"));
}

// An output that stopped taking blocks: the key still ends the sending and
// the output closes.
TEST_F(WavSending, AKeyEndsTheSendingToAStalledOutput) {
  WavSpec w;
  w.samples = std::string(400000, '\1');
  offer_file(wav_file(w), true);
  std::thread keys([] {
    // A stalled output gives no count of played bytes to wait for, so a fixed time lets the
    // sending get stuck before the key comes.
    sleep(2);
    type_keys("X");
    EXPECT_TRUE(eventually([] { return shows_at(1, 20, "OKOKOKOK"); }));
    type_keys(" ");
  });
  EXPECT_TRUE(returns_in_time([] { transmit_wav_file(); }, 20000));
  keys.join();
  // Checked before the fake device is removed, so that it is the sending itself that must have
  // closed the output.
  EXPECT_EQ(platform::wave_open_count(), 0);
  platform::fake_wave_remove();
}

TEST_F(WavSending, TwentyFourBitsNeedAThirtyTwoBitOutput) {
  TmverrRecorder errors;
  WavSpec w;
  // The fixture's output takes two bytes a sample. No device is installed and no further key is
  // typed, so the refusal must come without either.
  w.sample_bytes = 3;
  w.samples = std::string(6000, '\1');
  write_file("a.wav", wav_file(w));
  type_keys("a.wav\r");
  EXPECT_TRUE(returns_in_time([] { transmit_wav_file(); }));
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{229513});
}

}  // namespace
