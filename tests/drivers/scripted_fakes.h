// The script and the call log of the scripted fakes
// (tests/drivers/fakes/fake_script.h) for one test, and a fixture that runs
// a test in a directory of its own with them and a frame buffer.
#pragma once

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "frame/fonts.h"
#include "frame/run_state.h"
#include "frame/screen.h"
#include "frame/threads.h"
#include "support.h"

class FakeScript {
 public:
  explicit FakeScript(const std::string& dir) : log_(dir + "/calls.log") {
    setenv("TAMREL_FAKE_LOG", log_.c_str(), 1);
  }
  ~FakeScript() {
    for (const std::string& name : names_) unsetenv(name.c_str());
    unsetenv("TAMREL_FAKE_LOG");
  }
  FakeScript(const FakeScript&) = delete;
  FakeScript& operator=(const FakeScript&) = delete;

  // FAKE_<entry> or another setting of the fakes, until the end of the test.
  void set(const char* name, const char* value) {
    setenv(name, value, 1);
    names_.push_back(name);
  }
  std::string calls() const { return read_file(log_); }
  bool logged(const std::string& line) const { return calls().find(line + "\n") != std::string::npos; }
  // The same for calls made on another thread into the loaded fake at
  // `library`: true once the line is logged and the fake's count of lines
  // covers the file, so that what the caller did before the call is seen.
  bool logged_by(const std::string& library, const std::string& line) const {
    const std::string text = calls();
    if (text.find(line + "\n") == std::string::npos) return false;
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    const auto lines = reinterpret_cast<int (*)()>(dlsym(handle, "fake_log_lines"));
    const bool covered = lines && lines() >= std::count(text.begin(), text.end(), '\n');
    dlclose(handle);
    return covered;
  }
  void clear() const { std::filesystem::remove(log_); }

 private:
  std::string log_;
  std::vector<std::string> names_;
};

class ScriptedFakesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_global_state();
    start_clock();
    old_dir_ = std::filesystem::current_path();
    dir_ = make_test_scratch_dir();
    std::filesystem::current_path(dir_);
    fakes_ = std::make_unique<FakeScript>(dir_);
    create_frame_buffer(1024, 768);
    select_font(1);
    rx_device_state = -1;
  }
  void TearDown() override {
    fakes_.reset();
    std::filesystem::current_path(old_dir_);
    clear_global_state();
  }
  void script(const char* name, const char* value) { fakes_->set(name, value); }
  std::string calls() const { return fakes_->calls(); }
  void clear_calls() const { fakes_->clear(); }

  std::filesystem::path old_dir_;
  std::string dir_;
  std::unique_ptr<FakeScript> fakes_;
};
