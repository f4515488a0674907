// Simulated receivers behind the receiver library's shell: each test starts
// from an empty list and adds the units it needs.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ddcapi/device.h"
#include "vt84rx_sim.h"

inline const std::string sim_library = std::string(TAMREL_TEST_LIB_DIR) + "/libvt84rx-sim.so";

// Set before the library's first use of its driver.
inline void use_simulated_receivers() {
  setenv("TAMREL_VT84RX_DRIVER", sim_library.c_str(), 1);
  unsetenv("TAMREL_VT84RX_SIM");
}

inline std::string transcript(int unit) {
  std::string text(vt84rx_sim_transcript(unit, nullptr, 0), '\0');
  vt84rx_sim_transcript(unit, text.data(), text.size() + 1);
  return text;
}

inline std::vector<uint8_t> register_of(int unit, uint32_t code) {
  std::vector<uint8_t> value(vt84rx_sim_register(unit, code, nullptr, 0));
  vt84rx_sim_register(unit, code, value.data(), static_cast<uint32_t>(value.size()));
  return value;
}

// The first line of the last image the unit received.
inline std::string uploaded_image(int unit) {
  std::string image(vt84rx_sim_upload(unit, nullptr, 0), '\0');
  vt84rx_sim_upload(unit, image.data(), static_cast<uint32_t>(image.size()));
  return image.substr(0, image.find('\n'));
}

inline std::string unit_path(int unit) { return "vt84rx-sim:" + std::to_string(unit); }

// The settings every open sends, after the unit told what it is.
inline const char open_transcript[] =
    "GET_DEVICE_INFO\n"
    "SET_INVERTED 0\n"
    "SET_ATTENUATOR 0\n"
    "READ_EEPROM 0 8192\n"
    "SET_DDC1_FREQUENCY 10000000\n"
    "SET_DITHERING 1 0\n"
    "SET_PRESELECTOR 16383 16383\n"
    "SET_ADC_NOISE_BLANKER 0\n"
    "SET_ADC_NOISE_BLANKER_THRESHOLD 16384\n";

class ReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    use_simulated_receivers();
    vt84rx_sim_reset();
    message_box_answer = [this](const char* text, const char* caption) {
      questions.push_back(std::string(caption) + ": " + text);
      return answer_yes;
    };
  }
  void TearDown() override {
    for (TDevice* device : devices) device->Release();
    message_box_answer = nullptr;
  }

  int add(const std::string& line) {
    int unit = vt84rx_sim_add(line.c_str());
    EXPECT_GE(unit, 0) << line;
    return unit;
  }
  // A closed device that the test releases at its end.
  TDevice& device() {
    devices.push_back(new TDevice);
    return *devices.back();
  }
  TDevice& opened(int unit) {
    TDevice& d = device();
    EXPECT_TRUE(d.Open(unit_path(unit).c_str())) << last_error();
    vt84rx_sim_clear_transcript(unit);
    return d;
  }

  std::vector<TDevice*> devices;
  std::vector<std::string> questions;
  bool answer_yes = false;
};
