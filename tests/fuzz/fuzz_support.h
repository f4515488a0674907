// What the fuzz targets share: a scratch directory of their own, the input
// written as a file there, a limit on what a reader may allocate, and the
// keys for the readers that ask the user.
#pragma once

#include <sanitizer/allocator_interface.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <unistd.h>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/screen.h"
#include "frame/ui_params.h"

// Makes an empty directory under the system's temporary one, of this
// process alone, the working directory and the data directory, so that
// every file a target writes lands there; it goes when the run ends without
// a fault. Fatal errors only return.
inline std::filesystem::path fuzz_scratch_dir;

inline void enter_scratch_dir(const char* name) {
  fuzz_scratch_dir = std::filesystem::temp_directory_path() / (std::string(name) + "_" + std::to_string(getpid()));
  std::filesystem::remove_all(fuzz_scratch_dir);
  std::filesystem::create_directories(fuzz_scratch_dir);
  std::filesystem::current_path(fuzz_scratch_dir);
  setenv("TAMREL_DATA_DIR", fuzz_scratch_dir.c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::current_path(fuzz_scratch_dir.parent_path(), ignored);
    std::filesystem::remove_all(fuzz_scratch_dir, ignored);
  });
  tmverr_hook = [](int32_t) {};
}

inline bool write_input_file(const char* name, const uint8_t* data, size_t size) {
  std::FILE* file = std::fopen(name, "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(data, 1, size, file) == size;
  return std::fclose(file) == 0 && ok;
}

// The input of `ui` from three bits of a choice byte: bit 0 two RF
// channels, bit 1 I/Q, bit 2 32-bit samples; at 96 kHz.
inline void set_fuzz_input(uint8_t choice) {
  const int32_t rf = (choice & 1) ? 2 : 1;
  const bool iq = choice & 2;
  ui = UiParams{};
  ui.rx_rf_channels = rf;
  ui.rx_ad_channels = iq ? 2 * rf : rf;
  ui.rx_input_mode = (iq ? IQ_DATA : 0) | ((choice & 4) ? DWORD_INPUT : 0) | (rf == 2 ? TWO_CHANNELS : 0);
  ui.rx_ad_speed = 96000;
}

// Allocations larger than the limit stop the run while it is watched: a
// reader must not ask for more memory than the bytes it read can justify.
inline size_t fuzz_allocation_limit;
inline bool fuzz_allocations_watched;

inline void watch_allocations() {
  __sanitizer_install_malloc_and_free_hooks(
      [](const volatile void*, size_t size) {
        if (fuzz_allocations_watched && size > fuzz_allocation_limit) __builtin_trap();
      },
      nullptr);
}

// A frame buffer with a font for the screens, and sleeps of a millisecond:
// every key is taken after a pause.
inline void make_fuzz_screen() {
  create_frame_buffer(800, 600);
  select_font(2);
  set_text_colour(7);
  sleep_divisor = 1000;
}

// Runs a routine that reads keys: `typed` is waiting in the ring (put there
// without the pause that follows a key pressed), and once
// it is used up every further wait gets Enter, so that no question is left
// without an answer. Keys the routine leaves are dropped afterwards.
template <typename Routine>
void run_with_keys(const std::string& typed, Routine routine) {
  reset_keyboard();
  for (char c : typed) {
    int32_t wr = key_ring_wr;
    key_ring[wr] = static_cast<unsigned char>(c);
    key_ring_wr = (wr + 1) & (KEY_RING_SIZE - 1);
  }
  std::atomic<bool> done{false};
  std::thread presser([&] {
    while (!done) {
      if (key_ring_wr == key_ring_rd) store_key(10);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  routine();
  done = true;
  presser.join();
  reset_keyboard();
}
