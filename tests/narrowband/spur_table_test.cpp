// The tone template, the screening of the detection spectrum and the spur
// table: adding by the scan and by hand, the tidy rule and the limits.
#include <gtest/gtest.h>

#include "frame/mouse.h"
#include "graphs/wide_graph.h"
#include "spur_fixture.h"

namespace {

class SpurTable : public ::testing::Test {
 protected:
  // The detection sum of the last 3n + 2 transforms.
  void detection_from_ring() {
    const int32_t count = 3 * spur_navg + 2;
    for (int32_t k = 0; k < f.ring().size; k++) spur_detect[k] = static_cast<float>(count * f.mean_power(k, count));
  }
  void fill(const std::vector<SpurTone>& tones, int32_t transforms = 40) {
    for (int32_t t = 0; t < transforms; t++) f.produce(tones);
    detection_from_ring();
  }
  // The mouse on fft1 point `point` of a wide graph of one point a pixel.
  static void mouse_at(int32_t point) {
    no_of_screen_windows = 1;
    screen_window_list[0] = {WINDOW_WG, 0, 1000, 0, 500};
    wg_first_px = 10;
    wg_par.first_xpoint = 0;
    wg_par.xpoints_per_pixel = 1;
    mouse_cursor_x = wg_first_px + point;
    mouse_cursor_y = 100;
  }
  static bool blanked(int32_t k) { return spur_detect[k] < 0; }

  SpurFixture f;
};

TEST_F(SpurTable, TemplateIsTheSpectrumOfAWindowedTone) {
  for (int32_t window : {0, 2, 4}) {
    SpurRing r;
    r.window = window;
    f.build(r);
    // A tone at 3 + x bins of a 1024-point transform windowed the same way.
    const int32_t n = 1024;
    std::vector<float> w(n, 1.0f);
    if (window != 0) make_window(WINDOW_FULL, n, window, w.data());
    for (double x : {0.0, 0.25, 0.5, 0.8}) {
      std::complex<double> bins[8];
      for (int32_t k = 0; k < 8; k++) {
        for (int32_t j = 0; j < n; j++) bins[k] += double{w[j]} * std::polar(1.0, 2 * M_PI * (k - 3 - x) * j / n);
      }
      double energy = 0;
      for (auto& b : bins) energy += std::norm(b);
      const float* row = spur_templates + 8 * static_cast<int32_t>(256 * x);
      double row_energy = 0;
      for (int32_t k = 0; k < 8; k++) row_energy += double{row[k]} * row[k];
      EXPECT_NEAR(row_energy, 1.0, 1e-4);
      for (int32_t k = 0; k < 8; k++) {
        EXPECT_NEAR(std::fabs(row[k]), std::abs(bins[k]) / std::sqrt(energy), 0.01)
            << "window " << window << " tone 3+" << x << " bin " << k;
      }
    }
  }
}

TEST_F(SpurTable, DetectionKeepsCarriersAndBlanksModulatedSignals) {
  f.build({});
  // A carrier, and a signal whose tone changes from transform to
  // transform within three bins (a modulated one).
  std::vector<SpurTone> tones = {{150.4, 2000}};
  for (int32_t t = 0; t < 40; t++) {
    tones.resize(1);
    tones.push_back({300.2 + (t * 7 % 5) * 0.7, 2000, 0.3 * t});
    f.produce(tones);
  }
  detection_from_ring();
  // The last scan had finished: a new one starts.
  spur_scan_pos = spur_search_hi;
  EXPECT_EQ(detect_spurs(), spur_search_lo + 4);
  for (int32_t k = 148; k <= 152; k++) EXPECT_FALSE(blanked(k)) << k;
  for (int32_t k = 299; k <= 304; k++) EXPECT_TRUE(blanked(k)) << k;
  EXPECT_GT(spur_detect[150], spur_threshold);
  EXPECT_LT(spur_detect[250], spur_threshold);
}

TEST_F(SpurTable, DetectionReadsOnlyItsRange) {
  SpurRing r;
  f.build(r);
  // Peaks at both ends of a range that is the whole spectrum: nothing
  // outside it is read (the detection array is exactly S long), the low
  // one's window would leave it and it is blanked, and only the carrier in
  // the middle becomes a spur.
  fill({{1.2, 2000}, {r.size - 1.6, 2000}, {250.3, 2000}});
  spur_search_lo = 0;
  spur_search_hi = r.size - 1;
  spur_scan_pos = 4;
  detect_spurs();
  EXPECT_TRUE(blanked(1));
  EXPECT_FALSE(blanked(250));
  run_spur_search();
  ASSERT_EQ(spur_count, 1);
  EXPECT_NEAR(spur_pos[0], 250.3, 0.1);
}

TEST_F(SpurTable, ScanAddsEachCarrierOnceAndStopsAtAKnownOne) {
  f.build({});
  const std::vector<SpurTone> tones = {{100.3, 2000}, {200.7, 2000}, {320.5, 2000}};
  fill(tones);
  const std::vector<float> sums(spur_detect, spur_detect + f.ring().size);
  detect_spurs();
  run_spur_search();
  ASSERT_EQ(spur_count, 3);
  const double want[3] = {100.3, 200.7, 320.5};
  for (int32_t i = 0; i < 3; i++) EXPECT_NEAR(spur_pos[i], want[i], 0.1);
  EXPECT_EQ(spur_scan_pos, spur_search_hi);
  // A pass that still shows the carriers meets the first one as a known
  // spur: the scan ends there.
  std::copy(sums.begin(), sums.end(), spur_detect);
  detect_spurs();
  EXPECT_EQ(spur_scan_pos, spur_search_lo + 4);
  run_spur_search();
  EXPECT_EQ(spur_count, 3);
  EXPECT_EQ(spur_scan_pos, spur_search_hi);
}

TEST_F(SpurTable, OfTwoSpursWithin3BinsTheStrongerStays) {
  struct Case {
    float other_amp;
    bool new_one_stays;
  };
  for (const Case& c : {Case{0.5f, true}, Case{1e9f, false}}) {
    SpurRing r;
    r.mode = 1;
    f.build(r);
    fill({{200.3, 2000}});
    // A spur already in the table two bins below the carrier's window.
    spur_count = 1;
    spur_bin[0] = 195;
    spur_pos[0] = 198.5f;
    spur_amp[0] = c.other_amp;
    mouse_at(200);
    std::lock_guard<platform::CriticalSection> hold(spur_table_lock);
    add_spur();
    ASSERT_EQ(spur_count, 1);
    EXPECT_EQ(spur_bin[0], c.new_one_stays ? 197 : 195);
    if (c.new_one_stays) {
      EXPECT_NEAR(spur_pos[0], 200.3, 0.1);
    }
  }
}

TEST_F(SpurTable, KeyEAtTheMouseAddsTheCarrierUnderIt) {
  SpurRing r;
  r.mode = 1;
  f.build(r);
  fill({{200.3, 2000}, {260.6, 2000}});
  mouse_at(262);
  spur_add_request++;
  run_spur_search();
  ASSERT_EQ(spur_count, 1);
  EXPECT_NEAR(spur_pos[0], 260.6, 0.1);
  // Key C empties the table.
  spur_clear_request++;
  run_spur_search();
  EXPECT_EQ(spur_count, 0);
}

TEST_F(SpurTable, ByHandAFullTableOnlyRefuses) {
  SpurRing r;
  r.mode = 1;
  r.max_spurs = 1;
  f.build(r);
  fill({{200.3, 2000}, {260.6, 2000}});
  TmverrRecorder recorder;
  mouse_at(200);
  spur_add_request++;
  run_spur_search();
  ASSERT_EQ(spur_count, 1);
  // Full: E does nothing; after C an E adds again.
  mouse_at(260);
  spur_add_request++;
  run_spur_search();
  EXPECT_EQ(spur_count, 1);
  EXPECT_EQ(spur_scan_pos, spur_search_lo + 4);
  spur_clear_request++;
  run_spur_search();
  spur_add_request++;
  run_spur_search();
  EXPECT_EQ(spur_count, 1);
  EXPECT_NEAR(spur_pos[0], 260.6, 0.1);
  EXPECT_TRUE(recorded_errors().empty());
}

TEST_F(SpurTable, ManualAddDuringAScanIsFatal) {
  SpurRing r;
  r.mode = 1;
  f.build(r);
  fill({{200.3, 2000}});
  TmverrRecorder recorder;
  mouse_at(200);
  spur_scan_pos = 100;
  std::lock_guard<platform::CriticalSection> hold(spur_table_lock);
  add_spur();
  EXPECT_EQ(recorded_errors(), std::vector<int32_t>{883461});
  EXPECT_EQ(spur_count, 0);
}

TEST_F(SpurTable, TableHelpersMoveEverySpurField) {
  f.build({});
  fill({{100.3, 2000}, {200.7, 2000}});
  detect_spurs();
  run_spur_search();
  ASSERT_EQ(spur_count, 2);
  const int32_t slot = spur_slot(spur_newest - 1);
  const float a_pos = spur_pos[0], b_pos = spur_pos[1];
  const float a_store = spur_store_value(0, slot, 3, 0), b_store = spur_store_value(1, slot, 3, 0);
  swap_spurs(0, 1);
  EXPECT_EQ(spur_pos[0], b_pos);
  EXPECT_EQ(spur_pos[1], a_pos);
  EXPECT_EQ(spur_store_value(0, slot, 3, 0), b_store);
  EXPECT_EQ(spur_store_value(1, slot, 3, 0), a_store);
  spur_count = 1;
  remove_spur_slot(0);
  EXPECT_EQ(spur_pos[0], a_pos);
  EXPECT_EQ(spur_store_value(0, slot, 3, 0), a_store);
}

}  // namespace
