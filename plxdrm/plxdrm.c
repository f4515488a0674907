// The DRM bridge: a program of its own that loads the outside DRM codec and
// turns blocks of samples from the receiver library into decoded audio and
// a status, one reply per block. Keeping the codec in this process means it
// never runs inside the library's caller. Standard input carries the
// library's records, the reply pipe comes in on standard output; the
// program ends with exit code 0 when either pipe fails.
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fpu_control.h>
#include <signal.h>
#include <stdbool.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <xmmintrin.h>

#include "ddcapi/drm_records.h"

// Errors of loading the codec, as the library reports them.
enum { LOAD_FILE_MISSING = 126, LOAD_NOT_LOADABLE = 193 };

static const char* const codec_entries[] = {"DrmCdLibInit", "DrmCdLibDone", "DrmCdLibStrError",
                                            "DrmCdLibClearControl", "DrmCdLibProcess"};

static struct {
  int input, output;
  DrmCdLibClearControlFn clear_control;
  DrmCdLibProcessFn process;
  bool data_selection;
  uint8_t selected_data;
  bool audio_present[DRM_SERVICES + 1], data_present[DRM_SERVICES + 1];
  // The codec's control record: its size is the codec's, so room to spare.
  union {
    DrmControlHead head;
    uint8_t bytes[65536];
  } control;
  DrmSampleBlock block;
  DrmBlockReply reply;
  int16_t audio[2 * DRM_BRIDGE_MAX_FRAMES];
} bridge;

static bool read_whole(int fd, void* buffer, size_t size) {
  uint8_t* p = buffer;
  while (size > 0) {
    const ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= (size_t)n;
  }
  return true;
}

static bool write_whole(int fd, const void* buffer, size_t size) {
  const uint8_t* p = buffer;
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= (size_t)n;
  }
  return true;
}

static void sleep_ms(long ms) {
  struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// Data-service selection needs the outside package's companion programs
// beside the codec; their names belong to that package, so they are a
// setting: TAMREL_DRM_DATA_PROGRAMS, paths relative to the codec's folder
// separated by ':'. Without it selection stays off.
static bool companion_programs_exist(const char* codec_path) {
  const char* names = getenv("TAMREL_DRM_DATA_PROGRAMS");
  if (names == NULL || names[0] == 0) return false;
  char folder[DRM_PATH_BYTES];
  strcpy(folder, codec_path);
  char* slash = strrchr(folder, '/');
  if (slash != NULL)
    slash[1] = 0;
  else
    folder[0] = 0;
  while (*names != 0) {
    const char* end = strchr(names, ':');
    const size_t length = end != NULL ? (size_t)(end - names) : strlen(names);
    char path[2 * DRM_PATH_BYTES];
    if (length > 0) {
      if (strlen(folder) + length >= sizeof path) return false;
      memcpy(path, folder, strlen(folder));
      memcpy(path + strlen(folder), names, length);
      path[strlen(folder) + length] = 0;
      struct stat st;
      if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    }
    names += length;
    if (*names == ':') names++;
  }
  return true;
}

// Waits up to five seconds for the codec's path, loads it and answers.
static bool load_drm_codec(void) {
  int polls = 0;
  for (;;) {
    int waiting = 0;
    if (ioctl(bridge.input, FIONREAD, &waiting) != 0) return false;
    if (waiting >= DRM_PATH_BYTES) break;
    if (++polls >= 500) return false;
    sleep_ms(10);
  }
  DrmPathMessage message;
  if (!read_whole(bridge.input, &message, sizeof message)) return false;
  message.Path[DRM_PATH_BYTES - 1] = 0;
  DrmLoadStatus answer = {0};
  void* codec = dlopen(message.Path, RTLD_NOW | RTLD_LOCAL);
  if (codec == NULL) {
    answer.Status = access(message.Path, F_OK) == 0 ? LOAD_NOT_LOADABLE : LOAD_FILE_MISSING;
  } else {
    for (size_t e = 0; e < sizeof codec_entries / sizeof codec_entries[0]; e++)
      if (dlsym(codec, codec_entries[e]) == NULL) answer.Status = DRM_LOAD_ENTRY_MISSING;
    bridge.clear_control = (DrmCdLibClearControlFn)dlsym(codec, "DrmCdLibClearControl");
    bridge.process = (DrmCdLibProcessFn)dlsym(codec, "DrmCdLibProcess");
  }
  if (!write_whole(bridge.output, &answer, sizeof answer)) return false;
  bridge.data_selection = companion_programs_exist(message.Path);
  return answer.Status == 0;
}

static void choose_services(void) {
  DrmControlHead* control = &bridge.control.head;
  const DrmSampleBlock* block = &bridge.block;
  if (block->ResetFlag != 0) {
    control->ResetWord = 1;
    bridge.selected_data = 0;
  }
  control->AudioService = 0;
  control->DataService = 0;
  if (block->AudioService >= 1 && block->AudioService <= DRM_SERVICES && bridge.audio_present[block->AudioService])
    control->AudioService = block->AudioService;
  if (!bridge.data_selection) return;
  // A new data service reaches the codec for one block only.
  if (block->DataService == 0)
    bridge.selected_data = 0;
  else if (block->DataService != bridge.selected_data && block->DataService <= DRM_SERVICES &&
           bridge.data_present[block->DataService]) {
    control->DataService = block->DataService;
    bridge.selected_data = block->DataService;
  }
}

static void note_services(int32_t result, int frames) {
  DrmBlockReply* reply = &bridge.reply;
  reply->Result = result;
  if (result != 0) {
    memset(bridge.audio_present, 0, sizeof bridge.audio_present);
    memset(bridge.data_present, 0, sizeof bridge.data_present);
    bridge.selected_data = 0;
    reply->AudioFrameCount = 0;
    return;
  }
  reply->AudioFrameCount = frames;
  if (reply->Status.Valid != 1) return;
  for (int s = 1; s <= DRM_SERVICES; s++) {
    const uint32_t flags = reply->Status.Services[s - 1].Flags;
    bridge.audio_present[s] = (flags & DRM_SERVICE_AUDIO) != 0;
    bridge.data_present[s] = (flags & DRM_SERVICE_DATA) != 0;
  }
  if (bridge.selected_data != 0 && !bridge.data_present[bridge.selected_data]) bridge.selected_data = 0;
}

static void run_block_loop(void) {
  while (read_whole(bridge.input, &bridge.block, sizeof bridge.block)) {
    choose_services();
    int frames = 0;
    int32_t result = bridge.process(bridge.control.bytes, bridge.block.Samples, DRM_BLOCK_SAMPLES, bridge.audio,
                                    &frames, &bridge.reply.Status);
    // More frames than the audio area holds cannot be passed on whole.
    if (result == 0 && (frames < 0 || frames > DRM_BRIDGE_MAX_FRAMES)) result = -1;
    note_services(result, frames);
    if (!write_whole(bridge.output, &bridge.reply, sizeof bridge.reply)) return;
    if (bridge.reply.AudioFrameCount > 0 &&
        !write_whole(bridge.output, bridge.audio, 4 * (size_t)bridge.reply.AudioFrameCount))
      return;
  }
}

int main(void) {
  // The codec computes as it would under Windows: exceptions masked and
  // the x87 unit at 64-bit precision.
  _mm_setcsr(_mm_getcsr() | 0x1f80);
  fpu_control_t word = _FPU_MASK_IM | _FPU_MASK_DM | _FPU_MASK_ZM | _FPU_MASK_OM | _FPU_MASK_UM | _FPU_MASK_PM |
                       _FPU_EXTENDED;
  _FPU_SETCW(word);
  // A dead library must end the program through a failed write, not a
  // signal.
  signal(SIGPIPE, SIG_IGN);
  // The reply pipe moves off standard output, which then points nowhere,
  // so that what the codec prints cannot end up among the replies.
  bridge.input = STDIN_FILENO;
  bridge.output = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  const int nowhere = open("/dev/null", O_WRONLY);
  if (bridge.output < 0 || nowhere < 0 || dup2(nowhere, STDOUT_FILENO) < 0) return 0;
  close(nowhere);
  if (!load_drm_codec()) return 0;
  bridge.clear_control(bridge.control.bytes);
  run_block_loop();
  return 0;
}
