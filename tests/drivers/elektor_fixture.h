// The Elektor board on the tests' libftdi, which keeps the board's output
// lines between transactions and logs each transaction from "usb_open" to
// "close"; a frame buffer for its window, and the two-wire bus read back
// from the bytes written.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/elektor.h"
#include "drivers/library_loaders.h"
#include "drivers/two_wire_bus.h"
#include "drivers/fake_log_reading.h"
#include "drivers/test_library_dir.h"
#include "graphs/graph_fixture.h"
#include "platform/dynlib.h"

// What one transaction did: the lines read when it opened, the bytes it
// wrote, whether it got to its close.
struct ElektorTransaction {
  std::vector<std::string> calls;
  std::vector<uint8_t> bytes;
  bool closed = false;
};

class ElektorTest : public GraphTest {
 protected:
  void SetUp() override {
    GraphTest::SetUp();
    libraries_.add_fake("libftdi");
    log_ = dir_ + "/ftdi.log";
    setenv("FAKE_FTDI_LOG", log_.c_str(), 1);
    setenv("FAKE_FTDI_DEVICES", "E1", 1);
    unsetenv("FAKE_FTDI_FAIL");
    unsetenv("FAKE_FTDI_PINS");
    ASSERT_EQ(load_libftdi(), 0);
    set_lines(0);
    egr_par = EgrParRecord{};
    elektor = ElektorState{};
    for (PreselectorCurve& c : preselector_curves) {
      for (CurvePoint& p : c.points) p = CurvePoint{-1, 0};
      c.low_end = c.high_end = CurvePoint{-1, 0};
      c.changed = 0;
    }
    selected_freq_khz = 0;
    fg_par.center_freq = 7.05;
    fg_par.gain = 0;
  }
  void TearDown() override {
    egr_par.window_active = 0;
    egr_window.list_index = -1;
    unload_run_time_library(libftdi_library);
    for (const char* name : {"FAKE_FTDI_LOG", "FAKE_FTDI_DEVICES", "FAKE_FTDI_FAIL", "FAKE_FTDI_PINS"}) unsetenv(name);
    GraphTest::TearDown();
  }
  // The board's output lines before the next transaction.
  static void set_lines(uint8_t lines) {
    auto set = reinterpret_cast<void (*)(unsigned char)>(
        platform::library_symbol(libftdi_library.handle, "fake_ftdi_set_lines"));
    ASSERT_NE(set, nullptr);
    set(lines);
  }
  // The transactions logged since the last look.
  std::vector<ElektorTransaction> transactions() {
    std::ifstream log(log_);
    std::vector<ElektorTransaction> all;
    for (std::string line; std::getline(log, line);) {
      if (line.rfind("usb_open", 0) == 0) all.emplace_back();
      if (all.empty()) continue;
      all.back().calls.push_back(line);
      if (line == "close") all.back().closed = true;
      const std::vector<uint8_t> bytes = written_bytes(line);
      all.back().bytes.insert(all.back().bytes.end(), bytes.begin(), bytes.end());
    }
    log.close();
    std::remove(log_.c_str());
    return all;
  }
  // The board set up as at mode start, the log emptied.
  void start_board(int32_t mux = 1) {
    std::ofstream(hardware_window_file_name(egr_window)) << egr_file(mux);
    ASSERT_EQ(init_egr_window(), 0);
    transactions();
  }
  // A window file with the defaults but `mux`.
  static std::string egr_file(int32_t mux) {
    std::string text;
    const int32_t values[EGR_KEY_COUNT] = {80, 400, mux, 127, 127, 127, 127, 127, 127, 20, 20, 20, 20, 20, 20, 0};
    for (int32_t i = 0; i < EGR_KEY_COUNT; i++) {
      char line[64];
      std::snprintf(line, sizeof line, "%-21s [%d]\n", egr_par_keys[i], values[i]);
      text += line;
    }
    return text;
  }
  // One test's directory of libraries: the tests run side by side.
  TestLibraryDir libraries_{running_test_name() + "Libs"};
  std::string log_;
};
