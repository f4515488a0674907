// The sound test threads on the fake wave devices: a test that runs, tests
// that do not and the messages they leave, what the RX output test plays,
// the spinner, and the microphone speed prompt.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "frame/screen_support.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/sound_streams.h"
#include "io/sound_tests.h"
#include "narrowband/baseband_buffers.h"
#include "platform/wave_fake.h"
#include "platform/window.h"
#include "support.h"
#include "tx/tx_output.h"

using namespace platform;

namespace {

// Devices that open and take buffers but never hand one back.
std::atomic<int32_t> silent_streams;
// The entries are matched by position to the members of WaveBackend. Both directions report two
// devices, and a transfer blocks until abort is set, polling every millisecond, so a stream can
// still be closed.
const WaveBackend silent_backend = {
    [](WaveDirection) { return 2; },
    [](WaveDirection, int32_t id, WaveCaps& caps) {
      if (id < 0 || id > 1) return static_cast<int32_t>(WAVE_BAD_DEVICE_ID);
      caps = {"silent", 4, 1000, 1000000, WAVE_BITS_8 | WAVE_BITS_16 | WAVE_BITS_24 | WAVE_BITS_32};
      return static_cast<int32_t>(WAVE_OK);
    },
    [](WaveDirection, int32_t, const WaveFormat&, void*& stream) {
      // All streams share this one address: the handle only has to be non-null, as no entry here
      // reads through it.
      stream = &silent_streams;
      return static_cast<int32_t>(WAVE_OK);
    },
    [](void*, char*, uint32_t, const std::atomic<bool>& abort) {
      while (!abort) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return int64_t{0};
    },
    [](void*) {},
    [](void*) {},
    [](void*) { return true; },
};

constexpr int32_t FIRST_LINE = 5;

// An input, the RX output and the TX output.
void install_devices() {
  // Ids count within a direction, in the order of the list: "rx out" is output 0 and "tx out"
  // output 1, the numbers SetUp puts in ui and the tests pass to fake_wave_played.
  FakeWaveDevice in;
  in.name = "in 0";
  FakeWaveDevice out;
  out.direction = WaveDirection::output;
  out.name = "rx out";
  FakeWaveDevice tx = out;
  tx.name = "tx out";
  fake_wave_install({in, out, tx});
}

struct SoundTests : ::testing::Test {
  void SetUp() override {
    make_test_screen(800, 600);
    install_devices();
    ui = {};
    ui.rx_ad_speed = 48000;
    ui.rx_ad_channels = 2;
    ui.min_dma_rate = 100;
    ui.max_dma_rate = 500;
    ui.rx_min_da_speed = 48000;
    ui.rx_max_da_bytes = 2;
    ui.rx_max_da_channels = 2;
    ui.rx_da_device_no = 0;
    ui.tx_da_device_no = 1;
    ui.tx_da_speed = 48000;
    ui.tx_da_channels = 2;
    ui.tx_da_bytes = 2;
    baseb_block_time = 0;
    tx_keyed = 0;
    for (auto& s : snd) s = {};
  }
  void TearDown() override {
    // All three threads are stopped, also after a test that failed half way, before the open count
    // is checked and the fake devices are removed from under them.
    for (int32_t i = 0; i < 3; i++) stop_sound_test_thread(i);
    EXPECT_EQ(wave_open_count(), 0);
    sound_test_ring_failures = 0;
    sleep_divisor = 1;
    tx_keyed = 0;
    wave_clear_failures();
    fake_wave_remove();
  }
  // Starts the test from FIRST_LINE; the line counter where it left it.
  int32_t start(int32_t index, int* result) {
    // The call runs under a time limit, so a start that hangs is reported as a failure. The line
    // is returned by value for the caller to compare with FIRST_LINE.
    int32_t line = FIRST_LINE;
    EXPECT_TRUE(returns_in_time([&] { *result = start_sound_test_thread(&line, index); }));
    return line;
  }
};

}  // namespace

TEST_F(SoundTests, ATestThatRunsReturnsAfterEightRounds) {
  const struct {
    int32_t index;
    const char* tag;
    int32_t column;
  } cases[] = {{SOUND_TEST_RX_INPUT, "RXAD", 24}, {SOUND_TEST_RX_OUTPUT, "RXDA", 32}, {SOUND_TEST_TX_OUTPUT, "TXDA", 40}};
  for (const auto& c : cases) {
    // -1 is neither of the values a start reports here (1 for running, 0 for not), so a result
    // that was never written fails the check.
    int result = -1;
    EXPECT_EQ(start(c.index, &result), FIRST_LINE) << c.tag;
    EXPECT_EQ(result, 1) << c.tag;
    // The status counts rounds while the test runs, and the start returns only once eight are
    // reached.
    EXPECT_GE(sound_test_status[c.index], 8) << c.tag;
    EXPECT_EQ(text_colour, 7);
    stop_sound_test_thread(c.index);
    EXPECT_EQ(wave_open_count(), 0) << c.tag;
    // The spinner stands behind its tag (the outputs fill their device
    // buffers at once, so theirs may have turned already).
    const std::string shown = text_line(frame_buffer_picture(), screen_last_line, c.column, 5);
    // The length must hold first: with four characters substr(4) would be empty, and find of an
    // empty string succeeds, so a missing spinner would pass.
    ASSERT_EQ(shown.size(), 5u) << c.tag;
    EXPECT_EQ(shown.substr(0, 4), c.tag);
    EXPECT_NE(std::string("-/|\\").find(shown.substr(4)), std::string::npos) << shown;
  }
  // The TX output was fed silence.
  std::vector<char> played = fake_wave_played(1);
  // all_of is true for an empty range, so without this check an output that played nothing would
  // count as silent.
  EXPECT_FALSE(played.empty());
  EXPECT_TRUE(std::all_of(played.begin(), played.end(), [](char b) { return b == 0; }));
}

TEST_F(SoundTests, TestsThatDoNotRunSayWhyAndLetTheirDeviceGo) {
  const struct {
    const char* name;
    int32_t index;
    // A plain function pointer takes only lambdas without captures, so each fault is arranged
    // through global state, which the end of the loop puts back.
    void (*arrange)();
    std::vector<int32_t> errors;
    int32_t status;
    std::vector<std::string> lines;  // from FIRST_LINE + 2 on
  } cases[] = {
      {"input that never delivers", SOUND_TEST_RX_INPUT, [] { wave_use_backend(&silent_backend); }, {}, 0,
       {"FAILED TO RUN THE RX INPUT", "Set a working input or force no soundcard.", "Press any key"}},
      {"no RX output ring", SOUND_TEST_RX_OUTPUT, [] { sound_test_ring_failures = 1; }, {}, 0,
       {"FAILED TO RUN THE RX OUTPUT", "Press any key"}},
      {"RX output disabled", SOUND_TEST_RX_OUTPUT, [] { ui.rx_da_device_no = -2; }, {}, -1,
       {"COULD NOT START THE RX OUTPUT", "Press any key"}},
      {"no RX input ring", SOUND_TEST_RX_INPUT, [] { sound_test_ring_failures = 1; }, {23658}, -1, {}},
      {"no TX output ring", SOUND_TEST_TX_OUTPUT, [] { sound_test_ring_failures = 1; }, {1245231}, -1, {}},
      {"RX input refused", SOUND_TEST_RX_INPUT, [] { wave_fail_next(WaveOp::open, WAVE_ALLOCATED); }, {1192, 1418},
       -1, {}},
  };
  sleep_divisor = 10;
  for (const auto& c : cases) {
    TmverrRecorder recorder;
    // A fresh screen for each case keeps the messages of the case before from satisfying shows_at.
    make_test_screen(800, 600);
    ui.rx_da_device_no = 0;
    // This comes after the device number is reset, since one case sets it to -2 itself.
    c.arrange();
    // The key is queued before the start, because the failure text ends in a prompt that waits for
    // one.
    type_keys(" ");
    int result = -1;
    int32_t line = start(c.index, &result);
    EXPECT_EQ(result, 0) << c.name;
    EXPECT_EQ(recorded_errors(), c.errors) << c.name;
    EXPECT_EQ(sound_test_status[c.index], c.status) << c.name;
    EXPECT_EQ(wave_open_count(), 0) << c.name;
    for (size_t i = 0; i < c.lines.size(); i++)
      EXPECT_TRUE(shows_at(0, FIRST_LINE + 2 + static_cast<int32_t>(i), c.lines[i])) << c.name << ": " << c.lines[i];
    if (!c.lines.empty()) {
      EXPECT_EQ(line, FIRST_LINE + 2 + static_cast<int32_t>(c.lines.size()) + 1) << c.name;
    }
    // Its thread has ended: a stop returns at once.
    EXPECT_TRUE(returns_in_time([&] { stop_sound_test_thread(c.index); }, 100)) << c.name;
    // This also replaces the silent backend of the first case. A failure that was armed but not
    // used up must not reach the next case.
    install_devices();
    wave_clear_failures();
    sound_test_ring_failures = 0;
  }
}

TEST_F(SoundTests, TheRxOutputPlaysSilenceUnlessTheKeyIsDown) {
  // The sidetone of the keying record: 500 Hz at 250 of 1000.
  const struct {
    int32_t bytes;
    bool keyed;
    // Silence is 0 for signed 16-bit samples and 128 for unsigned 8-bit ones. A quarter of full
    // scale gives 32767 / 4 = 8191 and 127 / 4 = 31, cut to whole numbers.
    int32_t silence, peak;
  } cases[] = {{2, false, 0, 0}, {1, false, 128, 0}, {2, true, 0, 8191}, {1, true, 128, 31}};
  // The fake device keeps what it played over all the cases, so each case reads from where the one
  // before ended.
  int32_t before = 0;
  for (const auto& c : cases) {
    ui.rx_max_da_bytes = c.bytes;
    tx_keyed = c.keyed;
    int result = -1;
    start(SOUND_TEST_RX_OUTPUT, &result);
    ASSERT_EQ(result, 1);
    // Two channels make a frame of 4 or 2 bytes; at 16 bits the wait is for 4800 * 4 = 19200 bytes
    // beyond the old end.
    const int32_t frame = 2 * c.bytes;
    const size_t wanted = static_cast<size_t>(before) + 4800 * frame;  // 0.1 s
    EXPECT_TRUE(eventually([&] { return fake_wave_played(0).size() >= wanted; }));
    stop_sound_test_thread(SOUND_TEST_RX_OUTPUT);
    // The copy is taken after the stop, when nothing more is added, so its size is the true start
    // of the next case.
    std::vector<char> played = fake_wave_played(0);
    std::vector<int32_t> left, right;
    for (size_t i = before; i + frame <= played.size(); i += frame) {
      const auto* p = reinterpret_cast<const uint8_t*>(played.data() + i);
      // 16-bit samples are put together low byte first and cast to get their sign; 8-bit ones stay
      // 0 to 255.
      left.push_back(c.bytes == 2 ? static_cast<int16_t>(p[0] | p[1] << 8) : p[0]);
      right.push_back(c.bytes == 2 ? static_cast<int16_t>(p[2] | p[3] << 8) : p[1]);
    }
    before = static_cast<int32_t>(played.size());
    EXPECT_EQ(left, right);
    int32_t largest = 0, sign_changes = 0;
    for (size_t i = 0; i < left.size(); i++) {
      largest = std::max(largest, std::abs(left[i] - c.silence));
      // A change is a crossing of the silence level, so the same count serves both sample sizes. A
      // sample exactly at that level counts with the lower side.
      if (i > 0 && (left[i] > c.silence) != (left[i - 1] > c.silence)) sign_changes++;
    }
    EXPECT_NEAR(largest, c.peak, 1) << c.bytes;
    // 500 Hz at 48 kHz changes sign every 48 frames.
    if (c.keyed) {
      EXPECT_NEAR(sign_changes, left.size() / 48.0, 3) << c.bytes;
    }
  }
}

TEST_F(SoundTests, TheSpinnerTurnsInOrder) {
  // SDL reads the driver name when its video part starts, so it must be set before the window is
  // created.
  setenv("SDL_VIDEODRIVER", "offscreen", 1);
  ASSERT_TRUE(window_create(800, 600, "sound tests", nullptr));
  int result = -1;
  start(SOUND_TEST_RX_INPUT, &result);
  ASSERT_EQ(result, 1);
  std::string turns;
  eventually([&] {
    int32_t w, h;
    std::vector<uint32_t> pixels = window_picture(w, h);
    std::string shown = text_line(palette_picture(pixels, w, h), screen_last_line, 24, 5);
    // The window is polled faster than the spinner may turn, so a character is added only when it
    // differs from the last one. The tag is checked first, as a picture can be taken before the
    // text is drawn.
    if (shown.size() == 5 && shown.compare(0, 4, "RXAD") == 0 && (turns.empty() || turns.back() != shown[4]))
      turns += shown[4];
    // Five characters cover the four positions and the step back to the first.
    return turns.size() >= 5;
  });
  stop_sound_test_thread(SOUND_TEST_RX_INPUT);
  window_destroy();
  EXPECT_EQ(turns, "-/|\\-");
}

TEST_F(SoundTests, TheMicrophoneSpeedIsHeldToItsLimits) {
  const struct {
    const char* typed;
    int32_t speed;
  } cases[] = {{"44100\r", 44100}, {"999999\r", 192000}, {"100\r", 8000}};
  for (const auto& c : cases) {
    make_test_screen(800, 600);
    type_keys(c.typed);
    int32_t line = 3;
    int32_t speed = 0;
    ASSERT_TRUE(returns_in_time([&] { speed = ask_mic_speed(&line, 8000, 192000); }));
    EXPECT_EQ(speed, c.speed) << c.typed;
    EXPECT_EQ(line, 5);
    // The prompt shows the speed after limiting, not the digits typed: "100" ends up as 8000.
    EXPECT_TRUE(shows_at(5, 4, "Select microphone A/D speed 8000 to 192000 " + std::to_string(c.speed)));
  }
}
