// A receiver whose library delivers samples on a thread of its own, as the
// callback drivers have them: an input thread made of the common steps
// (start gate, change following, rate measurement, whole-block hand-over)
// in a receive chain with the wideband and screen threads. Its library
// thread sends two carriers, a strong one 30 kHz above the centre and a
// weak one 70 kHz below. The wide graph shows them at their columns in
// the spectrum's direction, a click tunes to the strong one, and the
// measured rate is the rate they come at.
#include <thread>

#include "carrier_receiver.h"
#include "drivers/hardware.h"
#include "drivers/sdr_input_common.h"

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

class CallbackReceiver : public CarrierReceiver {
 protected:
  void before_stop() override { library_.reset(); }

  // The chain running on the receiver with the radio and converter given.
  void run(int32_t radio, int32_t converter) {
    frequencies_followed = 0;
    CarrierReceiver::run(INPUT, callback_receiver_input, 0, RATE, false, radio, converter, [this] {
      // The library is opened once the input thread passed its gate.
      library_ = std::make_unique<CarrierLibrary>(RATE);
      // The tuning reaches the input thread, which follows it. The screen
      // thread is paused meanwhile, as the frequency box's handlers pause it.
      pause_screen();
      set_rx_hardware_frequency();
      resume_thread(THREAD_SCRE);
      ASSERT_TRUE(eventually([] { return frequencies_followed == 1; }));
    });
  }

  static constexpr int32_t RATE = 192000;
  std::unique_ptr<CarrierLibrary> library_;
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
