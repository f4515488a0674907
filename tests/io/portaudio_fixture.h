// Portaudio for the tests: the library chosen by number (the tests' own
// fake in one of its builds, or Debian's), the streams' shared set-up, and
// Portaudio ended and unloaded again after each test.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <portaudio.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "frame/genparm.h"
#include "frame/threads.h"
#include "frame/ui_params.h"
#include "io/portaudio.h"
#include "io/rx_output.h"
#include "io/sound_streams.h"
#include "narrowband/baseband_buffers.h"
#include "support.h"

// The folder of a build of the fake library: "full", "old" or "broken".
inline std::string fake_portaudio_dir(const char* variant) {
  return std::string(TAMREL_BINARY_DIR) + "/fake_portaudio/" + variant + "/";
}

// An entry of the fake's own, for what the program cannot tell.
template <typename F>
F fake_portaudio_entry(const char* name) {
  void* library = dlopen((fake_portaudio_dir("full") + "patmv-04.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  auto entry = reinterpret_cast<F>(dlsym(library, name));
  dlclose(library);
  return entry;
}
// The last block (at most `bytes`) an output callback of the fake wrote.
inline std::vector<char> fake_portaudio_output(int32_t bytes) {
  std::vector<char> block(bytes, 1);
  block.resize(fake_portaudio_entry<int (*)(char*, int)>("fake_pa_last_output")(block.data(), bytes));
  return block;
}

// Debian's Portaudio (with the JACK client library it brings) keeps a
// little of what it allocates at its start until the process ends; it is
// kept loaded, so that the leak check finds those allocations in it.
inline void keep_debian_portaudio_loaded() {
  static void* library = dlopen("libportaudio.so.2", RTLD_NOW);
  (void)library;
}

// The first device of Debian's Portaudio whose name, or whose host API's
// name, is `name`; -1 when there is none. Asked of the loaded library
// itself: the program's own test of a device takes its time.
inline int32_t debian_pa_device(const std::string& name) {
  void* library = dlopen("libportaudio.so.2", RTLD_NOW | RTLD_NOLOAD);
  auto count = reinterpret_cast<decltype(&Pa_GetDeviceCount)>(dlsym(library, "Pa_GetDeviceCount"));
  auto info = reinterpret_cast<decltype(&Pa_GetDeviceInfo)>(dlsym(library, "Pa_GetDeviceInfo"));
  auto host = reinterpret_cast<decltype(&Pa_GetHostApiInfo)>(dlsym(library, "Pa_GetHostApiInfo"));
  int32_t found = -1;
  for (int32_t d = 0; d < count() && found < 0; d++)
    if (name == info(d)->name || name == host(info(d)->hostApi)->name) found = d;
  dlclose(library);
  return found;
}

// Library number 1 to 5 (0 for none) for the streams in `stream_bits`.
inline void choose_portaudio(int32_t number, int32_t stream_bits) {
  ui.native_alsa = stream_bits | (number << SND_PA_LIBRARY_SHIFT);
}

// A stream's blocks: `block_frames` frames of `framesize` bytes at `rate`.
inline void set_stream_blocks(int32_t stream, int32_t framesize, int32_t block_frames, int32_t rate) {
  SndStream& s = snd[stream];
  s.framesize = framesize;
  s.block_frames = block_frames;
  s.block_bytes = framesize * block_frames;
  s.interrupt_rate = static_cast<float>(rate) / block_frames;
}

class PortaudioTest : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("FAKE_PA_MODE");
    if (portaudio_started) {
      ui.native_alsa = 0;
      init_portaudio();
    }
    portaudio_started = 0;
    unload_portaudio();
    ui = UiParams{};
    snd_open_flag(RXDA) = 0;
    rxda_device_state = -1;
    rxda_buffer = nullptr;
  }
  // The fake library, started, with `fault` as its mode.
  void start_fake(const char* variant, const char* fault, int32_t stream_bits) {
    setenv("TAMREL_DLL_DIR", fake_portaudio_dir(variant).c_str(), 1);
    setenv("FAKE_PA_MODE", fault, 1);
    choose_portaudio(1, stream_bits);
    ASSERT_EQ(init_portaudio(), 1);
    ASSERT_EQ(portaudio_started, 1);
  }
  // An RX output of stereo blocks of `block_frames` at `rate` (samples of
  // `bytes`), draining a ring of `blocks` blocks of which `queued` are
  // queued, each 16-bit block filled with its number + 1.
  void make_rx_output(int32_t rate, int32_t block_frames, int32_t blocks, int32_t queued, int32_t bytes = 2) {
    rx_output_bytes = bytes;
    rx_output_channels = 2;
    genparm[GENPARM_OUTPUT_SPEED] = rate;
    set_stream_blocks(RXDA, 2 * bytes, block_frames, rate);
    const SndStream& s = snd[RXDA];
    ring.assign(static_cast<size_t>(blocks) * s.block_bytes, 0);
    for (int32_t b = 0; b < blocks; b++)
      for (int32_t i = 0; i < s.block_bytes / 2; i++)
        reinterpret_cast<int16_t*>(ring.data())[b * s.block_bytes / 2 + i] = static_cast<int16_t>(b + 1);
    rxda_buffer = ring.data();
    rxda_buffer_size = static_cast<int32_t>(ring.size());
    rxda_mask = rxda_buffer_size - 1;
    rxda_read_pos = 0;
    rxda_write_pos = queued * s.block_bytes;
    baseb_size = 4096;
    rxda_min_fill = baseb_size;
  }
  std::vector<uint8_t> ring;
};
