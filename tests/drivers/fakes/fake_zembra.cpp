// The Zembra library with a kit that tunes 1 kHz to 70 MHz. Opens are
// refused while FAKE_zembra_open_device is negative; every frequency and
// the contexts still open when the library is unloaded go to the log.
#include <cerrno>
#include <cstdlib>

#include "fake_script.h"
#include "zembra/lib/zembra.h"

namespace {
std::atomic<int> open_contexts;
__attribute__((destructor)) void report_unload() { fake_log("unloaded with %d contexts", open_contexts.load()); }
}  // namespace

extern "C" {
EXPORT zembra_context* zembra_new(void) {
  open_contexts++;
  return static_cast<zembra_context*>(calloc(1, sizeof(zembra_context)));
}
EXPORT int zembra_free(zembra_context* ctx) {
  if (!ctx) return 0;
  open_contexts--;
  free(ctx);
  return 0;
}
EXPORT int zembra_open_device(zembra_context* ctx, int, int, const char*) {
  const int result = static_cast<int>(fake_result("zembra_open_device", 0));
  ctx->model = ZEMBRA_MODEL_ZEMBRADX;
  ctx->freq_min = 1000;
  ctx->freq_max = 70000000;
  return result;
}
EXPORT int zembra_set_frequency(zembra_context* ctx, int freq, int noreset) {
  fake_log("zembra_set_frequency %d %d", freq, noreset);
  if (static_cast<unsigned>(freq) < ctx->freq_min || static_cast<unsigned>(freq) > ctx->freq_max) {
    errno = EINVAL;
    return -1;
  }
  return noreset ? 190 : 266;
}
}
