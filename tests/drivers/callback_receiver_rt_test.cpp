// A receiver whose library delivers samples on a thread of its own, as the
// callback drivers have them: an input thread made of the common steps
// (start gate, change following, rate measurement, whole-block hand-over)
// in a receive chain with the wideband and screen threads. Its library
// thread sends two carriers, a strong one 30 kHz above the centre and a
// weak one 70 kHz below. The wide graph shows them at their columns in
// the spectrum's direction, a click tunes to the strong one, and the
// measured rate is the rate they come at.
#include <thread>

#include "drivers/hardware.h"
#include "drivers/sdr_input_common.h"
#include "graphs/graph_fixture.h"
#include "wideband/buffer_status.h"
#include "wideband/program_chain.h"

namespace {

constexpr ThreadNumber INPUT = THREAD_RTL;
std::atomic<int32_t> frequencies_followed;

void follow_gain() {}
void follow_frequency() { frequencies_followed++; }

void callback_receiver_input() {
  create_event(EVENT_SDR_DATA);
  ChangeCopies copies;
  copy_change_counters(copies);
  start_timf1_callback_input();
  if (pass_sdr_start_gate(INPUT)) {
    RateMeasure rate;
    start_sdr_rate_measure(rate);
    while (thread_body_running(INPUT)) {
      follow_changes_directly(copies, follow_gain, follow_frequency);
      wait_event(EVENT_SDR_DATA);
      drain_timf1_callback_blocks(rate);
    }
  }
  close_event(EVENT_SDR_DATA);
  end_sdr_input(INPUT);
}

// The library's streaming thread: 16-bit I/Q in transfers of 1000 frames,
// at the rate by the clock; it streams once the input thread runs.
class CarrierLibrary {
 public:
  CarrierLibrary(int32_t rate) : rate_(rate), thread_([this] { stream(); }) {}
  ~CarrierLibrary() {
    stop_ = true;
    thread_.join();
  }

 private:
  void stream() {
    if (!wait_for_input_running(INPUT)) return;
    const int32_t frames = 1000;
    std::vector<int16_t> transfer(2 * frames);
    const double start = current_time();
    int64_t sent = 0;
    double strong = 0, weak = 0;
    const double strong_step = 2 * M_PI * 30000 / rate_, weak_step = -2 * M_PI * 70000 / rate_;
    while (!stop_) {
      for (int32_t f = 0; f < frames; f++) {
        const double noise = 8 * (random_uniform() - 0.5);
        transfer[2 * f] = static_cast<int16_t>(3000 * std::cos(strong) + 300 * std::cos(weak) + noise);
        transfer[2 * f + 1] = static_cast<int16_t>(3000 * std::sin(strong) + 300 * std::sin(weak) + noise);
        strong += strong_step;
        weak += weak_step;
      }
      strong = std::remainder(strong, 2 * M_PI);
      weak = std::remainder(weak, 2 * M_PI);
      store_timf1_callback_transfer(transfer.data(), 4 * frames, EVENT_SDR_DATA);
      sent += frames;
      const double due = start + static_cast<double>(sent) / rate_;
      while (current_time() < due && !stop_) sleep_us(1000);
    }
  }
  const double rate_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class CallbackReceiver : public ::testing::Test {
 protected:
  void SetUp() override {
    start_clock();
    reset_wg_waterfall_reader();
    old_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(make_scratch_dir("CallbackReceiver"));
    thread_bodies[INPUT] = callback_receiver_input;
  }
  void TearDown() override {
    library_.reset();
    for (int32_t n : {INPUT, THREAD_WDSP, THREAD_SCRE})
      if (thread_command[n] != THRCMD_NONE) stop_thread(n);
    wg_waterfall_on = 0;
    thread_bodies[INPUT] = saved_body_;
    free_wg_waterfall();
    end_program_chain();
    ui.converter_mode = 0;
    converter_direction = 1;
    std::filesystem::current_path(old_dir_);
  }

  // The chain running on the receiver with the radio and converter given.
  void run(int32_t radio, int32_t converter) {
    ProgramChain program;
    program.rate = RATE;
    ASSERT_TRUE(make_program_chain(program));
    create_frame_buffer(1280, 600);
    select_font(1);
    set_text_colour(7);
    ui.rx_ad_device_no = 0;
    ui.rx_soundcard_radio = radio;
    ui.converter_mode = converter != 0 ? 1 : 0;
    converter_direction = converter != 0 ? converter : 1;
    genparm[GENPARM_MIX1_CHANNELS] = 4;
    read_fg_parameters();
    fg_par.center_freq = 14.1;
    no_of_screen_windows = 0;
    // The graph over the whole band, both carriers and their mirror images
    // on it.
    set_wg_defaults();
    wg_par.first_xpoint = 0;
    wg_par.xpoints_per_pixel = 4;
    wg_par.pixels_per_xpoint = 0;
    save_window_pars(WINPAR_WG);
    init_wg_window();
    ASSERT_EQ(wg_window_open, 1);
    frequencies_followed = 0;
    wg_waterfall_on = 1;
    start_thread(THREAD_SCRE);
    start_thread(INPUT);
    start_thread(THREAD_WDSP);
    // The library is opened once the input thread passed its gate.
    ASSERT_TRUE(eventually([] { return thread_status[INPUT] == THRSTAT_RUNNING; }));
    library_ = std::make_unique<CarrierLibrary>(RATE);
    // The tuning reaches the input thread, which follows it. The screen
    // thread is paused meanwhile, as the frequency box's handlers pause it.
    pause_screen();
    set_rx_hardware_frequency();
    resume_thread(THREAD_SCRE);
    ASSERT_TRUE(eventually([] { return frequencies_followed == 1; }));
    ASSERT_TRUE(eventually([] { return screen_done[SCREQ_WG_SPECTRUM] >= 10; }, 20000));
  }

  // The column of a frequency offset from the centre, in the direction the
  // spectrum runs.
  static double column_of_offset(double hz, int32_t direction) {
    return wg_first_px + (RATE / 2.0 + direction * hz - wg_first_hz) / wg_hz_per_px;
  }

  // Both carriers peak at their columns, the strong one higher.
  void expect_carriers(int32_t direction) {
    pause_screen();
    int32_t tops[2];
    const double offsets[2] = {30000, -70000};
    for (int32_t k = 0; k < 2; k++) {
      SCOPED_TRACE(offsets[k]);
      const int32_t x = static_cast<int32_t>(std::lround(column_of_offset(offsets[k], direction)));
      ASSERT_GT(x, wg_first_px + 5);
      ASSERT_LT(x, wg_last_px - 5);
      int32_t best;
      const int32_t peak_x = wg_curve_peak(x, 5, best);
      EXPECT_LE(std::abs(peak_x - x), 1) << "peaks at column " << peak_x << ", not " << x;
      EXPECT_LT(best, wg_curve_top(x + 30) - 10) << "above the noise";
      // Nothing at the mirror image.
      const int32_t mirror = static_cast<int32_t>(std::lround(column_of_offset(offsets[k], -direction)));
      EXPECT_GT(wg_curve_top(mirror), best + 10) << "at the mirror image";
      tops[k] = best;
    }
    EXPECT_LT(tops[0], tops[1]) << "the strong carrier stands higher";
    if (const char* path = std::getenv("TAMREL_SCREEN_DUMP")) write_screen_ppm(path);
    resume_thread(THREAD_SCRE);
  }

  // A click on the strong carrier sets the first listening channel there.
  void expect_click_tunes(int32_t direction) {
    const int32_t x = static_cast<int32_t>(std::lround(column_of_offset(30000, direction)));
    ASSERT_TRUE(press_on_wide_graph(x));
    const double clicked = wg_first_hz + (x - wg_first_px) * double{wg_hz_per_px};
    EXPECT_LE(std::abs(mix1_channel_freq[0] - clicked), fft1_hz_per_bin) << "within one bin of the click";
    EXPECT_LE(std::abs(mix1_channel_freq[0] - (RATE / 2.0 + direction * 30000)), wg_hz_per_px) << "on the carrier";
  }

  static constexpr int32_t RATE = 192000;
  std::unique_ptr<CarrierLibrary> library_;
  std::filesystem::path old_dir_;
  ThreadBody saved_body_ = thread_bodies[INPUT];
};

TEST_F(CallbackReceiver, CarriersStandAtTheirFrequenciesAndTheRateIsMeasured) {
  run(RADIO_UNDEF, 0);
  expect_carriers(1);
  expect_click_tunes(1);
  ASSERT_TRUE(eventually([] { return measured_ad_rate > 0; }, 20000)) << "a rate after its groups";
  // Later values average over a longer time.
  sleep_us(2000000);
  EXPECT_NEAR(measured_ad_rate, RATE, RATE * 0.001);
  EXPECT_EQ(tmverr_code, 0);
}

TEST_F(CallbackReceiver, AReversedRadioMirrorsTheCarriersAndAMirroringConverterTurnsThemBack) {
  struct Case {
    const char* name;
    int32_t converter;
    int32_t direction;
  };
  for (const Case& c : {Case{"reversed radio", 0, -1}, Case{"behind a mirroring converter", -1, 1}}) {
    SCOPED_TRACE(c.name);
    run(RADIO_UNDEF_REVERSED, c.converter);
    EXPECT_EQ(fft1_direction, c.direction);
    expect_carriers(c.direction);
    expect_click_tunes(c.direction);
    TearDown();
    SetUp();
  }
}

}  // namespace
