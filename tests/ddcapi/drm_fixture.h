// The receiver library's DRM bridges with the tests' own codec: a private
// runtime folder, the registry file naming the codec's folder, and the
// codec's log and script.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "receiver_fixture.h"
#include "stream_fixture.h"

namespace fs = std::filesystem;

// One line of the codec's log.
struct LoggedBlock {
  int reset = 0, audio = 0, data = 0, count = 0;
  double peak = 0;
};

// A variant names a folder with its own build of the codec; "full" is the complete one, and the
// OMIT variant used by the start test lacks one entry.
inline std::string fake_codec_folder(const std::string& variant = "full") {
  return std::string(TAMREL_FAKE_LIB_DIR) + "/drmcdlib/" + variant;
}

class DrmTest : public ReceiverTest {
 protected:
  void SetUp() override {
    ReceiverTest::SetUp();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name)
      if (c == '/') c = '.';
    // The process id and the test's name keep parallel runs apart; a slash in the name would
    // otherwise add a folder level.
    root = fs::temp_directory_path() / ("tamrel-drm-" + std::to_string(getpid()) + "-" + name);
    fs::remove_all(root);
    fs::create_directories(root / "run");
    // Owner access only, as the XDG specification demands of a runtime folder.
    fs::permissions(root / "run", fs::perms::owner_all);
    for (const char* name : {"XDG_RUNTIME_DIR", "TAMREL_REGISTRY", "FAKE_DRMCDLIB_LOG", "FAKE_DRMCDLIB_SCRIPT"}) {
      const char* value = getenv(name);
      // An unset variable is remembered as nullopt, distinct from an empty one, so TearDown can
      // unset it again.
      saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    setenv("XDG_RUNTIME_DIR", (root / "run").c_str(), 1);
    setenv("TAMREL_REGISTRY", (root / "registry").c_str(), 1);
    setenv("FAKE_DRMCDLIB_LOG", (root / "codec.log").c_str(), 1);
    setenv("FAKE_DRMCDLIB_SCRIPT", (root / "script").c_str(), 1);
    use_codec_folder(fake_codec_folder());
  }
  void TearDown() override {
    // Closes the devices while the environment still points into root and the folder exists, since
    // a bridge's program lies below root/run.
    for (TDevice* d : devices) d->Close();
    ReceiverTest::TearDown();
    for (const auto& [name, value] : saved)
      if (value)
        setenv(name.c_str(), value->c_str(), 1);
      else
        unsetenv(name.c_str());
    fs::remove_all(root);
  }
  void use_codec_folder(const std::string& folder) {
    // Replaces the file on each call, so the latest folder counts. The unrelated first line makes
    // the reader find its key by name, not by position.
    std::ofstream(root / "registry") << "Other\\Key=/nowhere\nSoftware\\Solvanta\\Quillet\\Path=" << folder << "\n";
  }
  void script(const std::vector<std::string>& lines) {
    std::ofstream out(root / "script");
    for (const std::string& line : lines) out << line << "\n";
  }
  std::vector<LoggedBlock> logged() {
    std::vector<LoggedBlock> blocks;
    std::ifstream in(root / "codec.log");
    std::string line;
    while (std::getline(in, line)) {
      LoggedBlock b;
      // The starred field is matched but not stored or counted, so a complete line gives 5, not 6.
      // Other lines of the log are skipped.
      if (std::sscanf(line.c_str(), "process reset=%d audio=%d data=%d count=%d first=%*d peak=%lf", &b.reset,
                      &b.audio, &b.data, &b.count, &b.peak) == 5)
        blocks.push_back(b);
    }
    return blocks;
  }
  fs::path program_folder() const { return root / "run" / "VT84RXAPI"; }
  // Not reaped yet (a zombie counts).
  static bool alive(pid_t pid) { return pid > 0 && kill(pid, 0) == 0; }
  // Neither reaped nor ended.
  static bool running(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (pid <= 0 || !std::getline(stat, line) || line.rfind(')') == std::string::npos) return false;
    // The name in parentheses may itself contain spaces or parentheses, so the search runs from
    // the end. In "42 (a b) S 1" the state letter is two places after the last parenthesis.
    const size_t state = line.rfind(')') + 2;
    return state < line.size() && line[state] != 'Z';
  }
  static pid_t bridge_of(TDevice& d, DWORD channel) { return d.Channels[channel].Demodulator.Bridge.Process; }
  static std::vector<uint8_t> drm_state(TDevice& d, DWORD channel) {
    // The 0xEE filling exposes bytes that the call does not write.
    std::vector<uint8_t> record(drm_state_record_size, 0xEE);
    EXPECT_TRUE(d.GetDemodulatorState(channel, DEMOD_STATE_DRM, record.data(), drm_state_record_size));
    return record;
  }
  TDevice& demo() {
    TDevice& d = device();
    EXPECT_TRUE(d.Open(nullptr));
    EXPECT_TRUE(d.SetPower(TRUE));
    d.SetCallbackObject(&callback);
    return d;
  }

  fs::path root;
  std::map<std::string, std::optional<std::string>> saved;
  // Devices hold its address from demo() on, so they must be closed before the fixture goes;
  // TearDown does that.
  RecordingCallback callback;
};
