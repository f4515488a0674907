// Spurs in the running receive chain: steady carriers are found, kept in
// the spur table and cancelled from the stored transforms, so that the
// wide graph's spectrum and the audio of the listening channel lose them
// while a keyed signal beside one of them stays as it was.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "afc_fixture.h"
#include "graphs/wg_spectrum.h"
#include "narrowband/spurs.h"
#include "receive_chain.h"
#include "wideband/fft1_correction.h"

namespace {

constexpr int32_t LOOP_BLOCKS = 250;

class SpurChain : public ::testing::Test {
 protected:
  void TearDown() override { chain.release(); }

  void build(int32_t rf_channels) {
    chain.build(MODE_SSB, 48000, [&] {
      genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] = 2;
      genparm[GENPARM_MAX_SPURS] = 20;
      genparm[GENPARM_SPUR_TIMECONSTANT] = 5;
      genparm[GENPARM_FIRST_FFT_STORAGE_TIME] = 3;
      if (rf_channels == 2) reset_mode_ui(IQ_DATA | TWO_CHANNELS, 2, 48000);
    });
    wg_avg_groups = 8;
    spur_search_lo = fft1_first_bin;
    spur_search_hi = fft1_last_bin;
    spur_scan_pos = spur_search_lo + 4;
  }

  // A frequency of the input at a fractional fft1 bin that repeats with
  // the synthetic input's loop.
  static double input_hz(double bin) {
    const double step = static_cast<double>(ui.rx_ad_speed) / (double{LOOP_BLOCKS} * snd[RXAD].block_frames);
    const double hz = bin * fft1_hz_per_bin - 0.5 * ui.rx_ad_speed;
    return std::round(hz / step) * step;
  }

  // The averaged spectrum of the wide graph at a bin, dB.
  static double level_db(int32_t bin) {
    enter_critical(1);
    const double p = fft1_power_sum[bin];
    leave_critical(1);
    return 10 * std::log10(p);
  }

  static double noise_db(int32_t from) {
    double sum = 0;
    enter_critical(1);
    for (int32_t k = from; k < from + 40; k++) sum += fft1_power_sum[k];
    leave_critical(1);
    return 10 * std::log10(sum / 40);
  }

  ReceiveChain chain;
};

// Three carriers 40 dB and more above the noise in their bins and a keyed
// signal 10 bins above the middle one. The keyed signal is measured over
// every stored transform, in a run with spur removal and in one without.
struct Levels {
  double carrier[3];
  double noise;
  double keyed;
  int32_t spurs;
  // In the audio of the USB channel: the carrier's tone and the keyed
  // signal's band.
  double carrier_tone;
  double keyed_band;
};

// Power of the real audio at `hz` (a Hann-windowed DFT), and summed over
// `width` Hz around it at the DFT's resolution.
double audio_power(const std::vector<double>& x, double rate, double hz, double width = 0) {
  const size_t n = x.size();
  const double step = rate / n;
  double sum = 0;
  for (double f = hz - width / 2; f <= hz + width / 2 + 1e-9; f += step) {
    std::complex<double> z = 0;
    for (size_t i = 0; i < n; i++)
      z += x[i] * (0.5 - 0.5 * std::cos(2 * M_PI * i / n)) * std::polar(1.0, -2 * M_PI * f * i / rate);
    sum += std::norm(z);
  }
  return 10 * std::log10(sum);
}

// The upper sideband as the RX output makes it with the BFO.
std::vector<double> usb_audio(const std::vector<std::complex<float>>& y, double bfo, double rate) {
  std::vector<double> out;
  for (size_t i = 0; i < y.size(); i++) {
    const double a = 2 * M_PI * bfo * static_cast<double>(i) / rate;
    out.push_back(std::cos(a) * y[i].imag() + std::sin(a) * y[i].real());
  }
  return out;
}

TEST_F(SpurChain, SteadyCarriersAreCancelledAndAKeyedSignalStays) {
  auto run = [&](bool spurs) {
    build(1);
    if (!spurs) spur_search_hi = spur_search_lo;
    const int32_t s = fft1_size;
    const double carrier_bins[3] = {0.3 * s + 0.25, 0.5 * s + 0.6, 0.7 * s + 0.45};
    SyntheticSignal signal;
    for (double b : carrier_bins) signal.tones.push_back({input_hz(b), 3000});
    signal.tones.push_back({input_hz(carrier_bins[1] + 10), 300, 8192, 4096});
    signal.noise_rms = 30;
    chain.start(signal);
    // USB with its suppressed carrier 300 Hz below the middle carrier: the
    // carrier gives a 300 Hz tone, the keyed signal one 10 bins higher.
    const double carrier_hz = input_hz(carrier_bins[1]) + 0.5 * ui.rx_ad_speed;
    const double keyed_hz = input_hz(carrier_bins[1] + 10) + 0.5 * ui.rx_ad_speed;
    ReceiveChain::pick(carrier_hz - 300 + bg_par.bfo_freq);
    if (spurs) {
      EXPECT_TRUE(eventually([] { return spur_count >= 3; }, 30000)) << "spurs " << spur_count;
    }
    // A few detection passes, and a ring of transforms all made after them.
    const double seconds = (4 * (3 * spur_navg + 2) + mix1_source_transforms) * double{mix1_source_seconds};
    const int64_t until = synthetic_blocks_done + static_cast<int64_t>(seconds * ui.rx_ad_speed / snd[RXAD].block_frames);
    EXPECT_TRUE(eventually([&] { return synthetic_blocks_done >= until; }, 60000));
    // Two seconds of audio made after that.
    const int64_t from = chain.output().points_taken;
    const double rate = baseband_sampling_speed;
    EXPECT_TRUE(eventually([&] { return chain.output().points_taken >= from + static_cast<int64_t>(2 * rate); }, 30000));
    chain.stop();
    Levels l{};
    for (int32_t i = 0; i < 3; i++) l.carrier[i] = level_db(static_cast<int32_t>(carrier_bins[i]));
    l.noise = noise_db(static_cast<int32_t>(0.4 * s));
    const int32_t keyed = static_cast<int32_t>(carrier_bins[1] + 10);
    double sum = 0;
    for (int32_t t = 0; t < mix1_source_transforms; t++)
      for (int32_t k = keyed - 1; k <= keyed + 1; k++) sum += fft1_stored_power[int64_t{t} * s + k];
    l.keyed = 10 * std::log10(sum);
    l.spurs = spur_count;
    {
      std::lock_guard<std::mutex> lock(chain.output().mutex);
      const auto& taken = chain.output().taken;
      const size_t count = static_cast<size_t>(2 * rate);
      EXPECT_GE(taken.size(), count);
      const std::vector<std::complex<float>> last(taken.end() - std::min(count, taken.size()), taken.end());
      const std::vector<double> audio = usb_audio(last, bg_par.bfo_freq, rate);
      l.carrier_tone = audio_power(audio, rate, 300);
      l.keyed_band = audio_power(audio, rate, 300 + keyed_hz - carrier_hz, 40);
    }
    EXPECT_EQ(tmverr_code, 0);
    chain.release();
    return l;
  };
  const Levels plain = run(false);
  const Levels cancelled = run(true);
  EXPECT_EQ(plain.spurs, 0);
  EXPECT_EQ(cancelled.spurs, 3);
  for (int32_t i = 0; i < 3; i++) {
    ASSERT_GT(plain.carrier[i], plain.noise + 40) << "carrier " << i;
    EXPECT_LT(cancelled.carrier[i], plain.carrier[i] - 30) << "carrier " << i;
  }
  EXPECT_NEAR(cancelled.keyed, plain.keyed, 0.5);
  EXPECT_LT(cancelled.carrier_tone, plain.carrier_tone - 30);
  EXPECT_NEAR(cancelled.keyed_band, plain.keyed_band, 0.5);
}

// The table changes (spurs added, sent back to learning and fitted anew,
// the table cleared) while the narrowband thread mixes and tracks with the
// AFC from the same transforms and the spur strip is drawn from the table.
TEST_F(SpurChain, TableChangesBesideTheMixerTheAfcAndTheSpurStrip) {
  for (const int32_t second_fft : {0, 1}) {
    SCOPED_TRACE(second_fft);
    chain.build(MODE_CW, 48000, [&] {
      genparm[GENPARM_ENABLE_SECOND_FFT] = second_fft;
      genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] = 2;
      // With the second FFT the AFC's restart races with that thread's
      // marking of its rings (not the spur code's): the AFC reads the
      // first FFT's transforms only here.
      genparm[GENPARM_AFC_LOCK_RANGE] = second_fft ? 0 : 150;
      genparm[GENPARM_AFC_MAX_DRIFT] = 3000;
      genparm[GENPARM_MAX_SPURS] = 20;
      genparm[GENPARM_SPUR_TIMECONSTANT] = 5;
      genparm[GENPARM_FIRST_FFT_STORAGE_TIME] = 3;
      genparm[GENPARM_SECOND_FFT_STORAGE_TIME] = 3;
    });
    ASSERT_EQ(mode_exit_code, 0);
    AfcGeometry geometry;
    AfcSettings settings;
    settings.lock_range = 150;
    settings.seconds_per_transform = second_fft ? fft2_seconds : fft1_seconds;
    geometry.set(settings);
    const int32_t per_fft1 = second_fft ? fft2_size / fft1_size : 1;
    spur_search_lo = per_fft1 * fft1_first_bin;
    spur_search_hi = per_fft1 * fft1_last_bin;
    spur_scan_pos = spur_search_lo + 4;
    wg_par.ytop = 0;
    wg_par.xleft = 0;
    wg_par.xright = 639;
    wg_first_px = 10;
    wg_last_px = 600;
    SyntheticSignal signal;
    const double carrier = 3000;
    signal.tones = {{carrier, 4000}, {-5000, 4000}, {8000, 3000}};
    signal.noise_rms = 5;
    chain.start(signal);
    ReceiveChain::pick(carrier + 60 + 0.5 * ui.rx_ad_speed);
    std::atomic<bool> drawing{true};
    // Drawn as the screen thread draws it (here without a frame buffer,
    // whose pixels the chain's own graphs would draw into as well).
    std::thread strip([&] {
      while (drawing) {
        draw_wg_spur_strip();
        sleep_us(20000);
      }
    });
    EXPECT_TRUE(eventually([] { return spur_count >= 1; }, 30000));
    for (int32_t round = 0; round < 6; round++) {
      sleep_us(300000);
      std::lock_guard<platform::CriticalSection> hold(spur_table_lock);
      for (int32_t i = 0; i < spur_count; i++) spur_state[i] = 1;
      if (round == 3) spur_clear_request++;
    }
    drawing = false;
    strip.join();
    EXPECT_TRUE(eventually([&] { return chain.output().points_taken > 20000; }, 20000));
    chain.stop();
    EXPECT_EQ(tmverr_code, 0);
    chain.release();
  }
}

// By hand: the pointer on a carrier of the wide graph and key E add it to
// the table and it falls; key C empties the table and it comes back.
TEST_F(SpurChain, KeyEAtThePointerAddsTheCarrierAndKeyCBringsItBack) {
  chain.build(MODE_CW, 48000, [&] {
    genparm[GENPARM_ENABLE_AFC_SPUR_DECODE] = 1;
    genparm[GENPARM_MAX_SPURS] = 10;
    genparm[GENPARM_SPUR_TIMECONSTANT] = 5;
    genparm[GENPARM_FIRST_FFT_STORAGE_TIME] = 3;
  });
  wg_avg_groups = 8;
  spur_search_lo = fft1_first_bin;
  spur_search_hi = fft1_last_bin;
  spur_scan_pos = spur_search_lo + 4;
  const double bin = 0.3 * fft1_size + 0.25;
  SyntheticSignal signal;
  signal.tones = {{input_hz(bin), 3000}};
  signal.noise_rms = 30;
  chain.start(signal);
  // The wide graph at one point a column, the pointer on the carrier.
  no_of_screen_windows = 1;
  screen_window_list[0] = {WINDOW_WG, 0, 2000, 0, 500};
  wg_first_px = 10;
  wg_par.first_xpoint = 0;
  wg_par.xpoints_per_pixel = 1;
  mouse_cursor_x = wg_first_px + static_cast<int32_t>(bin);
  mouse_cursor_y = 100;
  // A detection pass, then a full average of the wide graph.
  const double pass = (3 * spur_navg + 2 + 8 * wg_par.avg1num) * double{mix1_source_seconds};
  sleep_us(static_cast<int64_t>(2e6 * pass));
  const double before = level_db(static_cast<int32_t>(bin));
  spur_add_request++;
  ASSERT_TRUE(eventually([] { return spur_count == 1; }, 10000));
  sleep_us(static_cast<int64_t>(1e6 * pass));
  EXPECT_LT(level_db(static_cast<int32_t>(bin)), before - 30);
  spur_clear_request++;
  ASSERT_TRUE(eventually([] { return spur_count == 0; }, 10000));
  sleep_us(static_cast<int64_t>(1e6 * pass));
  EXPECT_NEAR(level_db(static_cast<int32_t>(bin)), before, 1);
  EXPECT_EQ(tmverr_code, 0);
}

}  // namespace
