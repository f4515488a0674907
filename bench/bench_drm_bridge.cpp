// One exchange with the DRM bridge program as a channel in DRM mode makes
// it: a block of 8,192 samples into the bridge, its reply and 8,192 frames
// of audio back, through the pipes and the tests' own codec (which decodes
// nothing, so the figure is the bridge's and the pipes' share). The figure
// is the time of an exchange over the block's 171 ms.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "ddcapi/drm_records.h"
#include "support.h"

namespace {

constexpr double BLOCK_SECONDS = double{DRM_BLOCK_SAMPLES} / DRM_SAMPLE_RATE;

bool read_whole(int fd, void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void DrmBridgeExchange(benchmark::State& state) {
  const std::string dir = make_scratch_dir("DrmBridgeExchange");
  std::ofstream(dir + "/codec.script") << "0 1 1 0 0 0 8192\n";
  setenv("FAKE_DRMCDLIB_SCRIPT", (dir + "/codec.script").c_str(), 1);
  int blocks[2], replies[2];
  if (pipe2(blocks, O_CLOEXEC) != 0 || pipe2(replies, O_CLOEXEC) != 0) {
    state.SkipWithError("no pipes");
    return;
  }
  const pid_t bridge = fork();
  if (bridge == 0) {
    dup2(blocks[0], STDIN_FILENO);
    dup2(replies[1], STDOUT_FILENO);
    execl(PLXDRM_PROGRAM, "plxdrm", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(blocks[0]);
  close(replies[1]);
  DrmPathMessage path{};
  strncpy(path.Path, DRM_CODEC, sizeof path.Path - 1);
  DrmLoadStatus loaded{-1};
  if (write(blocks[1], &path, sizeof path) != sizeof path || !read_whole(replies[0], &loaded, sizeof loaded) ||
      loaded.Status != 0) {
    state.SkipWithError("the bridge did not load the codec");
  } else {
    auto block = std::make_unique<DrmSampleBlock>();
    for (int32_t n = 0; n < DRM_BLOCK_SAMPLES; n++) block->Samples[n] = static_cast<int16_t>(n * 7);
    auto reply = std::make_unique<DrmBlockReply>();
    auto audio = std::make_unique<int16_t[]>(2 * DRM_BRIDGE_MAX_FRAMES);
    for (auto _ : state) {
      if (write(blocks[1], block.get(), sizeof *block) != sizeof *block || !read_whole(replies[0], reply.get(), sizeof *reply) ||
          !read_whole(replies[0], audio.get(), 4 * static_cast<size_t>(reply->AudioFrameCount))) {
        state.SkipWithError("the exchange failed");
        break;
      }
    }
    state.counters["block_periods"] = benchmark::Counter(state.iterations() * BLOCK_SECONDS,
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  }
  close(blocks[1]);
  close(replies[0]);
  waitpid(bridge, nullptr, 0);
  unsetenv("FAKE_DRMCDLIB_SCRIPT");
}
BENCHMARK(DrmBridgeExchange)->UseRealTime();

}  // namespace
