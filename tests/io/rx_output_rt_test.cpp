// Threads RxDA and RxDB on an ALSA output device of the test's own that
// writes what it plays to a file, fed by a stand-in for the narrowband
// thread; and the synchronisation of the output rate with the chain.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "../frame/screen_support.h"
#include "frame/events.h"
#include "frame/genparm.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "graphs/baseband_graph.h"
#include "io/rx_output.h"
#include "io/sound_streams.h"
#include "io/wav_files.h"
#include "narrowband/baseband_buffers.h"
#include "narrowband/baseband_filter.h"
#include "narrowband/fft3.h"
#include "narrowband/mix1.h"
#include "narrowband/narrowband_thread.h"
#include "platform/wave_audio.h"
#include "portaudio_fixture.h"
#include "support.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

using namespace platform;

namespace {

constexpr float BASEBAND_RATE = 6000;
constexpr float OUTPUT_RATE = 48000;
constexpr float BFO_HZ = 700;

class RxOutputThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = make_scratch_dir(running_test_name());
    make_test_screen(640, 480);
    start_clock();
    std::ofstream(dir + "asound.conf") << "pcm.tamrel_output {\n type file\n slave.pcm \"null\"\n file \"" << dir
                                       << "out.raw\"\n format \"raw\"\n}\n";
    wave_alsa_configuration(dir + "asound.conf");
    ui = UiParams{};
    ui.rx_da_device_no = wave_device_id(WaveDirection::output, "tamrel_output");
    ASSERT_GE(ui.rx_da_device_no, 0);
    ui.min_dma_rate = 20;
    ui.max_dma_rate = 500;
    ui.rx_rf_channels = 1;
    rx_mode = MODE_CW;
    bfo_in_use = 1;
    genparm[GENPARM_OUTPUT_SPEED] = static_cast<int32_t>(OUTPUT_RATE);
    genparm[GENPARM_ENABLE_SECOND_FFT] = 0;
    genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] = 0;
    rx_output_bytes = 2;
    rx_output_channels = 1;
    baseb_out_channels = 1;
    baseb_block_time = 0.01f;
    bg_par = BgParRecord{};
    bg_par.bfo_freq = BFO_HZ;
    bg_output_scale = 1;
    output_full_scale = 32000;
    output_limit_level = 1e9f;
    filter_half_points = 0;
    output_rate_divider = 1;
    output_rate_divider_log2 = 0;
    output_baseband_ratio = da_next_ratio = OUTPUT_RATE / BASEBAND_RATE;
    baseband_sampling_speed = BASEBAND_RATE;
    min_output_delay = 0.05f;
    mix1_channel_freq[0] = 1000;
    narrowband_state = 0;
    bfo_phasor = {1, 0};
    set_bfo_step(2 * M_PI * BFO_HZ / OUTPUT_RATE);
    clear_rx_output_filters();
    baseb_size = 1 << 16;
    baseb_mask = baseb_size - 1;
    baseband.assign(2 * static_cast<size_t>(baseb_size), 0);
    baseb_output = baseband.data();
    baseb_write_index = 0;
    baseb_output_index = 0;
    baseb_points_made = 0;
    ring.assign(1 << 16, 0);
    rxda_buffer = ring.data();
    rxda_buffer_size = static_cast<int32_t>(ring.size());
    rxda_mask = rxda_buffer_size - 1;
    underrun_count = 0;
    // The rate is measured afresh, as at a mode start: a rate an earlier
    // test measured would pass for this one's.
    measured_da_speed = -1;
    // The chain before the output holds nothing: what an earlier test left
    // in its rings would count into the delay the output keeps in step with.
    reset_rx_positions();
    timf3_wr = timf3_fft3_rd = 0;
    fft3_wr = fft3_baseb_rd = 0;
    create_mode_events();
    create_event(EVENT_SYS);
    start_thread(THREAD_SYS);
  }
  void TearDown() override {
    stop_producer();
    if (thread_command[THREAD_RXDA] != THRCMD_NONE) stop_thread(THREAD_RXDA);
    stop_thread(THREAD_SYS);
    close_event(EVENT_SYS);
    close_mode_events();
    wave_alsa_configuration("");
    baseb_output = nullptr;
    rxda_buffer = nullptr;
    rxda_buffer_size = 0;
    mix1_channel_freq[0] = -1;
    narrowband_state = -1;
  }

  // The narrowband thread's part: a steady carrier in the baseband at the
  // baseband rate, in steps of 10 ms, while `producing` is set.
  void start_producer() {
    run_producer = true;
    producer = std::thread([this] {
      const double start = current_time();
      int64_t made = 0;                      // points of baseband time so far
      int32_t index = baseb_write_index;  // where the next point goes
      while (run_producer) {
        const int64_t due = static_cast<int64_t>((current_time() - start) * BASEBAND_RATE);
        // Like the narrowband thread, it makes nothing while the ring is full.
        const int32_t room = (baseb_output_index - index - 1) & baseb_mask;
        if (producing && room > due - made) {
          baseb_points_made.fetch_add(static_cast<float>(due - made));
          for (; made < due; made++) {
            baseband[2 * index] = 10000;
            baseband[2 * index + 1] = 0;
            index = (index + 1) & baseb_mask;
            baseb_write_index.store(index, std::memory_order_release);
          }
          set_event(EVENT_BASEB_DATA);
        } else if (!producing) {
          made = due;  // nothing arrives while the gap lasts
        }
        sleep_us(10000);
      }
    });
  }
  void stop_producer() {
    run_producer = false;
    if (producer.joinable()) producer.join();
  }

  // What the narrowband thread does at a new set-up: RxDA paused, idle,
  // then started with EVENT_DA_START.
  void start_output() {
    start_thread(THREAD_RXDA);
    ASSERT_TRUE(eventually([] { return thread_status[THREAD_RXDA] == THRSTAT_RUNNING; }));
    pause_thread(THREAD_RXDA);
    thread_command[THREAD_RXDA] = THRCMD_IDLE;
    ASSERT_TRUE(eventually([] { return thread_status[THREAD_RXDA] == THRSTAT_IDLE; }));
    thread_command[THREAD_RXDA] = THRCMD_RUN;
    set_event(EVENT_DA_START);
  }

  // The tests' own Portaudio, which keeps time, for a stereo output; and
  // Portaudio ended and unloaded again.
  void use_fake_portaudio() {
    setenv("TAMREL_DLL_DIR", fake_portaudio_dir("full").c_str(), 1);
    choose_portaudio(1, SND_PA_RXDA);
    ASSERT_EQ(init_portaudio(), 1);
    ui.rx_da_device_no = 0;
    rx_output_channels = 2;
  }
  void end_portaudio() {
    ui.native_alsa = 0;
    EXPECT_EQ(init_portaudio(), 1);
    unload_portaudio();
  }

  std::vector<int16_t> played() const {
    const std::string bytes = read_file(dir + "out.raw");
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
    return samples;
  }

  double played_seconds() const {
    std::error_code error;
    const auto bytes = std::filesystem::file_size(dir + "out.raw", error);
    return error ? 0 : bytes / (2 * OUTPUT_RATE);
  }

  // Amplitude of the tone at f Hz over samples [first, first + n).
  static double tone_amplitude(const std::vector<int16_t>& s, size_t first, size_t n, double f) {
    double c = 0, q = 0;
    for (size_t i = first; i < first + n && i < s.size(); i++) {
      c += s[i] * std::cos(2 * M_PI * f * i / OUTPUT_RATE);
      q += s[i] * std::sin(2 * M_PI * f * i / OUTPUT_RATE);
    }
    return 2 * std::hypot(c, q) / n;
  }

  std::string dir;
  std::vector<float> baseband;
  std::vector<uint8_t> ring;
  std::thread producer;
  std::atomic<bool> run_producer{false};
  std::atomic<bool> producing{true};
};

TEST_F(RxOutputThreads, CarrierPlaysAsATonAtTheBfoOffset) {
  start_producer();
  start_output();
  ASSERT_TRUE(eventually([&] { return played_seconds() > 2.2; }, 10000));
  ASSERT_TRUE(eventually([] { return measured_da_speed > 0; }, 10000));
  stop_thread(THREAD_RXDA);
  const std::vector<int16_t> s = played();
  ASSERT_GT(s.size(), 60000u);
  // The median of ten windows: on a loaded machine a window may hold an
  // underrun's silence, which is not what this test is about.
  const size_t n = 4800;
  std::vector<double> tone, harmonic;
  for (size_t first = s.size() - 10 * n - 2000; tone.size() < 10; first += n) {
    tone.push_back(tone_amplitude(s, first, n, BFO_HZ));
    harmonic.push_back(tone_amplitude(s, first, n, 2 * BFO_HZ));
  }
  std::sort(tone.begin(), tone.end());
  std::sort(harmonic.begin(), harmonic.end());
  EXPECT_NEAR(tone[5], 10000, 300);
  EXPECT_LT(harmonic[5], 100);
  // A starved moment on a busy machine costs a little of the measured rate.
  EXPECT_GT(measured_da_speed, OUTPUT_RATE * 0.9);
  EXPECT_LT(measured_da_speed, OUTPUT_RATE * 1.05);
}

// A gap in the baseband empties the device: RxDB reports the underrun,
// plays silence of its own, and the tone comes back with the baseband. The
// audio recording holds what the device took from the ring: the tone
// without the silence.
TEST_F(RxOutputThreads, UnderrunIsReportedAndTheOutputRecovers) {
  ASSERT_EQ(start_audio_file(dir + "rec.wav", 0, 1, static_cast<int32_t>(OUTPUT_RATE), 2), 0);
  start_producer();
  start_output();
  ASSERT_TRUE(eventually([] { return report_underruns == 1; }, 8000));
  ASSERT_TRUE(eventually([&] { return played_seconds() > 1.5; }, 8000));
  // A loaded machine may starve the device now and then while the baseband
  // flows; the gap below must be reported all the same.
  const int32_t while_flowing = underrun_count;
  producing = false;
  ASSERT_TRUE(eventually([&] { return underrun_count > while_flowing; }, 3000));
  const double gap = played_seconds();
  sleep_us(300000);
  producing = true;
  ASSERT_TRUE(eventually([&] { return played_seconds() > gap + 1.2; }, 8000));
  stop_thread(THREAD_RXDA);
  const std::vector<int16_t> s = played();
  // The tone is back after the gap (a loaded machine may add short gaps of
  // its own, so some stretch of 0.1 s is looked for).
  double back = 0;
  for (size_t first = static_cast<size_t>(gap * OUTPUT_RATE); first + 4800 < s.size(); first += 1200)
    back = std::max(back, tone_amplitude(s, first, 4800, BFO_HZ));
  EXPECT_NEAR(back, 10000, 300);
  // Silence went out while there was nothing to play.
  bool silent = false;
  for (size_t first = static_cast<size_t>(OUTPUT_RATE); first + 2400 < s.size() && !silent; first += 1200)
    silent = tone_amplitude(s, first, 2400, BFO_HZ) < 100;
  EXPECT_TRUE(silent);

  toggle_audio_recording(0);
  const std::string bytes = read_file(dir + "rec.wav");
  ASSERT_GT(bytes.size(), 44u + 2 * 48000);
  std::vector<int16_t> recorded((bytes.size() - 44) / 2);
  std::memcpy(recorded.data(), bytes.data() + 44, recorded.size() * 2);
  for (size_t first = 4800; first + 2400 < recorded.size(); first += 1200)
    ASSERT_NEAR(tone_amplitude(recorded, first, 2400, BFO_HZ), 10000, 300) << first;
}

// While the output is idle a new format reopens the device.
TEST_F(RxOutputThreads, NewFormatReopensTheDevice) {
  start_producer();
  start_output();
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_RXDA] == THRSTAT_RUNNING; }));
  EXPECT_EQ(snd[RXDA].framesize, 2);
  pause_thread(THREAD_RXDA);
  thread_command[THREAD_RXDA] = THRCMD_IDLE;
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_RXDA] == THRSTAT_IDLE; }));
  rx_output_channels = 2;
  thread_command[THREAD_RXDA] = THRCMD_RUN;
  set_event(EVENT_DA_START);
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_RXDA] == THRSTAT_RUNNING; }));
  EXPECT_EQ(snd[RXDA].framesize, 4);
}

// Through Portaudio the callback takes the blocks at the device's pace (the
// tests' own library, which keeps time): the tone plays, the rate is
// measured, and no thread of the wave layer runs.
TEST_F(RxOutputThreads, CarrierPlaysThroughPortaudio) {
  use_fake_portaudio();
  start_producer();
  start_output();
  ASSERT_TRUE(eventually([] { return measured_da_speed > 0; }, 10000));
  EXPECT_EQ(rxda_device_state, 1);
  EXPECT_EQ(thread_command[THREAD_RXDB], THRCMD_NONE);
  EXPECT_GT(measured_da_speed, OUTPUT_RATE * 0.9);
  EXPECT_LT(measured_da_speed, OUTPUT_RATE * 1.1);
  std::vector<char> block = fake_portaudio_output(snd[RXDA].block_bytes);
  ASSERT_EQ(static_cast<int32_t>(block.size()), snd[RXDA].block_bytes);
  int32_t peak = 0;
  for (size_t i = 0; i + 1 < block.size(); i += 4)
    peak = std::max<int32_t>(peak, std::abs(*reinterpret_cast<int16_t*>(&block[i])));
  EXPECT_NEAR(peak, 10000, 300);
  stop_thread(THREAD_RXDA);
  EXPECT_EQ(rxda_device_state, -1) << "the thread closes its output";
  end_portaudio();
}

// The narrowband thread counts a point or two more as made than the ring
// holds, and the device's block counts into the delay: the surplus the
// output skips at its start then reaches past the newest point. The skip
// stops there, and the output starts.
TEST_F(RxOutputThreads, StartSkipsNoFurtherThanTheNewestPoint) {
  TmverrRecorder recorder;
  use_fake_portaudio();
  min_output_delay = 0;
  baseb_write_index = 600;
  baseb_points_made = 602;
  start_output();
  start_producer();
  EXPECT_TRUE(eventually([] { return measured_da_speed > 0 || !recorded_errors().empty(); }, 10000));
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{});
  stop_thread(THREAD_RXDA);
  end_portaudio();
}

// The ratio follows a device that runs 0.2 % fast: over two minutes of
// checks the chain delay comes back to its reference and the ratio to the
// device's.
TEST(RxOutputSync, RatioSettlesOnTheDeviceRate) {
  const double baseband_rate = 6000, device_rate = 48000 * 1.002, interval = 0.5;
  output_baseband_ratio = da_next_ratio = 8;
  RxdaSync sync;
  start_sync(sync, 0);
  double delay = 0.3;
  uint32_t noise = 12345;
  double reference = -1;
  for (double t = interval; t < 120; t += interval) {
    // Points taken per second are the device's frames over the ratio.
    delay += interval * (baseband_rate - device_rate / output_baseband_ratio) / baseband_rate;
    noise = noise * 1103515245 + 12345;
    const double jitter = (static_cast<int32_t>((noise >> 16) % 100) - 50) * 1e-4;
    ASSERT_TRUE(sync_step(sync, t, delay + jitter)) << t;
    output_baseband_ratio = da_next_ratio;  // at the next wrap of the ring
    if (t > 8 && reference < 0) reference = sync.reference;
  }
  EXPECT_NEAR(sync.reference, reference, 1e-9);
  EXPECT_NEAR(delay, sync.reference, 0.02);
  EXPECT_NEAR(output_baseband_ratio / (device_rate / baseband_rate), 1, 3e-4);
}

// A delay that jumps by more than half a second is a synchronisation
// error: the output starts again unsynchronised.
TEST(RxOutputSync, JumpOfTheDelayIsAnError) {
  RxdaSync sync;
  start_sync(sync, 0);
  for (int i = 1; i <= 15; i++) ASSERT_TRUE(sync_step(sync, 0.5 * i, 0.3));
  EXPECT_NEAR(sync.reference, 0.3, 1e-9);
  sync.rate_free_bytes = 100;
  EXPECT_FALSE(sync_step(sync, 8, 0.9));
  EXPECT_EQ(sync.error_count, 1);
  EXPECT_EQ(sync.rate_free_bytes, -1);
}

}  // namespace
