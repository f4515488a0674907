// The Orvel units on the fake inpout32's chain (LPT1, read pin 10), with
// the program's Inp32/Out32 bound to the fake and a drain of the transfer.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "drivers/orvel.h"
#include "drivers/ports.h"
#include "drivers/test_library_dir.h"
#include "frame/events.h"
#include "frame/par_files.h"
#include "frame/run_state.h"
#include "frame/ui_params.h"

struct FakeChain {
  void (*reset)(int silent_unit) = nullptr;
  int (*trace)(char* out, int size) = nullptr;
  int (*latched)(int unit) = nullptr;
  int (*latch_count)(int unit) = nullptr;

  // Binds the chain's accessors in a loaded fake.
  bool bind(void* library) {
    if (library == nullptr) return false;
    reset = reinterpret_cast<void (*)(int)>(dlsym(library, "fake_orvel_reset"));
    trace = reinterpret_cast<int (*)(char*, int)>(dlsym(library, "fake_orvel_trace"));
    latched = reinterpret_cast<int (*)(int)>(dlsym(library, "fake_orvel_latched"));
    latch_count = reinterpret_cast<int (*)(int)>(dlsym(library, "fake_orvel_latch_count"));
    return reset && trace && latched && latch_count;
  }
  std::string writes() const {
    static char text[1 << 16];
    trace(text, sizeof text);
    return text;
  }
};

// Inp32/Out32 bound to the fake inpout32 while it lives; the Orvel port at
// `port` with read pin 10 ready, the units reset, PTT off (bit value 2
// high: receive).
class FakeInpout {
 public:
  FakeInpout() {
    library_ = dlopen((fake_library_dir("libinpout32") + "libinpout32.so").c_str(), RTLD_NOW);
    if (!chain_.bind(library_)) return;
    Inp32 = reinterpret_cast<int16_t (*)(int16_t)>(dlsym(library_, "Inp32"));
    Out32 = reinterpret_cast<void (*)(int16_t, int16_t)>(dlsym(library_, "Out32"));
    inpout_loaded = 1;
    use_port(888);
    chain_.reset(0);
  }
  ~FakeInpout() {
    Inp32 = nullptr;
    Out32 = nullptr;
    inpout_loaded = 0;
    orvel_port_ready = 0;
    orvel_par[ORVEL_PARPORT] = 0;
    if (library_) dlclose(library_);
  }
  FakeInpout(const FakeInpout&) = delete;
  FakeInpout& operator=(const FakeInpout&) = delete;
  bool ok() const { return Inp32 != nullptr; }
  FakeChain& chain() { return chain_; }
  static void use_port(int32_t port) {
    set_orvel_par_defaults();
    orvel_par[ORVEL_PARPORT] = port;
    orvel_par[ORVEL_PARPORT_PIN] = 10;
    set_orvel_port(1);
    init_orvel_units();
    orvel_control_shadow = 2;
  }

 private:
  void* library_ = nullptr;
  FakeChain chain_;
};

class OrvelChainFixture : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(inpout_.ok()); }
  static void use_port(int32_t port) { FakeInpout::use_port(port); }
  // Steps the transfer until it is idle; the steps taken.
  static int drain() {
    int steps = 0;
    while (orvel_state != 0 && steps < 10000) {
      run_orvel_state_machine();
      steps++;
    }
    return steps;
  }
  static void tune(double mhz) {
    fg_par.center_freq = mhz;
    set_orvel_frequency();
  }
  FakeInpout inpout_;
  FakeChain& chain_ = inpout_.chain();
};
