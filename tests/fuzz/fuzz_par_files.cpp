// Arbitrary bytes as a settings file, a window parameter file of every
// kind, par_userint and a help file: the readers must neither crash nor
// read outside the data.
#include <cstdint>
#include <cstdio>
#include <filesystem>

#include "frame/par_files.h"
#include "frame/popups.h"
#include "frame/run_state.h"
#include "frame/ui_params.h"
#include "fuzz_support.h"

static const char* const fuzz_file = "par_fuzz";

// Works in a directory of its own, where every window file of the mode is
// a link to the one input file.
static bool prepare() {
  enter_scratch_dir("tamrel_fuzz_par_files");
  rx_mode = MODE_SSB;
  for (int32_t kind = 0; kind < WINPAR_COUNT; kind++) {
    std::filesystem::path link = window_par_file_name(kind);
    std::filesystem::create_symlink(fuzz_file, link);
  }
  return true;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool prepared = prepare();
  (void)prepared;
  if (!write_input_file(fuzz_file, data, size)) return 0;

  int32_t values[UI_FIELD_COUNT] = {};
  read_par_file(fuzz_file, UI_FIELD_COUNT, ui_keys, values);
  UiParams params{};
  read_userint_file(fuzz_file, params);
  for (int32_t kind = 0; kind < WINPAR_COUNT; kind++) read_window_pars(kind);
  int32_t entry = size > 0 ? data[0] : 1;
  help_entry_lines(fuzz_file, entry, HELP_FILE_VERSION);
  return 0;
}
