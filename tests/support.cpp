/*
 * Gives tests a known starting state and the means to build input, wait for the program and check
 * its output. A listener installed during static initialisation puts back process-wide state after
 * each test, while helpers such as reset_mode_ui, end_replay and TmverrRecorder act on the
 * program's globals only when a test uses them. Scratch folders are made under the working
 * directory that the listener restores. Mode set-up has an order: the input goes into ui first,
 * then use_mode_defaults copies its rate into genparm.
 */
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/genparm.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/ui_params.h"
#include "io/raw_header.h"
#include "io/replay.h"

// Every test starts where the program of tests started: in its working
// directory, with the video driver it was given and without a frame buffer,
// whatever the test before it changed; so the tests pass in any order.
namespace {
class RestoreProcessState : public ::testing::EmptyTestEventListener {
 public:
  RestoreProcessState() : directory_(std::filesystem::current_path()) {
    if (const char* driver = std::getenv("SDL_VIDEODRIVER")) video_driver_ = driver;
  }
  void OnTestEnd(const ::testing::TestInfo&) override {
    // Taking the error code keeps a vanished directory from throwing out of the listener.
    std::error_code error;
    std::filesystem::current_path(directory_, error);
    if (video_driver_)
      setenv("SDL_VIDEODRIVER", video_driver_->c_str(), 1);
    else
      unsetenv("SDL_VIDEODRIVER");
    free_frame_buffer();
  }

 private:
  std::filesystem::path directory_;
  // Empty when the variable was not set at the start; it is then removed after each test instead
  // of being set to an empty text.
  std::optional<std::string> video_driver_;
};

// The constant exists for its initialiser, which captures the directory and driver before any test
// runs. Append hands the listener to GoogleTest, which deletes it.
const bool restore_installed = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new RestoreProcessState);
  return true;
}();
}  // namespace

bool eventually(const std::function<bool()>& condition, int limit_ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  // The condition is tested before the clock, so it runs at least once and once more after the
  // last sleep. The limit is looked at only between calls, so the condition must not block.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

static std::vector<int32_t> recorded;
// Guards `recorded`, since codes may arrive from one thread while a test reads them on another.
static std::mutex recorded_mutex;

static void record_error(int32_t code) {
  std::lock_guard lock(recorded_mutex);
  recorded.push_back(code);
}

std::vector<int32_t> recorded_errors() {
  std::lock_guard lock(recorded_mutex);
  return recorded;
}

// The list is emptied before the hook is set, so no new code is lost. It outlives the recorder and
// can be read until the next one starts. There is one hook, so recorders must not overlap.
TmverrRecorder::TmverrRecorder() {
  {
    std::lock_guard lock(recorded_mutex);
    recorded.clear();
  }
  tmverr_hook = record_error;
}

TmverrRecorder::~TmverrRecorder() { tmverr_hook = nullptr; }

// The first reading sets the base; later ones leave it.
void start_clock() { current_time(); }

void end_replay() {
  close_replay_file();
  replay_state = REPLAY_LIVE;
  replay_loop = 0;
  replay_paused = 0;
  replay_is_wav = 0;
  replay_start_block = -1;
  replay_end_block = -1;
}

void free_memalloc_block(void*& block, MemallocEntry* table, int32_t slots) {
  std::free(block);
  block = nullptr;
  // The table ends at the first entry with a negative size or no store function, or after `slots`
  // entries. Each store call nulls one array pointer that pointed into the freed block.
  for (int32_t i = 0; i < slots && table[i].size >= 0 && table[i].store != nullptr; i++)
    table[i].store(table[i].pointer_variable, nullptr);
}

void set_mode_input(int32_t input_mode, int32_t rf_channels, int32_t rate) {
  ui.rx_input_mode = input_mode;
  ui.rx_rf_channels = rf_channels;
  // Two RF channels make four A/D channels with IQ_DATA and two without.
  ui.rx_ad_channels = rf_channels * ((input_mode & IQ_DATA) ? 2 : 1);
  ui.rx_ad_speed = rate;
}

void reset_mode_ui(int32_t input_mode, int32_t rf_channels, int32_t rate) {
  // The reset comes first because it would wipe the input set on the next line.
  ui = UiParams{};
  set_mode_input(input_mode, rf_channels, rate);
  ui.max_dma_rate = 300;
  ui.min_dma_rate = 30;
  ui.rx_min_da_channels = 1;
  ui.rx_max_da_channels = 2;
  ui.operator_skill = 2;
}

void use_mode_defaults(int32_t mode) {
  for (int i = 0; i < GENPARM_TUNABLES; i++) genparm[i] = genparm_defaults[mode][i];
  // Written after the copy, which would overwrite both entries.
  genparm[GENPARM_AD_SPEED] = ui.rx_ad_speed;
  genparm[GENPARM_CHECK_INDEX] = GENPARM_CHECK;
}

std::string make_scratch_dir(const std::string& name) {
  std::filesystem::path dir = std::filesystem::current_path() / "scratch" / name;
  // Leftovers of an earlier run are removed; a failure here throws and so fails the test.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir.string() + "/";
}

std::vector<std::string> tags_in_creation_order(std::vector<std::pair<long, std::string>> made) {
  std::stable_sort(made.begin(), made.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The ids lie close together on the circle of ids: the first made is the
  // one after the widest gap.
  size_t first = 0;
  if (made.size() > 1) {
    long pid_max = 4194304;
    std::ifstream("/proc/sys/kernel/pid_max") >> pid_max;
    // The gap across the wrap. With pid_max 32768, ids 300, 301, 32766 and 32767 give 301 here,
    // but 32465 between 301 and 32766, so the order starts at 32766 and ends with 301.
    long widest = made.front().first + pid_max - made.back().first;
    for (size_t i = 1; i < made.size(); i++)
      if (made[i].first - made[i - 1].first > widest) {
        widest = made[i].first - made[i - 1].first;
        first = i;
      }
  }
  std::vector<std::string> tags;
  for (size_t i = 0; i < made.size(); i++) tags.push_back(made[(first + i) % made.size()].second);
  return tags;
}

static std::string without_slashes(std::string name) {
  // Names of parameterised tests contain '/', which would make nested folders.
  for (char& c : name)
    if (c == '/') c = '_';
  return name;
}

std::string running_test_name() { return without_slashes(::testing::UnitTest::GetInstance()->current_test_info()->name()); }

std::string make_test_scratch_dir() {
  // This is null outside a running test, so call it only from a test or its fixture.
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  return make_scratch_dir(without_slashes(std::string(test->test_suite_name()) + "." + test->name()));
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<uint8_t> read_file_bytes(const std::string& path) {
  const std::string bytes = read_file(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Marks the test failed but lets it run on.
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  write_file(path, std::string(bytes.begin(), bytes.end()));
}

std::string golden_dir() { return std::string(TAMREL_SOURCE_DIR) + "/tests/graphs/golden/"; }

std::optional<std::string> golden_picture(const std::string& path, const std::string& now) {
  // The variable's presence alone counts, whatever its value.
  if (std::getenv("TAMREL_UPDATE_GOLDEN")) {
    write_file(path, now);
    ADD_FAILURE() << path << " written, not compared";
    return std::nullopt;
  }
  // Checked here because read_file gives the same empty text for a missing file as for an empty
  // one.
  if (!std::filesystem::exists(path)) {
    ADD_FAILURE() << "no golden picture " << path;
    return std::nullopt;
  }
  return read_file(path);
}

// fontconfig and the session bus library that the window system loads keep
// a few bytes of their set-up for the whole process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libjack.so\nleak:libportaudio.so\n"; }

void write_iq_recording(const std::string& path, const std::vector<int16_t>& iq, int32_t rate, double centre_mhz) {
  RawFileHeader header{};
  header.marker = RAWFILE_LIVE;
  header.start_time = 1767268800;  // 2026-01-01 12:00 UTC
  header.centre_mhz = centre_mhz;
  header.direction = 1;
  header.format_flags = IQ_DATA;
  header.rf_channels = 1;
  header.ad_channels = 2;
  header.ad_rate = rate;
  FILE* file = std::fopen(path.c_str(), "wb");
  ASSERT_NE(file, nullptr) << path;
  EXPECT_TRUE(write_raw_header(file, header));
  // Counts single int16_t values, two to a sample pair. EXPECT rather than ASSERT lets a failed
  // write still reach fclose, whose result shows whether the buffered bytes were written.
  EXPECT_EQ(std::fwrite(iq.data(), sizeof(int16_t), iq.size(), file), iq.size());
  ASSERT_EQ(std::fclose(file), 0);
}
