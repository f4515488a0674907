// The transmitter in the program itself through Portaudio on a JACK server
// of the test's own: the test's client jack_tone is both the microphone (a
// steady tone on its first port) and the TX output, which it records.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "frame/run_state.h"
#include "frame/ui_params.h"
#include "io/portaudio.h"
#include "io/sound_streams.h"
#include "jack_server.h"
#include "tx/tx_menu.h"
#include "tx_on_display.h"

namespace {

// High enough for the tone key at the client's level.
constexpr double KEYING_TONE_HZ = 2000;

// A device of Portaudio: its name and a direction it serves.
struct PaDeviceWanted {
  std::string name;
  int32_t direction;
};

// The Portaudio numbers of the devices, as a program with `environment`
// lists them; -1 for one not listed. The program's environment holds no
// ALSA configuration beside the machine's: this process lists the same
// devices before the JACK clients.
std::vector<int32_t> portaudio_devices(const Environment& environment, const std::vector<PaDeviceWanted>& wanted) {
  std::map<std::string, std::optional<std::string>> previous;
  for (const auto& [variable, value] : environment) {
    const char* old = getenv(variable.c_str());
    previous[variable] = old ? std::optional<std::string>(old) : std::nullopt;
    setenv(variable.c_str(), value.c_str(), 1);
  }
  std::vector<int32_t> devices(wanted.size(), -1);
  if (load_portaudio() == 0) {
    if (init_portaudio() == 1) {
      for (size_t w = 0; w < wanted.size(); w++)
        for (int32_t d = 0; d < 160 && devices[w] < 0; d++) {
          PaDeviceRange range;
          if (test_pa_device(d, wanted[w].direction, range) >= 0 && range.device_name == wanted[w].name)
            devices[w] = d;
        }
      terminate_portaudio();
    }
    unload_portaudio();
  }
  portaudio_started = 0;
  for (const auto& [variable, value] : previous)
    if (value)
      setenv(variable.c_str(), value->c_str(), 1);
    else
      unsetenv(variable.c_str());
  return devices;
}

// All sound through Portaudio: microphone and TX output on the client,
// the RX output on the server's own playback ports.
class TxOverPortaudio : public TxUnderX {
 protected:
  JackServer jack;

  void SetUp() override {
    TxUnderX::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    tx_recording = dir + "jack_tx.wav";
    jack.start(dir, RATE, KEYING_TONE_HZ, tx_recording);
    ASSERT_FALSE(HasFatalFailure());
    environment = jack.environment;
    const UiParams chosen = ui;
    ui.native_alsa = SND_PA_RXDA | SND_PA_TXAD | SND_PA_TXDA | (4 << SND_PA_LIBRARY_SHIFT);
    const std::vector<int32_t> devices =
        portaudio_devices(environment, {{"tamrel_tone", PA_TX_INPUT}, {"tamrel_tone", PA_TX_OUTPUT}, {"system", PA_RX_OUTPUT}});
    ASSERT_GE(devices[0], 0) << "the JACK client is not a Portaudio input";
    ASSERT_EQ(devices[1], devices[0]) << "the JACK client is not a Portaudio output";
    ASSERT_GE(devices[2], 0) << "the JACK server's playback is not a Portaudio output";
    const int32_t native_alsa = ui.native_alsa;
    ui = chosen;
    ui.native_alsa = native_alsa;
    ui.tx_ad_device_no = ui.tx_da_device_no = devices[0];
    ui.tx_da_channels = 1;
    ui.tx_ad_latency = ui.tx_da_latency = 2;
    ui.rx_da_device_no = devices[2];
    ui.rx_da_latency = 2;
    write_par_userint();
  }

  // The TX set-up screen names the devices the program opens.
  void expect_tx_devices_shown(const std::string& name) {
    keys("v");
    ASSERT_TRUE(shows("B=Hardware setup for Tx.")) << log();
    keys("b");
    ASSERT_TRUE(shows("Tamrel TX input to:")) << log();
    int32_t named = 0;
    for (const std::string& line : text_lines(shot("tx_setup")))
      if (line.find("SOUNDCARD device   = " + name) != std::string::npos) named++;
    EXPECT_EQ(named, 2) << "the program lists the client under another number";
    keys("x");
    ASSERT_TRUE(shows("B=Normal CW")) << log();
  }
};

// The client's steady tone keys the carrier once the TX graph is on: the
// output is silent before the click; from its rise the carrier holds
// without a silent gap, though the host takes many blocks at once; three
// seconds after the click the last second is the carrier at the file's
// "Carrier freq", at full scale.
TEST_F(TxOverPortaudio, ToneKeyedCwSendsACarrierToTheJackClient) {
  start_synthetic_program(MODE_CW);
  expect_tx_devices_shown("tamrel_tone");
  ASSERT_FALSE(HasFatalFailure());
  rx_mode = MODE_CW;
  set_tg_defaults();
  set_cwproc_defaults();
  cwproc.tone_key = 1;
  write_tx_proc_file(0);
  size_t frames_before = 0;
  const std::vector<int16_t> out = transmit_after_click("b", frames_before, 3);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_GT(out.size(), frames_before + 3 * RATE);
  const auto largest = [&](size_t from, size_t to) {
    int32_t top = 0;
    for (size_t f = from; f < to; f++) top = std::max(top, std::abs(int32_t{out[f]}));
    return top;
  };
  EXPECT_LT(largest(0, frames_before), 100);
  size_t rise = frames_before;
  while (rise < out.size() && std::abs(out[rise]) < 16000) rise++;
  size_t longest_silence = 0;
  for (size_t f = rise, run = 0; f < out.size(); f++) {
    run = out[f] == 0 ? run + 1 : 0;
    longest_silence = std::max(longest_silence, run);
  }
  EXPECT_LT(longest_silence, 8u) << "the carrier breaks off";
  const size_t from = out.size() - RATE;
  EXPECT_NEAR(largest(from, out.size()), 31784, 400);
  std::complex<double> at_carrier = 0;
  for (size_t f = from; f < out.size(); f++)
    at_carrier += double(out[f]) * std::polar(1.0, -2 * M_PI * cwproc.carrier_freq * static_cast<double>(f) / RATE);
  EXPECT_NEAR(std::abs(at_carrier) / RATE, 31784 / 2.0, 400);
}

}  // namespace
