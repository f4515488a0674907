#include "support.h"

#include <filesystem>
#include <mutex>
#include <thread>

#include "frame/fatal.h"

bool eventually(const std::function<bool()>& condition, int limit_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

static std::vector<int32_t> recorded;
static std::mutex recorded_mutex;

static void record_error(int32_t code) {
  std::lock_guard lock(recorded_mutex);
  recorded.push_back(code);
}

std::vector<int32_t> recorded_errors() {
  std::lock_guard lock(recorded_mutex);
  return recorded;
}

TmverrRecorder::TmverrRecorder() {
  {
    std::lock_guard lock(recorded_mutex);
    recorded.clear();
  }
  tmverr_hook = record_error;
}

TmverrRecorder::~TmverrRecorder() { tmverr_hook = nullptr; }

std::string make_scratch_dir(const std::string& name) {
  std::filesystem::path dir = std::filesystem::current_path() / "scratch" / name;
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string() + "/";
}

// fontconfig and the session bus library that the window system loads keep
// a few bytes of their set-up for the whole process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\n"; }
