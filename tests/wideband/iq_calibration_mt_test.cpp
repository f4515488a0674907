// The I/Q balance calibration on the wideband chain: a generator stepped
// across the band through a receiver with a gain, phase and delay error
// is measured by C_IQ while Wdsp transforms and corrects; U replaces the
// correction while the transforms use it, and the image that C_IQ then
// measures on the corrected transforms lies more than 50 dB down.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "app/command_thread.h"
#include "calibration_fixture.h"
#include "frame/screen_support.h"
#include "frame/threads.h"
#include "io/sound_streams.h"
#include "screen_reading.h"
#include "support.h"
#include "synthetic_input.h"
#include "wideband/block_completion.h"
#include "wideband/buffer_status.h"
#include "wideband/calibration_files.h"
#include "wideband/fft1_corrections.h"
#include "wideband/iq_calibration.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"
#include "wideband/wideband_thread.h"

namespace {

constexpr int32_t INPUT = THREAD_RXAD;
constexpr int32_t C_IQ = THREAD_C_IQ;

class IqCalibrationRun : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(make_calibration_chain(IQ_DATA, 1, 4));
    clear_iq_corr();
    // As the calibration menu starts the run: the input's peaks measured.
    amplitude_margins_on = 1;
    realtime_checks_off = 1;
    thread_bodies[INPUT] = run_synthetic_input_thread;
    thread_bodies[THREAD_WDSP] = run_wideband_dsp_thread;
    thread_bodies[C_IQ] = run_iq_calibration_thread;
  }
  void TearDown() override {
    for (int32_t slot : {INPUT, C_IQ, int32_t{THREAD_WDSP}})
      if (thread_command[slot] != THRCMD_NONE) stop_thread(slot);
    realtime_checks_off = 0;
    end_calibration_chain();
  }
  // 5 % gain and 3 degrees of phase error and a 0.02-sample delay of Q; the
  // generator a little above the centre of every segment but the middle
  // one, a quarter of a second each.
  void start_stepped_generator(double amplitude = 10000) {
    SyntheticSignal s;
    s.iq_gain_error = 0.05;
    s.iq_phase_error = 3 * M_PI / 180;
    s.iq_delay = 0.02;
    s.noise_rms = 2;
    s.stepped_amplitude = amplitude;
    const int32_t segments = 32;
    const double hz_per_bin = static_cast<double>(ui.rx_ad_speed) / fft1_size;
    for (int32_t seg = 1; seg < segments; seg++)
      if (seg != segments / 2) s.stepped_hz.push_back((seg * fft1_size / segments + 3 - fft1_size / 2) * hz_per_bin);
    const int32_t block = snd[RXAD].block_frames;
    s.step_frames = (ui.rx_ad_speed / 4 / block) * int64_t{block};
    const int32_t loop_blocks = static_cast<int32_t>(s.step_frames / block * s.stepped_hz.size());
    set_synthetic_input(s, SyntheticPacing::as_fast_as_taken, loop_blocks);
    start_thread(INPUT);
    start_thread(THREAD_WDSP);
    start_thread(C_IQ);
  }
  // Complete: every segment the update uses but the middle one.
  bool segments_complete() {
    sleep_us(300000);
    pause_thread(C_IQ);
    bool complete = true;
    for (int32_t s = 1; s < iq_corr_segments; s++)
      if (s != iq_corr_segments / 2 && iq_segment_status[s] != IQ_MEASUREMENTS) complete = false;
    resume_thread(C_IQ);
    return complete;
  }
  // A key as the command thread hands it to C_IQ.
  void with_c_iq_paused(void (*action)()) {
    pause_thread(C_IQ);
    iq_clear_segments_flag = 1;
    action();
    resume_thread(C_IQ);
  }
  // The worst image ratio measured in the segments away from the centre
  // and the band edges, in dB.
  double worst_measured_image_db() {
    pause_thread(C_IQ);
    double worst = -1000;
    const int32_t s_count = iq_corr_segments;
    for (int32_t s = 2; s < s_count - 1; s++) {
      if (std::abs(s - s_count / 2) <= 1) continue;
      for (int32_t n = 0; n < iq_segment_status[s]; n++)
        worst = std::max(worst, 20 * std::log10(double{iq_meas_ampl[(n * IQ_SEGMENT_ENTRIES + s) * ui.rx_rf_channels]}));
    }
    resume_thread(C_IQ);
    return worst;
  }
  TmverrRecorder errors;
};

TEST_F(IqCalibrationRun, UpdateLeavesTheImageFiftyDecibelsDown) {
  start_stepped_generator();
  ASSERT_TRUE(eventually([&] { return segments_complete(); }, 240000));
  EXPECT_GT(worst_measured_image_db(), -35);
  with_c_iq_paused([] {
    type_keys("X");
    calibrate_iq_from_spur();
  });
  EXPECT_EQ(corr_flags & 2, 2);
  // A second U on the residual, as the review screen suggests.
  ASSERT_TRUE(eventually([&] { return segments_complete(); }, 240000));
  with_c_iq_paused([] {
    type_keys("X");
    calibrate_iq_from_spur();
  });
  ASSERT_TRUE(eventually([&] { return segments_complete(); }, 240000));
  EXPECT_LT(worst_measured_image_db(), -50);
  // C clears the correction while the transforms use it: the image is back.
  with_c_iq_paused(clear_iq_corr);
  ASSERT_TRUE(eventually([&] { return segments_complete(); }, 240000));
  EXPECT_GT(worst_measured_image_db(), -35);
  EXPECT_TRUE(recorded_errors().empty());
}

// The keys reach the calibration as the user types them, through the
// command thread, while Wdsp corrects transforms with the table they
// replace: U and its review, S, C, and X ending the key handling.
TEST_F(IqCalibrationRun, KeysReplaceTheCorrectionWhileTheTransformsUseIt) {
  InScratchDir scratch;
  start_stepped_generator();
  ASSERT_TRUE(eventually([&] { return segments_complete(); }, 240000));
  cmds_key_mode = CMDS_KEYS_IQ_CALIBRATION;
  thread_bodies[THREAD_CMDS] = run_command_thread;
  start_thread(THREAD_CMDS);
  // Keys typed while Cmds handles one are dropped: each waits until C_IQ
  // runs again after the one before.
  auto handled = [](const char* key, bool (*done)()) {
    type_keys(key);
    return eventually(done, 60000) && eventually([] { return thread_status[C_IQ] == THRSTAT_RUNNING; });
  };
  type_keys("U");
  ASSERT_TRUE(eventually(
      [] { return text_line(frame_buffer_picture(), 0).find("data in ram") != std::string::npos; }, 60000));
  ASSERT_TRUE(handled("K", [] { return (corr_flags & 2) != 0; }));
  ASSERT_TRUE(handled("S", [] { return std::filesystem::exists("dsp_ssb_iqcorr"); }));
  ASSERT_TRUE(handled("C", [] { return (corr_flags & 2) == 0; }));
  type_keys("X");
  ASSERT_TRUE(eventually([] { return thread_status[THREAD_CMDS] == THRSTAT_RETURNED; }));
  join_thread(THREAD_CMDS);
  EXPECT_TRUE(recorded_errors().empty());
}

// An overloaded or a weak generator is only shown: no segment gets a
// measurement.
TEST_F(IqCalibrationRun, OverloadOrWeakSignalIsNotMeasured) {
  struct Case {
    const char* what;
    double amplitude;
    const char* shown;
  };
  for (const Case& c : {Case{"overload", 31000, "O V E R L O A D"}, Case{"weak", 1000, "Signal too weak"}}) {
    start_stepped_generator(c.amplitude);
    ASSERT_TRUE(eventually([&] { return text_line(frame_buffer_picture(), 8).find(c.shown) != std::string::npos; },
                           20000))
        << c.what;
    sleep_us(1000000);
    pause_thread(C_IQ);
    for (int32_t s = 0; s <= iq_corr_segments; s++) EXPECT_EQ(iq_segment_status[s], 0) << c.what << " " << s;
    resume_thread(C_IQ);
    for (int32_t slot : {INPUT, C_IQ, int32_t{THREAD_WDSP}}) stop_thread(slot);
  }
}

}  // namespace
