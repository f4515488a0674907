#include "drivers/zembra.h"

#include <cstdio>

#include "drivers/library_loaders.h"
#include "frame/fatal.h"
#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/par_files.h"
#include "frame/screen.h"
#include "platform/console.h"
#include "wideband/fft1_transform.h"

int32_t zembra_loaded;
zembra_context* zembra_ctx;
int32_t zembra_first_call;
int32_t zembra_power_down;

namespace {

const char* const par_keys[1] = {"Power down on exit"};

struct ZembraEntries {
  decltype(&::zembra_new) zembra_new;
  decltype(&::zembra_set_frequency) zembra_set_frequency;
  decltype(&::zembra_open_device) zembra_open_device;
  decltype(&::zembra_free) zembra_free;
} zembra;

#define ROW(name) {#name, &zembra.name}
const LibraryEntry zembra_rows[] = {ROW(zembra_new), ROW(zembra_set_frequency), ROW(zembra_open_device),
                                    ROW(zembra_free)};
#undef ROW
RunTimeLibrary zembra_library = {"zembra.dll", zembra_rows, 4, nullptr, 0, nullptr, 0};

// The open device goes back to the library that made it.
void free_zembra_context() {
  if (zembra_ctx) zembra.zembra_free(zembra_ctx);
  zembra_ctx = nullptr;
}

}  // namespace

void load_zembra_library() {
  if (zembra_loaded) return;
  zembra_loaded = load_run_time_library(zembra_library, true) ? 1 : 0;
}

void unload_zembra_library() {
  if (!zembra_loaded) return;
  // A context left open would hold the FTDI device with the library gone.
  free_zembra_context();
  unload_run_time_library(zembra_library);
  zembra_loaded = 0;
}

void write_par_zembra() {
  FILE* file = fopen("par_zembra", "w");
  if (!file) return;
  fprintf(file, "%s [%d]\n", par_keys[0], zembra_power_down);
  write_par_trailer(file);
}

void read_par_zembra() {
  if (read_par_file("par_zembra", 1, par_keys, &zembra_power_down) == 0) return;
  zembra_power_down = 0;
  write_par_zembra();
}

int open_zembra() {
  // Every redraw of the set-up screen opens the device again: the one
  // still open is closed first.
  free_zembra_context();
  zembra_context* ctx = zembra.zembra_new();
  read_par_zembra();
  if (!ctx) return -1;
  const int result = zembra.zembra_open_device(ctx, 0, 0, nullptr);
  if (result < 0) {
    zembra.zembra_free(ctx);
    ctx = nullptr;
  }
  zembra_ctx = ctx;
  zembra_first_call = 1;
  return result;
}

void init_zembra() {
  load_zembra_library();
  if (!zembra_loaded) return;
  for (;;) {
    clear_screen();
    set_text_colour(14);
    write_text(2, 1, "CURRENT SETUP FOR 'ZEMBRA USB DEVICE' ");
    read_par_zembra();
    if (open_zembra() < 0) {
      set_text_colour(12);
      write_text(58, 4, "Could not open device, probably not connected");
    } else {
      set_text_colour(10);
      write_textf(38, 4, "Zembra Model: %d", zembra_ctx->model);
    }
    set_text_colour(7);
    write_text(2, 6, "Zembra power down on exit = ");
    set_text_colour(10);
    write_textf(38, 6, "%i", zembra_power_down);
    set_text_colour(7);
    write_text(2, 12, "A = Enable automatic power-down.");
    write_text(2, 13, "B = Disable automatic power-down.");
    write_text(2, 15, "X = Exit.");
    for (;;) {
      const int32_t key = get_command_key();
      if (kill_all_flag) return;
      if (key == 'X') return unload_zembra_library();
      if (key == 'A' || key == 'B') {
        zembra_power_down = key == 'A' ? 1 : 0;
        write_par_zembra();
        break;
      }
    }
  }
}

void set_zembra_frequency() {
  fft1_direction = 1;
  fg_par.direction = 1;
  fg_par.fq_inc = 0.05;
  if (!zembra_loaded) return;
  if (!zembra_ctx) {
    if (open_zembra() != 0) platform::console_print("zembra.c: Could not find Zembra device\n");
    // A device found now is tuned at once: a receive mode's first setting
    // would otherwise leave the kit off the frequency the graphs show.
    if (!zembra_ctx) return;
  }
  const double hz = fg_par.center_freq * 1e6;
  if (hz < zembra_ctx->freq_min) fg_par.center_freq = zembra_ctx->freq_min * 1e-6;
  if (hz > zembra_ctx->freq_max) fg_par.center_freq = zembra_ctx->freq_max * 1e-6;
  // Rounded: a limit turned into MHz and back must not truncate to 1 Hz
  // outside the range.
  const int freq = static_cast<int>(fg_par.center_freq * 1e6 + 0.5);
  const int rc = zembra.zembra_set_frequency(zembra_ctx, freq, zembra_first_call);
  if (rc < 0) platform::console_print("zembra.c: Error when setting frequency %d, returncode=%i\n", freq, rc);
  zembra_first_call = 0;
  if (rc < 0) platform::console_print("zembra.c: Could not set frequency\n");
}
