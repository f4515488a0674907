/* A C caller that knows the library only by its header. It runs on the
 * system's libftdi: where no USB bus or no kit is there, the open fails. */
#include <stdio.h>

#include "zembra/lib/zembra.h"

int main(void) {
  zembra_context* ctx = zembra_new();
  if (ctx == NULL) return 1;
  printf("model %d, from %u to %u Hz\n", ctx->model, ctx->freq_min, ctx->freq_max);
  printf("open %s\n", zembra_open_device(ctx, 0, 0, NULL) < 0 ? "failed" : "succeeded");
  return zembra_free(ctx);
}
