// Arbitrary bytes as par_userfont, read without asking as start-up reads
// it (there is no screen, so a bad file gives the defaults without the
// chooser). The reader must neither crash nor read outside the data, and
// the file it writes again must read back as the same font.
#include <cstdint>
#include <cstring>

#include "frame/fonts.h"
#include "fuzz_support.h"

static bool same_font(const LogFont& a, const LogFont& b) {
  return a.height == b.height && a.width == b.width && a.weight == b.weight && a.italic == b.italic &&
         a.char_set == b.char_set && a.pitch_and_family == b.pitch_and_family &&
         std::strcmp(a.face_name, b.face_name) == 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool prepared = (enter_scratch_dir("tamrel_fuzz_userfont"), true);
  (void)prepared;
  if (!write_input_file("par_userfont", data, size)) return 0;
  LogFont font, again;
  init_windows_font(font, false);
  if (std::memchr(font.face_name, 0, sizeof font.face_name) == nullptr) __builtin_trap();
  init_windows_font(again, false);
  if (!same_font(font, again)) __builtin_trap();
  return 0;
}
