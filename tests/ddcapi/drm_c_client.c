/* A C caller of the receiver library in DRM mode: opens the demo device,
   sets channel 0 to mode 18 (on a thread of its own that then ends, when
   asked), prints the result and then waits until its input ends.
   Usage: vt84rx_drm_client <library> [thread] */
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "ddcapi/VT84RXAPI.h"

static BOOL (*set_mode)(int, DWORD, DWORD);
static DWORD (*last_error)(void);
static int handle;
static BOOL mode_set;

static void* select_drm(void* unused) {
  (void)unused;
  mode_set = set_mode(handle, 0, 18);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) return 1;
  int (*open_device)(const char*) = (int (*)(const char*))dlsym(library, "OpenDevice");
  BOOL (*set_power)(int, BOOL) = (BOOL(*)(int, BOOL))dlsym(library, "SetPower");
  set_mode = (BOOL(*)(int, DWORD, DWORD))dlsym(library, "SetDemodulatorMode");
  last_error = (DWORD(*)(void))dlsym(library, "GetLastError");
  if (!open_device || !set_power || !set_mode || !last_error) return 1;
  handle = open_device(NULL);
  if (handle < 0 || !set_power(handle, TRUE)) return 1;
  if (argc > 2 && strcmp(argv[2], "thread") == 0) {
    pthread_t thread;
    pthread_create(&thread, NULL, select_drm, NULL);
    pthread_join(thread, NULL);
  } else {
    select_drm(NULL);
  }
  printf("mode 18: %d %u\n", mode_set, mode_set ? 0 : last_error());
  fflush(stdout);
  while (getchar() != EOF) {
  }
  return 0;
}
