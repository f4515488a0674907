#include "drivers/library_loaders.h"

#include <cstdio>
#include <string>

#include "frame/fonts.h"
#include "frame/keyboard.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/events.h"
#include "platform/dynlib.h"

void show_library_load_error(const char* path, int entry_missing) {
  set_text_colour(7);
  mode_exit_code = -12;
  yield_thread();
  clear_screen();
  char text[400];
  snprintf(text, sizeof text, "Could not load library %s", path);
  write_text(5, 5, text);
  int32_t last = 7;
  const std::string why = platform::library_error();
  if (entry_missing) {
    write_text(5, 7, "Library not compatible with Tamrel. Maybe too old?");
  } else if (why.empty() || why.find("No such file or directory") != std::string::npos) {
    write_text(5, 7, "Module not found.");
  } else {
    // The loader's own words, on as many lines as they need.
    const size_t width = screen_last_col > 10 ? static_cast<size_t>(screen_last_col - 5) : 60;
    for (size_t at = 0; at < why.size(); at += width, last++) write_text(5, last, why.substr(at, width).c_str());
    last--;
  }
  write_text(9, last + 2, "Press any key");
  const int32_t key = tmv_inkey;
  refresh_wait_key();
  tmv_inkey = key;
  clear_screen();
}
