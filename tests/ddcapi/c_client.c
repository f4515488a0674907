/* A client of the receiver library written in C: binds every flat function
   by name, then takes each receiver named on the command line through the
   usual order (list, open by serial, callbacks, power on, settings, power
   off, close) and prints each step and, last, what each simulated unit was
   asked. Usage: vt84rx_c_client <library> <serial>... */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ddcapi/VT84RXAPI.h"

/* Takes only the name from each entry of the operations list and adds the comma itself, which is
   why no comma stands before "GetLastError". */
#define NAME_OF(name, parameters, arguments) #name,
static const char* const names[] = {"CreateInstance", "GetDeviceList", "OpenDevice", "CloseDevice", "SetCallbacks",
                                    "IsDeviceConnected", VT84RX_DEVICE_OPERATIONS(NAME_OF) "GetLastError"};
#undef NAME_OF

/* Must be set by main before the first call of bound, which looks names up in it. */
static void* library;

/* Ends the program with code 1 on a missing name, so callers use the result without a null check. */
static void* bound(const char* name) {
  void* entry = dlsym(library, name);
  if (!entry) {
    printf("missing %s\n", name);
    exit(1);
  }
  return entry;
}

/* The pointer takes its type from the header's prototype, so calls through it are type-checked.
   __typeof__ does not evaluate the name, so the client needs no link to the library. */
#define BIND(name) __typeof__(name)* const p##name = (__typeof__(name)*)bound(#name)

static void ddc1_block(const void* samples, DWORD count, DWORD bits, DWORD_PTR user) {
  (void)samples, (void)count, (void)bits, (void)user;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  /* RTLD_NOW resolves the library's undefined functions here, so an incomplete library fails at
     this point and not in a later call. */
  library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    printf("%s\n", dlerror());
    return 1;
  }
  size_t count = sizeof names / sizeof names[0];
  /* The results are dropped: this pass only proves that every name exists, including those the
     client never calls. */
  for (size_t i = 0; i < count; ++i) bound(names[i]);
  printf("bound %zu functions\n", count);

  BIND(GetDeviceList);
  BIND(OpenDevice);
  BIND(SetCallbacks);
  BIND(SetPower);
  BIND(GetPower);
  BIND(SetAttenuator);
  BIND(SetDithering);
  BIND(SetMWFilter);
  BIND(GetDeviceInfo);
  BIND(CloseDevice);
  BIND(GetLastError);

  int present = pGetDeviceList(NULL, 0);
  VT84RXDeviceInfo list[8];
  /* The size is in bytes and covers eight entries. */
  int listed = pGetDeviceList(list, sizeof list);
  printf("GetDeviceList: %d present, %d listed:", present, listed);
  for (int i = 0; i < listed; ++i) printf(" %s", list[i].SerialNumber);
  printf("\n");

  VT84RXCallbacks callbacks;
  /* Zeroing leaves every callback but the DDC1 one null. */
  memset(&callbacks, 0, sizeof callbacks);
  callbacks.DDC1StreamCallback = ddc1_block;
  for (int i = 2; i < argc; ++i) {
    int handle = pOpenDevice(argv[i]);
    printf("OpenDevice(%s) = %d\n", argv[i], handle);
    /* A serial that does not open is skipped after its line is printed; the exit code stays 0. */
    if (handle < 0) continue;
    VT84RXDeviceInfo info;
    BOOL ok = pGetDeviceInfo(handle, &info, sizeof info);
    printf("  GetDeviceInfo %d: %s, interface %u\n", ok, info.SerialNumber, info.Interface);
    printf("  SetCallbacks %d\n", pSetCallbacks(handle, &callbacks, 42));
    ok = pSetPower(handle, TRUE);
    BOOL on = FALSE;
    pGetPower(handle, &on);
    printf("  SetPower on %d (error %u), powered %d\n", ok, pGetLastError(), on);
    printf("  SetAttenuator %d, SetDithering %d, SetMWFilter %d\n", pSetAttenuator(handle, 9),
           pSetDithering(handle, TRUE), pSetMWFilter(handle, TRUE));
    printf("  SetCallbacks NULL %d\n", pSetCallbacks(handle, NULL, 0));
    printf("  SetPower off %d\n", pSetPower(handle, FALSE));
    printf("  CloseDevice %d\n", pCloseDevice(handle));
  }

  /* RTLD_NOLOAD gives a handle only if the driver is already in the process, so the transcripts
     come from the instance the receivers used. Otherwise both pointers stay null and the loop
     below is skipped. */
  void* sim = dlopen(getenv("TAMREL_VT84RX_DRIVER"), RTLD_NOW | RTLD_NOLOAD);
  size_t (*transcript)(int, char*, size_t) = sim ? (size_t (*)(int, char*, size_t))dlsym(sim, "vt84rx_sim_transcript") : NULL;
  uint32_t (*upload)(int, void*, uint32_t) = sim ? (uint32_t (*)(int, void*, uint32_t))dlsym(sim, "vt84rx_sim_upload") : NULL;
  for (int unit = 0; transcript && upload && unit < present; ++unit) {
    static char text[16384];
    char image[64] = {0};
    /* At most 63 bytes are asked for, so the last zero of the cleared array still ends the string;
       the text is then cut at its first newline. */
    upload(unit, image, sizeof image - 1);
    *strchrnul(image, '\n') = 0;
    transcript(unit, text, sizeof text);
    printf("unit %d, image \"%s\":\n%s", unit, image, text);
  }
  return 0;
}
