// One rate build of the HVX-R4 plug-in loaded the way the ExtIO host loads
// it, over the simulated receiver in a library directory of its own, with
// a callback that keeps what the plug-in delivers.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "drivers/extio_types.h"
#include "drivers/test_library_dir.h"
#include "support.h"
#include "tests/extio_hvx/hvxr4_sim.h"

struct Hvxr4Build {
  const char* name;
  int rate;
  int slots;
  float gain_offset_db;
  const char* filter;
  bool sixteen_bit;
};

inline const Hvxr4Build hvxr4_builds[] = {
    {"ExtIO_ONYR_HVXR4_192k_V2_00", 192000, 4, 0.0f, "FIR-equi-1.0", false},
    {"ExtIO_ONYR_HVXR4_384k_V2_00", 384000, 8, 5.9f, "FIR-equi-1.0", false},
    {"ExtIO_ONYR_HVXR4_768k_V2_00", 768000, 16, 6.6f, "FIR-equi-1.0", false},
    {"ExtIO_ONYR_HVXR4_1536k_V2_00", 1536000, 32, 5.6f, "FIR-equi-1.0", false},
    {"ExtIO_ONYR_HVXR4_3072k_V2_00", 3072000, 64, 5.4f, "FIR-equi-1.0", false},
    {"ExtIO_ONYR_HVXR4_6144k_V2_00", 6144000, 64, -0.8f, "FIR-equi-1.1", true},
};
inline const Hvxr4Build& build_192k = hvxr4_builds[0];
inline const Hvxr4Build& build_1536k = hvxr4_builds[3];
inline const Hvxr4Build& build_6144k = hvxr4_builds[5];

constexpr int HVX_BLOCK = 12288;

// What reached the callbacks: every block's time and first pair, whole
// copies of the first blocks, and the control program's status words.
struct DeliveredBlocks {
  using Clock = std::chrono::steady_clock;
  static constexpr size_t WHOLE = 80;
  std::mutex lock;
  std::vector<Clock::time_point> times;
  std::vector<std::vector<float>> whole;
  std::vector<int> counts, statuses;
  std::vector<bool> aux_zero;
  std::atomic<int> blocks{0};

  void keep(int count, int status, const float* iq, const void* aux) {
    std::lock_guard<std::mutex> hold(lock);
    times.push_back(Clock::now());
    counts.push_back(count);
    statuses.push_back(status);
    if (aux) {
      const auto* bytes = static_cast<const unsigned char*>(aux);
      bool zero = true;
      for (int k = 0; k < 2 * HVX_BLOCK * 4; ++k) zero = zero && bytes[k] == 0;
      aux_zero.push_back(zero);
    }
    if (whole.size() < WHOLE) whole.emplace_back(iq, iq + 2 * HVX_BLOCK);
    blocks.fetch_add(1);
  }
  std::vector<float> block(size_t k) {
    std::lock_guard<std::mutex> hold(lock);
    return k < whole.size() ? whole[k] : std::vector<float>();
  }
};

inline DeliveredBlocks* delivered;

extern "C" inline void keep_host_block(int count, int status, float, void* iq) {
  delivered->keep(count, status, static_cast<const float*>(iq), nullptr);
}
extern "C" inline void keep_control_block(int count, int status, float, float* iq, void* aux) {
  delivered->keep(count, status, iq, aux);
}

class Hvxr4Plugin {
 public:
  using CmdExtio = int (*)(int, void*, int*);
  using SetCallbackOnyr = void (*)(ExtioCallbackOnyr);

  explicit Hvxr4Plugin(const Hvxr4Build& build, const std::string& setup = "unit 0610 HVX-R4 unit A")
      : dir_(scratch_name(build)), build_(build) {
    // The settings dialog of a standard host's open needs a display; one
    // in memory does, unless the test brought an X server.
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    dir_.add_fake("hvxr4");
    const std::string file = std::string(build.name) + ".so";
    std::filesystem::copy_file(std::string(TAMREL_BINARY_DIR) + "/lib/" + file, dir_.path() + file);
    usb_ = dlopen((dir_.path() + "libusb-1.0.so.0").c_str(), RTLD_NOW | RTLD_LOCAL);
    library_ = dlopen((dir_.path() + file).c_str(), RTLD_NOW | RTLD_LOCAL);
    EXPECT_TRUE(usb_ && library_) << dlerror();
    auto calls = reinterpret_cast<void (*)(Hvxr4SimCalls*)>(dlsym(usb_, "hvxr4_sim_calls"));
    calls(&sim);
    sim.reset(setup.c_str());
    bind(OpenHW, "OpenHW");
    bind(SetHWLO, "SetHWLO");
    bind(CloseHW, "CloseHW");
    bind(SetCallback, "SetCallback");
    bind(InitHW, "InitHW");
    bind(StopHW, "StopHW");
    bind(StartHW, "StartHW");
    bind(GetHWLO, "GetHWLO");
    bind(GetHWSR, "GetHWSR");
    bind(Cmd_ExtIO, "Cmd_ExtIO");
    bind(SetCallbackOnyr_, "SetCallbackOnyr");
    delivered_ = std::make_unique<DeliveredBlocks>();
    delivered = delivered_.get();
  }
  ~Hvxr4Plugin() {
    StopHW();
    CloseHW();
    delivered = nullptr;
  }
  Hvxr4Plugin(const Hvxr4Plugin&) = delete;
  Hvxr4Plugin& operator=(const Hvxr4Plugin&) = delete;

  // The host's steps up to an open receiver in its own mode, or in the
  // control program's.
  bool open(bool control_program = false) {
    char name[64] = {}, model[64] = {};
    int type = 0;
    InitHW(name, model, &type);
    if (control_program)
      SetCallbackOnyr_(keep_control_block);
    else
      SetCallback(keep_host_block);
    return OpenHW();
  }
  void set_control_mode() { SetCallbackOnyr_(keep_control_block); }

  // Cmd_ExtIO with a buffer of its own: the flag, the count and the bytes.
  struct CommandResult {
    int flag;
    int count;
    std::vector<unsigned char> out;
  };
  CommandResult command(int number, const std::vector<unsigned char>& in = {}) {
    std::vector<unsigned char> buffer(1024, 0xA5);
    std::copy(in.begin(), in.end(), buffer.begin());
    int count = -1;
    const int flag = Cmd_ExtIO(number, buffer.data(), &count) & 0xFF;
    buffer.resize(std::max(count, 0));
    return {flag, count, buffer};
  }
  int command_int(int number) {
    CommandResult r = command(number);
    int value = 0;
    if (r.out.size() >= 4) std::memcpy(&value, r.out.data(), 4);
    return value;
  }

  std::vector<std::string> transcript() {
    std::vector<char> text(1 << 20);
    sim.transcript(text.data(), static_cast<int>(text.size()));
    std::vector<std::string> lines;
    std::string line;
    for (const char* c = text.data(); *c; ++c) {
      if (*c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += *c;
      }
    }
    return lines;
  }
  bool wait_blocks(int n, int limit_ms = 10000) {
    return eventually([&] { return delivered_->blocks.load() >= n; }, limit_ms);
  }
  DeliveredBlocks& blocks() { return *delivered_; }
  const Hvxr4Build& build() const { return build_; }

  Hvxr4SimCalls sim{};
  bool (*OpenHW)() = nullptr;
  int (*SetHWLO)(int) = nullptr;
  void (*CloseHW)() = nullptr;
  void (*SetCallback)(ExtioCallback) = nullptr;
  bool (*InitHW)(char*, char*, int*) = nullptr;
  void (*StopHW)() = nullptr;
  int (*StartHW)(int) = nullptr;
  int (*GetHWLO)() = nullptr;
  int (*GetHWSR)() = nullptr;
  CmdExtio Cmd_ExtIO = nullptr;
  void* library() const { return library_; }

 private:
  template <typename F>
  void bind(F& entry, const char* name) {
    entry = reinterpret_cast<F>(dlsym(library_, name));
    ASSERT_NE(entry, nullptr) << name;
  }
  // A fresh folder each time: a file loaded before stays loaded under its path.
  static std::string scratch_name(const Hvxr4Build& build) {
    static int made = 0;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string("hvx_") + (test ? test->name() : "x") + "_" + build.name + "_" + std::to_string(made++);
  }
  TestLibraryDir dir_;
  const Hvxr4Build& build_;
  void* usb_ = nullptr;
  void* library_ = nullptr;
  SetCallbackOnyr SetCallbackOnyr_ = nullptr;
  std::unique_ptr<DeliveredBlocks> delivered_;
};

// Runs of equal lines folded into one with " xN", so that the upload's
// thousands of chunks read as one line.
inline std::vector<std::string> folded(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  size_t k = 0;
  while (k < lines.size()) {
    size_t run = 1;
    while (k + run < lines.size() && lines[k + run] == lines[k]) ++run;
    out.push_back(run > 1 ? lines[k] + " x" + std::to_string(run) : lines[k]);
    k += run;
  }
  return out;
}
