#include "frame/startup.h"

#include <algorithm>

#include "drivers/extio_host.h"
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/screen.h"

int32_t no_of_processors = 1;
int32_t dll_version = -1;
int32_t mmx_present;
int32_t simd_present;
int32_t inpout_loaded;
int16_t (*Inp32)(int16_t port_address);
void (*Out32)(int16_t port_address, int16_t data);
int32_t (*IsInpOutDriverOpen)();
int32_t desktop_width;
int32_t desktop_height;

std::atomic<int32_t> wmu_handshake{0};
std::atomic<int32_t> main_loop_end{0};
std::atomic<int32_t> esc_confirm_pending{0};

ExtioMainThreadRoutines extio_main_thread = {load_extio_library, unload_extio_library, start_extio,
                                             stop_extio};

WindowSize compute_window_size(int32_t width_factor, int32_t height_factor, int32_t dw, int32_t dh,
                               int32_t fw, int32_t fh) {
  int64_t w, h;
  if (width_factor > 0) {
    w = int64_t{width_factor} * dw / 100;
    h = int64_t{height_factor} * dh / 100;
  } else {
    w = std::min<int64_t>(-int64_t{width_factor}, dw);
    h = std::min<int64_t>(-int64_t{height_factor}, dh);
  }
  // The whole window, frame included, stays on the desktop.
  if (w + fw > dw) w = dw - fw;
  if (h + fh > dh) h = dh - fh;
  w -= w % 4;
  WindowSize size;
  size.screen_width = static_cast<int32_t>(w);
  size.screen_height = static_cast<int32_t>(h);
  size.window_width = size.screen_width + fw;
  size.window_height = size.screen_height + fh;
  return size;
}

bool handle_wmu_code(int32_t code) {
  switch (code) {
    case WMU_EXIT:
      return true;
    case WMU_EXTIO_LOAD:
      extio_load_result = extio_main_thread.load();
      break;
    case WMU_EXTIO_UNLOAD:
      // After an error stop has begun the shutdown unloads.
      if (!kill_all_flag) extio_main_thread.unload();
      break;
    case WMU_EXTIO_START:
      extio_main_thread.start();
      yield_thread();
      if (kill_all_flag) {
        // Let the error that stopped the start stay readable.
        refresh_screen();
        sleep_us(4000000);
      }
      break;
    case WMU_EXTIO_STOP:
      extio_main_thread.stop();
      break;
    default:
      break;
  }
  wmu_handshake = WMU_DONE;
  return false;
}
