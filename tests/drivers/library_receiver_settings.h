// The settings files of the library receivers as their set-ups write them,
// for the devices of the fake libraries.
#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "drivers/library_receivers.h"

// Writes the par_ files of five receivers directly, so that a test can start a receiver without
// answering its set-up screen first. Each writer turns a few chosen values into an ordered list of
// keys, adds the serial number of a fake unit, and hands the list to write_settings, which splits
// it into the parallel name and value arrays that write_int_par_file takes. The files go to the
// current directory, so the test must have changed to its own before. A failed write is a fatal
// assertion, but it returns only from write_settings: the caller runs on.
inline void write_settings(const char* name, const std::vector<std::pair<const char*, int32_t>>& keys) {
  std::vector<const char*> names;
  std::vector<int32_t> values;
  for (const auto& [k, v] : keys) {
    names.push_back(k);
    values.push_back(v);
  }
  ASSERT_TRUE(write_int_par_file(name, names.data(), values.data(), static_cast<int32_t>(names.size())));
}

// The fakes' units: serial words of unit k.
constexpr int32_t airspy_serial_high(int32_t k) { return static_cast<int32_t>(0xA0000001u + k); }
// The unit is added to the unsigned constant before the cast. The high word of unit 0, 0xA0000001,
// thus becomes -1610612735 in the file and that of unit 1 -1610612734.
constexpr int32_t airspy_serial_low(int32_t k) { return static_cast<int32_t>(0x12345601u + k); }
constexpr int32_t airspyhf_serial_high(int32_t k) { return static_cast<int32_t>(0xB0000001u + k); }
constexpr int32_t airspyhf_serial_low(int32_t k) { return static_cast<int32_t>(0x22345601u + k); }

// The defaults describe one receiver, unit 0, with the options at zero.
struct AirspySettings {
  int32_t ratenum = 0;
  int32_t first = 0, second = -1;  // units; -1 none
  int32_t adjust = 0, gain_mode = 0, bandwidth = 0, bias = 0, real = 0;
  // The same number that the set-up is expected to write; as a field it lets a test write a file
  // with a different one.
  int32_t check = 40324;
};
inline void write_airspy_settings(const AirspySettings& a) {
  // Unit 0 is a valid second unit, so the test is for >= 0. With first = 1 and second = 0 the file
  // gets both serial numbers and Channels 2; with second = -1 the second serial number is two
  // zeros and Channels is 1.
  const bool two = a.second >= 0;
  write_settings("par_airspy", {{"Ratenum", a.ratenum},
                                {"Serno1:1", airspy_serial_high(a.first)},
                                {"Serno1:2", airspy_serial_low(a.first)},
                                {"Serno2:1", two ? airspy_serial_high(a.second) : 0},
                                {"Serno2:2", two ? airspy_serial_low(a.second) : 0},
                                {"Freq adjust", a.adjust},
                                {"Gain Mode", a.gain_mode},
                                {"Bandwidth No", a.bandwidth},
                                {"Bias T", a.bias},
                                {"Channels", two ? 2 : 1},
                                {"Real mode", a.real},
                                {"Check", a.check}});
}

// Has no unit to choose: the writer takes the serial number of unit 0.
struct AirspyhfSettings {
  int32_t ratenum = 0;
  int32_t adjust = 0, dsp = 1, agc = 0, threshold = 1, lna = 1;
  int32_t check = 40414;
};
// The attenuator and the four keys set to -1 are the same in each file; a test that needs other
// values there must add a field.
inline void write_airspyhf_settings(const AirspyhfSettings& a) {
  write_settings("par_airspyhf", {{"Ratenum", a.ratenum},
                                  {"Serno1", airspyhf_serial_high(0)},
                                  {"Serno2", airspyhf_serial_low(0)},
                                  {"Freq adjust", a.adjust},
                                  {"DSP", a.dsp},
                                  {"HF AGC", a.agc},
                                  {"HF Threshold", a.threshold},
                                  {"HF ATT", 0},
                                  {"HF LNA", a.lna},
                                  {"Buffers to skip", -1},
                                  {"FFT integration", -1},
                                  {"FFT overlap", -1},
                                  {"Correlation integration", -1},
                                  {"Check", a.check}});
}

// The defaults go by position, so a call that sets `check` must also spell out the gain mode, the
// adjustment and the direct sampling.
inline void write_rtl2832_settings(int32_t rate, int32_t gain_mode = 1, int32_t adjust = 0, int32_t direct = 0,
                                   int32_t check = 349) {
  // The array size, the count passed to serial_to_words and the number of Serno keys have to stay
  // equal.
  int32_t serial[3];
  serial_to_words("FAKE0001", serial, 3);
  write_settings("par_rtl2832", {{"Sampling speed", rate},
                                 {"Serno1", serial[0]},
                                 {"Serno2", serial[1]},
                                 {"Serno3", serial[2]},
                                 {"Gain mode", gain_mode},
                                 {"Freq adjust", adjust},
                                 {"Direct sampling", direct},
                                 {"Bandwidth", 1000000},
                                 {"Check", check}});
}

// The rate is the one before resampling: in the set-up test 800000 with factor 1 gives a receive
// speed of 400000, with factor 0 it stays 800000.
struct BladerfSettings {
  int32_t rate = 800000, factor = 0, adjust = 0, sampling = 1, bandwidth = 1500000, gain_mode = 0, expansion = 0;
  int32_t check = 30350;
};
inline void write_bladerf_settings(const BladerfSettings& b) {
  // This serial number is longer and takes eight words and eight keys, where the RTL2832 and
  // Mirics ones take three.
  int32_t serial[8];
  serial_to_words("FAKEBLADE00000000000000000000001", serial, 8);
  write_settings("par_bladerf", {{"Rx sampling speed", b.rate},
                                 {"Rx resampling factor", b.factor},
                                 {"Serno1", serial[0]},
                                 {"Serno2", serial[1]},
                                 {"Serno3", serial[2]},
                                 {"Serno4", serial[3]},
                                 {"Serno5", serial[4]},
                                 {"Serno6", serial[5]},
                                 {"Serno7", serial[6]},
                                 {"Serno8", serial[7]},
                                 {"Freq adjust", b.adjust},
                                 {"Sampling", b.sampling},
                                 {"Bandwidth", b.bandwidth},
                                 {"Gain mode", b.gain_mode},
                                 {"Use expansion", b.expansion},
                                 {"Check", b.check}});
}

// The sample format defaults to 2, unlike the 1 that the set-up test's answers give.
struct MiricsSettings {
  int32_t rate = 1500000, adjust = 0, format = 2, if_freq = 0, flavour = 0;
  int32_t check = 20350;
};
// The IF bandwidth and the USB transfer mode are fixed, and equal to those the set-up test
// expects.
inline void write_mirics_settings(const MiricsSettings& m) {
  int32_t serial[3];
  serial_to_words("FAKE0001", serial, 3);
  write_settings("par_mirics", {{"Sampling speed", m.rate},
                                {"Serno1", serial[0]},
                                {"Serno2", serial[1]},
                                {"Serno3", serial[2]},
                                {"Freq adjust", m.adjust},
                                {"Sampl format", m.format},
                                {"IF freq", m.if_freq},
                                {"IF bandwidth", 1536000},
                                {"USB transfer", 1},
                                {"HW flavour", m.flavour},
                                {"Check", m.check}});
}
