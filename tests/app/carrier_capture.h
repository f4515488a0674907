// An ALSA capture device of the test's own (a `file` PCM reading a raw
// recording) whose input is the fakes' two carriers as 16-bit I and Q: the
// sound card behind a sound-card radio in the whole program.
#pragma once

#include <alsa/asoundlib.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "drivers/fakes/two_carriers.h"
#include "program_under_x.h"

// Writes `seconds` of the carriers and the device `device` in `dir`; the
// environment that lets the program see it.
inline Environment two_carrier_capture(const std::string& dir, const std::string& device, int32_t rate,
                                       double strong_hz, double weak_hz, int32_t seconds, double weak_level = 0.01) {
  TwoCarriers carriers(rate);
  carriers.strong_hz = strong_hz;
  carriers.weak_hz = weak_hz;
  carriers.weak_level = weak_level;
  std::vector<int16_t> samples(2 * static_cast<size_t>(rate) * seconds);
  for (size_t n = 0; n < samples.size(); n += 2) {
    double i, q;
    carriers.next(i, q);
    samples[n] = static_cast<int16_t>(TwoCarriers::to_integer(i, 32768));
    samples[n + 1] = static_cast<int16_t>(TwoCarriers::to_integer(q, 32768));
  }
  const std::string recording = dir + device + ".raw";
  std::ofstream(recording, std::ios::binary)
      .write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 2));
  std::ofstream(dir + "asound.conf") << "pcm." << device << " {\n type file\n slave.pcm \"null\"\n file \"/dev/null\"\n"
                                     << " infile \"" << recording << "\"\n format \"raw\"\n"
                                     << " hint { show on description \"" << device << "\" }\n}\n";
  return {{"ALSA_CONFIG_PATH", std::string(snd_config_topdir()) + "/alsa.conf:" + dir + "asound.conf"}};
}
