// Arbitrary bytes as one of the EME files: a station list given to its
// reader, own_info read at start-up or again, or tamrel_dxdata loaded as
// the EME window loads it. No reader may crash, read outside its text or
// leave more stations than it accepts.
//
// The first byte chooses the file: 0 allcalls.dta, 1 eme.dta, 2 dir.skd,
// 3 CALL3.TXT, 4 own_info at start-up, 5 own_info again, 6 tamrel_dxdata
// (the rest of the byte modulo 7).
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "graphs/eme_database.h"
#include "fuzz_support.h"

namespace {

std::unique_ptr<DxStation[]> compiled;

bool prepare() {
  enter_scratch_dir("tamrel_fuzz_eme_files");
  setenv("TAMREL_EME_DIR", fuzz_scratch_dir.c_str(), 1);
  make_fuzz_screen();
  compiled.reset(new DxStation[DX_COMPILE_ROOM]);
  return true;
}

void read_list(bool (*reader)(StationCompilation&, const std::string&), const std::string& text) {
  StationCompilation c{compiled.get(), 0, nullptr};
  run_with_keys("", [&] { reader(c, text); });
  if (c.error_log) std::fclose(c.error_log);
  if (c.count < 0 || c.count > DX_COMPILE_ROOM) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool prepared = prepare();
  (void)prepared;
  if (size == 0) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 7) {
    case 0: read_list(read_allcalls, text); break;
    case 1: read_list(read_eme_dta, text); break;
    case 2: read_list(read_dir_skd, text); break;
    case 3: read_list(read_call3, text); break;
    case 4:
    case 5:
      if (!write_input_file("own_info", data + 1, size - 1)) return 0;
      eme_state = data[0] % 7 == 4 ? 0 : 2;
      run_with_keys("", [] { read_own_info(); });
      if (eme_state < 0 || eme_state > 2 || locator_buf[6] != 0) __builtin_trap();
      break;
    default:
      if (!write_input_file("tamrel_dxdata", data + 1, size - 1)) return 0;
      load_dx_stations();
      if (dx_station_count < 0 || dx_station_count > DX_LOAD_LIMIT) __builtin_trap();
      free_dx_stations();
      break;
  }
  return 0;
}
