// What the program played into a WAV file of an ALSA `file` device, read
// back and looked at for its strongest tone.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// The samples of a mono 16-bit WAV file from byte `from` of the file on to
// byte `to`, and its format.
struct Sound {
  std::vector<double> samples;
  int32_t rate = 0;
  int32_t channels = 0;
  int32_t bits = 0;
};

inline Sound read_wav(const std::string& path, size_t from, size_t to) {
  std::ifstream file(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(file)), {});
  Sound sound;
  auto u32 = [&bytes](size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  auto u16 = [&bytes](size_t at) {
    uint16_t v = 0;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
  };
  size_t data = 0;
  for (size_t at = 12; at + 8 <= bytes.size() && data == 0; at += 8 + u32(at + 4)) {
    if (bytes.compare(at, 4, "fmt ") == 0 && at + 24 <= bytes.size()) {
      sound.channels = u16(at + 10);
      sound.rate = static_cast<int32_t>(u32(at + 12));
      sound.bits = u16(at + 22);
    }
    if (bytes.compare(at, 4, "data") == 0) data = at + 8;
  }
  if (data == 0 || sound.channels != 1 || sound.bits != 16) return sound;
  from = std::max(from, data);
  from += (from - data) % 2;
  for (size_t at = from; at + 2 <= std::min(to, bytes.size()); at += 2)
    sound.samples.push_back(static_cast<int16_t>(u16(at)));
  return sound;
}

// Power at f Hz, summed over stretches of 0.1 s.
inline double power_at(const Sound& s, double f) {
  double total = 0;
  const size_t n = static_cast<size_t>(s.rate / 10);
  for (size_t first = 0; first + n <= s.samples.size(); first += n) {
    double c = 0, q = 0;
    for (size_t i = first; i < first + n; i++) {
      c += s.samples[i] * std::cos(2 * M_PI * f * i / s.rate);
      q += s.samples[i] * std::sin(2 * M_PI * f * i / s.rate);
    }
    total += c * c + q * q;
  }
  return total;
}

inline size_t file_size(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<size_t>(size);
}

// The strongest tone from 100 Hz to 3 kHz in steps of 5 Hz, and its power
// against the mean of the rest, 100 Hz and more away.
struct Tone {
  double hz = 0;
  double above_rest = 0;
};
inline Tone strongest_tone(const Sound& sound) {
  std::vector<double> power;
  for (double f = 100; f <= 3000; f += 5) power.push_back(power_at(sound, f));
  const size_t tone = std::max_element(power.begin(), power.end()) - power.begin();
  double rest = 0;
  int32_t others = 0;
  for (size_t i = 0; i < power.size(); i++)
    if (i + 20 < tone || i > tone + 20) rest += power[i], others++;
  return {100 + 5.0 * tone, rest > 0 ? power[tone] * others / rest : 0};
}

// The sound card played the picked signal: mono 16-bit, more than a second
// of it, its strongest tone at the BFO frequency and well above the rest.
inline ::testing::AssertionResult plays_tone_at(const Sound& sound, double bfo_hz) {
  if (sound.channels != 1 || sound.bits != 16)
    return ::testing::AssertionFailure() << sound.channels << " channels of " << sound.bits << " bits";
  if (sound.samples.size() <= static_cast<size_t>(sound.rate))
    return ::testing::AssertionFailure() << "only " << sound.samples.size() << " samples";
  const Tone tone = strongest_tone(sound);
  if (std::abs(tone.hz - bfo_hz) > 30 || tone.above_rest <= 100)
    return ::testing::AssertionFailure() << "the strongest tone is at " << tone.hz << " Hz, " << tone.above_rest
                                         << " times the rest 100 Hz and more away; the BFO is at " << bfo_hz << " Hz";
  return ::testing::AssertionSuccess();
}
