/* A C caller that knows the library only by its header. */
#include <stdio.h>

#include "zembra/lib/zembra.h"

int main(void) {
  zembra_context* ctx = zembra_new();
  if (ctx == NULL) return 1;
  printf("model %d, from %u to %u Hz\n", ctx->model, ctx->freq_min, ctx->freq_max);
  return zembra_free(ctx);
}
