// A DRM codec of the tests' own with the outside codec's five entry points.
// It decodes nothing: each block it logs what the bridge passed it (the
// control's reset word and services, the sample count, the strongest
// frequency between 12 and 14 kHz) to the file named by FAKE_DRMCDLIB_LOG, and answers from the script named by
// FAKE_DRMCDLIB_SCRIPT, one line a block, the last line repeating:
//   <result> <valid> <flags of services 1 to 4> <frames> [print]
// with that many frames of a 440 Hz stereo tone; "print" writes to its
// standard output first, as careless codecs do, and "hang" never answers.
// FAKE_DRMCDLIB_LOAD_SECONDS makes loading it take that long; with
// FAKE_DRMCDLIB_TAKES_RESET set it clears the reset word after each block,
// as a decoder that has reset does.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "ddcapi/drm_records.h"

#define EXPORT __attribute__((visibility("default")))

static long script_line;
static double tone_phase;

static void log_line(const char* text) {
  const char* path = getenv("FAKE_DRMCDLIB_LOG");
  if (path == NULL) return;
  FILE* log = fopen(path, "a");
  if (log == NULL) return;
  fputs(text, log);
  fclose(log);
}

// The script's line for this block, the last one once they run out.
static int script_answer(char* line, size_t size) {
  const char* path = getenv("FAKE_DRMCDLIB_SCRIPT");
  FILE* script = path != NULL ? fopen(path, "r") : NULL;
  if (script == NULL) return 0;
  char current[256];
  int found = 0;
  for (long n = 0; n <= script_line && fgets(current, sizeof current, script) != NULL; n++) {
    strncpy(line, current, size - 1);
    line[size - 1] = 0;
    found = 1;
  }
  fclose(script);
  script_line++;
  return found;
}

// The strongest of the block's 8,192-point bins from 12 to 14 kHz, by a
// Goertzel filter on each.
static double strongest_frequency(const int16_t* samples, int count) {
  const double bin = (double)DRM_SAMPLE_RATE / count;
  double best = 0, best_power = -1;
  for (int k = (int)ceil(12000 / bin); k * bin <= 14000; k++) {
    const double w = 2 * M_PI * k / count, c = 2 * cos(w);
    double s1 = 0, s2 = 0;
    for (int i = 0; i < count; i++) {
      const double s0 = samples[i] + c * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - c * s1 * s2;
    if (power > best_power) best_power = power, best = k * bin;
  }
  return best;
}

__attribute__((constructor)) static void slow_load(void) {
  const char* seconds = getenv("FAKE_DRMCDLIB_LOAD_SECONDS");
  if (seconds != NULL) sleep((unsigned)atoi(seconds));
}

EXPORT int DrmCdLibInit(void) { return 0; }
EXPORT int DrmCdLibDone(void) { return 0; }
#ifndef OMIT_DrmCdLibStrError
EXPORT const char* DrmCdLibStrError(int code) { return "fake"; }
#endif

#ifndef OMIT_DrmCdLibClearControl
EXPORT void DrmCdLibClearControl(void* control) {
  memset(control, 0, 1024);
  log_line("clear\n");
}
#endif

#ifndef OMIT_DrmCdLibProcess
EXPORT int DrmCdLibProcess(void* control, const int16_t* samples, int count, int16_t* audio, int* frame_count,
                           DrmStatus* status) {
  DrmControlHead* head = control;
  // The sweep only when there is a log to write it to.
  if (getenv("FAKE_DRMCDLIB_LOG") != NULL) {
    char entry[200];
    snprintf(entry, sizeof entry, "process reset=%d audio=%u data=%u count=%d first=%d peak=%.0f\n", head->ResetWord,
             head->AudioService, head->DataService, count, samples[0], strongest_frequency(samples, count));
    log_line(entry);
  }
  if (getenv("FAKE_DRMCDLIB_TAKES_RESET") != NULL) head->ResetWord = 0;
  char line[256] = "0 1 1 0 0 0 0";
  script_answer(line, sizeof line);
  int result = 0, valid = 0, frames = 0;
  unsigned flags[4] = {0, 0, 0, 0};
  char print[16] = "";
  sscanf(line, "%d %d %u %u %u %u %d %15s", &result, &valid, &flags[0], &flags[1], &flags[2], &flags[3], &frames,
         print);
  if (strcmp(print, "print") == 0) {
    printf("fake codec chatter on standard output\n");
    fflush(stdout);
  }
  while (strcmp(print, "hang") == 0) sleep(60);
  memset(status, 0, sizeof *status);
  status->Valid = valid;
  for (int s = 0; s < 4; s++) status->Services[s].Flags = flags[s];
  const int written = frames < 0 ? 0 : frames > DRM_BRIDGE_MAX_FRAMES ? DRM_BRIDGE_MAX_FRAMES : frames;
  for (int f = 0; f < written; f++) {
    audio[2 * f] = (int16_t)lround(8000 * sin(tone_phase));
    audio[2 * f + 1] = (int16_t)lround(4000 * sin(tone_phase));
    tone_phase = fmod(tone_phase + 2 * M_PI * 440 / DRM_SAMPLE_RATE, 2 * M_PI);
  }
  *frame_count = frames;
  return result;
}
#endif
