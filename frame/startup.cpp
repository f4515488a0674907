/*
 * Holds the processor findings, with one processor assumed until they are set.
 */
#include "frame/startup.h"

int32_t no_of_processors = 1;
int32_t mmx_present;
int32_t simd_present;
