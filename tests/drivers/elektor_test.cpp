// The Elektor board on the tests' libftdi: the clock generator's words by
// band, the attenuators, the aerial input, the preselector curves and their
// file, the FTDI failures; and its window egr on the frame buffer.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "drivers/elektor_fixture.h"

// Points compare and print by their fields.
bool operator==(const CurvePoint& a, const CurvePoint& b) { return a.khz == b.khz && a.value == b.value; }
// This and the comparison above stand outside the unnamed namespace because gtest and std::vector
// look them up by argument type, in the namespace of CurvePoint itself.
void PrintTo(const CurvePoint& p, std::ostream* out) { *out << "(" << p.khz << ", " << p.value << ")"; }

namespace {

using Bytes = std::vector<uint8_t>;

// Each row retunes the board once and takes the three bus messages of that one transaction apart:
// clock words, divider, trim. The rows also pin the range, where 0.1 becomes 0.13 and 45 becomes
// 30 MHz, and the band edges, where 16 and 0.8 MHz still belong to the lower band.
TEST_F(ElektorTest, ClockGeneratorTakesTheWordsOfTheBand) {
  start_board();
  // The trims are set after start_board, since the window file it loads puts 127 into all six
  // bands.
  egr_par.xtal_fine[0] = 100;  // band 0 keeps its trim under the first key
  egr_par.xtal_fine[5] = 90;
  struct Case {
    // The centre frequency keeps the value in tuned, while the generator runs on its band's grid:
    // 16.03 MHz stays as asked, but the nearest 25 kHz step is p = 641, so lo reads 16,025,000 Hz.
    double asked, tuned;
    int32_t band, p;
    Bytes pll;
    uint8_t divider, trim;
    const char* lo;
  };
  // The order of the rows matters: each lies at least 1 kHz from the one before, as a smaller move
  // with the same trim sends nothing and the count of one transaction would fail.
  const Case cases[] = {
      {20, 20, 0, 800, {0xD1, 0x8C, 0x17}, 4, 100, "Elektor Freq:   20,000,000 Hz"},
      {0.1, 0.13, 5, 260, {0xC4, 0x7E, 0x30}, 100, 90, "Elektor Freq:      130,000 Hz"},
      {7.05, 7.05, 2, 1410, {0xD2, 0xBD, 0x30}, 10, 127, "Elektor Freq:    7,050,000 Hz"},
      {16, 16, 1, 1600, {0xD3, 0x1C, 0x30}, 5, 127, "Elektor Freq:   16,000,000 Hz"},
      {16.03, 16.03, 0, 641, {0xCD, 0x3C, 0x97}, 4, 100, "Elektor Freq:   16,025,000 Hz"},
      {0.8, 0.8, 5, 1600, {0xD3, 0x1C, 0x30}, 100, 90, "Elektor Freq:      800,000 Hz"},
      {1.2346, 1.2346, 4, 1235, {0xD2, 0x65, 0xB0}, 50, 127, "Elektor Freq:    1,235,000 Hz"},
      {45, 30, 0, 1200, {0xD2, 0x54, 0x17}, 4, 100, "Elektor Freq:   30,000,000 Hz"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.asked);
    fg_par.center_freq = c.asked;
    ASSERT_EQ(set_elektor_frequency(), 0);
    EXPECT_DOUBLE_EQ(fg_par.center_freq, c.tuned);
    EXPECT_EQ(elektor.band, c.band);
    EXPECT_EQ(elektor.p, c.p);
    EXPECT_DOUBLE_EQ(fg_par.fq_inc, 0.02);
    const auto all = transactions();
    ASSERT_EQ(all.size(), 1u);
    // The two low bits of each byte carry the bus; the bits above them hold the input and the
    // attenuation.
    const auto messages = bus_messages(0x03, all[0].bytes);
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0], (Bytes{0xD2, 0x40, c.pll[0], c.pll[1], c.pll[2]}));
    EXPECT_EQ(messages[1], (Bytes{0xD2, 0x0C, c.divider}));
    EXPECT_EQ(messages[2], (Bytes{0xD2, 0x13, c.trim}));
    EXPECT_EQ(elektor_frequency_text(static_cast<int64_t>(c.p) * elektor_bands[c.band].r * 250), c.lo);
  }
  // Less than 1 kHz away with the same trim: nothing reaches the board.
  fg_par.center_freq = 30 - 0.0005;
  // The last row left the board at 30 MHz, so this asks for a move of only 0.5 kHz.
  ASSERT_EQ(set_elektor_frequency(), 0);
  EXPECT_TRUE(transactions().empty());
  egr_par.xtal_fine[0] = 101;
  ASSERT_EQ(set_elektor_frequency(), 0);
  EXPECT_EQ(transactions().size(), 1u) << "a new trim is sent";
}

TEST_F(ElektorTest, TransactionsOpenSetUpAndCloseTheBoardAroundTheirBytes) {
  // The board starts at 20 MHz so that the later 20.5 MHz is a real change, and start_board drops
  // the start's own transactions from the log.
  fg_par.center_freq = 20;
  start_board();
  egr_par.xtal_fine[0] = 127;
  fg_par.center_freq = 20.5;
  ASSERT_EQ(set_elektor_frequency(), 0);
  const auto all = transactions();
  ASSERT_EQ(all.size(), 1u);
  const ElektorTransaction& t = all[0];
  // The sixth call is compared with itself: its text is the written data, which the checks below
  // cover, so only its place between "chunk" and "close" counts here.
  EXPECT_EQ(t.calls, (std::vector<std::string>{"usb_open 1027 24577", "mode 255 1", "baud 19200", "read",
                                               "chunk 16384", t.calls[5], "close"}));
  // Input 1 stays on every byte.
  for (uint8_t b : t.bytes) ASSERT_EQ(b & 0xFC, 0x04);
  std::string hex;
  for (uint8_t b : t.bytes) {
    char text[4];
    std::snprintf(text, sizeof text, "%02x ", b);
    hex += text;
  }
  // The comparison runs only when golden_picture hands back a stored text; the bytes are kept as
  // one line of two-digit hex.
  if (const auto golden = golden_picture(std::string(TAMREL_SOURCE_DIR) + "/tests/drivers/golden/elektor_20500khz_bytes.txt",
                                         hex + "\n"))
    EXPECT_EQ(hex + "\n", *golden) << "the bytes of the 20.5 MHz transaction differ";
}

// The gain goes to the nearest of 0, -10 and -20 dB, with a tie going to the stronger attenuation:
// -5 gives -10 and -15 gives -20. Values beyond the ends are held, so 20 gives 0 and -40 gives
// -20.
TEST_F(ElektorTest, GainTakesTheAttenuatorSteps) {
  start_board(5);
  struct Case {
    int32_t asked, stored;
    uint8_t bits;
  };
  // Neighbouring rows need different stored values, and the first must differ from the 0 dB set at
  // the start, because an unchanged attenuation is not sent.
  for (const Case& c : {Case{-12, -10, 32}, Case{-15, -20, 64}, Case{-4, 0, 0}, Case{-14, -10, 32},
                        Case{-40, -20, 64}, Case{-5, -10, 32}, Case{20, 0, 0}}) {
    SCOPED_TRACE(c.asked);
    fg_par.gain = c.asked;
    fg_par.gain_inc = 1;
    set_elektor_gain();
    EXPECT_EQ(fg_par.gain, c.stored);
    EXPECT_EQ(fg_par.gain_inc, 10);
    const auto all = transactions();
    ASSERT_EQ(all.size(), 1u);
    // The line change alone: one byte, input 5 kept.
    EXPECT_EQ(all[0].bytes, (Bytes{static_cast<uint8_t>(0x03 | 4 * 5 | c.bits)}));
    // The first call wrote the stepped value back to fg_par.gain, so this one asks for exactly
    // what the board already has.
    set_elektor_gain();
    EXPECT_TRUE(transactions().empty()) << "the same attenuation is not sent again";
  }
}

TEST_F(ElektorTest, AutomaticInputFollowsTheCurvesOrTheFrequency) {
  // Without curves: input 1 below 1.6 MHz, 2 above.
  fg_par.center_freq = 1.0;
  start_board(ELEKTOR_MUX_AUTOMATIC);
  EXPECT_EQ(elektor.input, 1);
  fg_par.center_freq = 7.0;
  ASSERT_EQ(set_elektor_frequency(), 0);
  EXPECT_EQ(elektor.input, 2);
  auto all = transactions();
  ASSERT_EQ(all.size(), 2u) << "the input, then the clock";
  EXPECT_EQ(all[0].bytes, (Bytes{static_cast<uint8_t>(0x03 | 4 * 2)}));
  // A curve of input 4 whose ends enclose 7 MHz takes it, and its value.
  store_curve_point(preselector_curves[1], 6000, 100);
  // At 7100 kHz the two points give 100 + 40 x 1100 / 2000 = 122.
  store_curve_point(preselector_curves[1], 8000, 140);
  fg_par.center_freq = 7.1;
  ASSERT_EQ(set_elektor_frequency(), 0);
  EXPECT_EQ(elektor.input, 4);
  EXPECT_EQ(elektor.sent_preselector, 122);
  all = transactions();
  ASSERT_EQ(all.size(), 3u) << "input, preselector, clock";
  EXPECT_EQ(bus_messages(0x03, all[1].bytes), (std::vector<Bytes>{{0x90, 0x40, 122}}));
  // A chosen input stays whatever the frequency.
  egr_par.mux_number = 1;
  fg_par.center_freq = 20;
  // The automatic choice would not give input 1 at 20 MHz, so getting it shows that the chosen
  // number decides.
  ASSERT_EQ(set_elektor_frequency(), 0);
  EXPECT_EQ(elektor.input, 1);
}

// Below its low end a curve gives 0 and above its high end 255; between neighbours the value is
// interpolated and cut to a whole number. In the first case the slope of 100 per 1000 kHz reaches
// 0 at 500 and 255 at 3050 kHz, and 2525 kHz gives 150 + 105 x 525 / 1050 = 202.5, so 202. A
// single point gets ends at half and twice its frequency, and the falling pair ends at the same
// 500 and 2000 kHz.
TEST_F(ElektorTest, CurveEndsAndValuesBetweenThePoints) {
  struct Case {
    std::vector<CurvePoint> points;
    CurvePoint low, high;
    std::vector<std::pair<int32_t, int32_t>> values;  // kHz, control value
  };
  const Case cases[] = {
      {{{1000, 50}, {2000, 150}}, {500, 0}, {3050, 255}, {{400, 0}, {750, 25}, {1500, 100}, {2525, 202}, {4000, 255}}},
      {{{1000, 100}}, {500, 0}, {2000, 255}, {{499, 0}, {750, 50}, {1500, 177}, {2001, 255}}},
      {{{1000, 150}, {2000, 50}}, {500, 0}, {2000, 255}, {{1000, 150}, {1500, 100}}},
      {{{100, 200}, {300, 250}}, {0, 0}, {320, 255}, {{0, 0}, {50, 100}, {310, 252}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.points.size());
    PreselectorCurve curve{};
    // A frequency of -1 marks a free slot. The zeroed curve alone would not do, since 0 kHz counts
    // as a point.
    for (CurvePoint& p : curve.points) p = CurvePoint{-1, 0};
    for (size_t i = 0; i < c.points.size(); i++) curve.points[i] = c.points[i];
    derive_curve_ends(curve);
    EXPECT_EQ(curve.low_end.khz, c.low.khz);
    EXPECT_EQ(curve.high_end.khz, c.high.khz);
    for (const auto& [khz, value] : c.values) EXPECT_EQ(preselector_value(curve, khz), value) << khz;
  }
}

// Fills the slots directly, without store_curve_point, so the caller must pass at most ten points
// in rising order. The ends are derived last because they depend on the points.
PreselectorCurve curve_of(const std::vector<CurvePoint>& points) {
  PreselectorCurve curve{};
  for (CurvePoint& p : curve.points) p = CurvePoint{-1, 0};
  for (size_t i = 0; i < points.size(); i++) curve.points[i] = points[i];
  derive_curve_ends(curve);
  return curve;
}

// Returns the used slots in their stored order and drops the free ones, so a comparison checks the
// order of the points but not which slots they occupy.
std::vector<CurvePoint> points_of(const PreselectorCurve& curve) {
  std::vector<CurvePoint> points;
  for (const CurvePoint& p : curve.points)
    if (p.khz >= 0) points.push_back(p);
  return points;
}

// A full curve, rising by 20 for every 100 kHz from (100, 20) to (1000, 200).
std::vector<CurvePoint> ten_points() {
  std::vector<CurvePoint> points;
  for (int32_t i = 1; i <= 10; i++) points.push_back({100 * i, 20 * i});
  return points;
}

TEST_F(ElektorTest, StoredPointsKeepTheCurveRising) {
  struct Case {
    const char* what;
    std::vector<CurvePoint> before;
    CurvePoint stored;
    std::vector<CurvePoint> after;
  };
  std::vector<CurvePoint> inserted = ten_points();
  // The new point goes in before 300 kHz, and the top point at 1000 kHz falls out to keep the
  // count at ten.
  inserted.insert(inserted.begin() + 2, CurvePoint{250, 50});
  inserted.pop_back();
  std::vector<CurvePoint> near = ten_points();
  // 520 kHz is only 20 kHz from the point at 500, which it replaces; 250 kHz, 50 kHz from both
  // neighbours, is inserted instead.
  near[4] = {520, 99};
  const Case cases[] = {
      {"into an empty curve", {}, {700, 80}, {{700, 80}}},
      {"after the points", {{100, 10}, {200, 30}}, {400, 60}, {{100, 10}, {200, 30}, {400, 60}}},
      {"before the points", {{300, 40}}, {100, 20}, {{100, 20}, {300, 40}}},
      {"near a point replaces it", ten_points(), {520, 99}, near},
      {"between points of a full curve", ten_points(), {250, 50}, inserted},
      {"a low value of a full curve clears below", ten_points(), {550, 10},
       {{550, 10}, {600, 120}, {700, 140}, {800, 160}, {900, 180}, {1000, 200}}},
      {"a high value of a full curve clears above", ten_points(), {450, 250},
       {{100, 20}, {200, 40}, {300, 60}, {400, 80}, {450, 250}}},
  };
  // In the two clearing rows the new value contradicts one side of the curve: 10 at 550 kHz lies
  // under the values 20 to 100 below it, and 250 at 450 kHz lies over the values 100 to 200 above
  // it. Those points go, so that values still rise with frequency.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PreselectorCurve curve = curve_of(c.before);
    store_curve_point(curve, c.stored.khz, c.stored.value);
    EXPECT_EQ(points_of(curve), c.after);
    EXPECT_EQ(curve.changed, 1);
  }
}

TEST_F(ElektorTest, APointStoredAfterClearingKeepsTheOrder) {
  PreselectorCurve curve = curve_of(ten_points());
  // This leaves six points in the ten slots, so the next one meets a curve with free slots.
  store_curve_point(curve, 550, 10);
  store_curve_point(curve, 2000, 230);
  const std::vector<CurvePoint> points = points_of(curve);
  EXPECT_EQ(points, (std::vector<CurvePoint>{
                        {550, 10}, {600, 120}, {700, 140}, {800, 160}, {900, 180}, {1000, 200}, {2000, 230}}));
  // The value between two points lies between theirs.
  EXPECT_EQ(preselector_value(curve, 650), 130);
  // Halfway between (1000, 200) and (2000, 230).
  EXPECT_EQ(preselector_value(curve, 1500), 215);
}

TEST_F(ElektorTest, PreselectorFileRoundTripsAndSkipsWhatItCannotUse) {
  // The file's section numbers are one higher than the input's: the first curve serves input 3 and
  // is written under In4. Empty curves still get their heading.
  preselector_curves[0] = curve_of({{1000, 50}, {2000, 150}});
  preselector_curves[3] = curve_of({{9000, 30}});
  ASSERT_TRUE(write_preselector_file());
  EXPECT_EQ(read_file(PRESELECTOR_FILE), "In4\n1000 50\n2000 150\nIn5\nIn6\nIn7\n9000 30\n");
  // Emptied first, so that whatever is found afterwards came from the file.
  for (PreselectorCurve& c : preselector_curves) c = curve_of({});
  read_preselector_file();
  EXPECT_EQ(points_of(preselector_curves[0]), (std::vector<CurvePoint>{{1000, 50}, {2000, 150}}));
  // The file holds only points, so this end has to be derived again on reading.
  EXPECT_EQ(preselector_curves[0].high_end.khz, 3050);
  EXPECT_TRUE(points_of(preselector_curves[1]).empty());
  EXPECT_EQ(points_of(preselector_curves[3]), (std::vector<CurvePoint>{{9000, 30}}));
  // Other digits are skipped, at most ten pairs are read, values are held
  // to 0..255 and the points put in rising order.
  std::string text = "In3\n5 5\nIn8\nIn5\n";
  // Twelve falling pairs: the ten read are 1200 down to 300 kHz, which leaves out 200 and 100, and
  // the 300 given for 1200 kHz is held to 255.
  for (int i = 12; i >= 1; i--) text += std::to_string(100 * i) + " " + std::to_string(i == 12 ? 300 : 10 * i) + "\n";
  // The value -3 is held to 0, and the x ends the section's pairs, so 800 9 is not stored.
  text += "In6 700 -3 x 800 9\n";
  write_file(PRESELECTOR_FILE, text);
  read_preselector_file();
  // This curve had two points from the earlier read and the new text has no In4, so reading must
  // clear all curves first.
  EXPECT_TRUE(points_of(preselector_curves[0]).empty());
  const std::vector<CurvePoint> five = points_of(preselector_curves[1]);
  ASSERT_EQ(five.size(), 10u);
  EXPECT_EQ(five.front(), (CurvePoint{300, 30}));
  EXPECT_EQ(five.back(), (CurvePoint{1200, 255}));
  EXPECT_EQ(points_of(preselector_curves[2]), (std::vector<CurvePoint>{{700, 0}}));
  testing::internal::CaptureStdout();
  std::remove(PRESELECTOR_FILE);
  read_preselector_file();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot find par_elektor_preselector\n");
  for (const PreselectorCurve& c : preselector_curves) EXPECT_TRUE(points_of(c).empty());
  // A directory of that name exists but yields no text, which gets a message of its own.
  std::filesystem::create_directory(PRESELECTOR_FILE);
  testing::internal::CaptureStdout();
  read_preselector_file();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot read par_elektor_preselector\n");
}

TEST_F(ElektorTest, FtdiFailuresLeaveTheBoardUnsetAndClosed) {
  struct Case {
    const char* failing;
    const char* message;
  };
  const Case cases[] = {
      {"init", "ftdi_init failed: -1 (out of memory)\n"},
      {"open", "ftdi_usb_open failed: -3 (device not found)\n"},
      {"mode", "ftdi_set_bitmode failed: -1 (device not found)\n"},
      {"baud", "ftdi_set_baudrate failed: -1 (device not found)\n"},
      {"read", "ftdi_read_pins failed: -1 (read pins failed)\n"},
      {"chunk", "ftdi_write_data_set_chunksize: -1 (ftdi context invalid)\n"},
      {"write", "ftdi_write failed: -1 (usb bulk write failed)\n"},
  };
  // The window file is written here because start_board asserts that the set-up succeeds, and it
  // must fail below.
  std::ofstream(std::string("par_ssb_hwd_egr")) << egr_file(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    setenv("FAKE_FTDI_FAIL", c.failing, 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(init_egr_window(), 1);
    // No preselector file exists in this test, so its message comes first; a single FTDI message
    // after it shows that the set-up stops at the first failing call.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), std::string("Cannot find par_elektor_preselector\n") + c.message);
    EXPECT_EQ(egr_par.window_active, 0);
    // A transaction is counted from its usb_open line, so a failure before that leaves nothing to
    // check here.
    for (const ElektorTransaction& t : transactions()) EXPECT_TRUE(t.closed);
  }
  unsetenv("FAKE_FTDI_FAIL");
  EXPECT_EQ(init_egr_window(), 0) << "the board opens again";
  setenv("FAKE_FTDI_DEVICES", "", 1);
  testing::internal::CaptureStdout();
  // The board was last set at 7.05 MHz; without a move of at least 1 kHz it would not be opened at
  // all and no failure would show.
  fg_par.center_freq = 10;
  EXPECT_EQ(set_elektor_frequency(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ftdi_usb_open failed: -3 (device not found)\n");
}

}  // namespace
