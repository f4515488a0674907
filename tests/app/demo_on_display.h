// The demo as `make run` replays it, in an X server of the test's own: the
// run script and the build beside it in the test's directory, the run
// directory that the script fills under it, and ALSA's default device
// writing what it plays to out.wav in the test's directory.
#pragma once

#include <alsa/asoundlib.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "frame/par_files.h"
#include "frame/run_state.h"
#include "program_under_x.h"

// The demo's carrier that drifts 300 Hz up through the recording, from
// 11 kHz above its centre.
constexpr double DRIFTING_CARRIER_MHZ = 7.061;

class DemoOnDisplay : public ProgramOnDisplay {
 protected:
  Environment environment;

  void SetUp() override {
    ProgramOnDisplay::SetUp();
    // The tree that `make run` works in: the script, and the build beside it.
    fs::create_directories(dir + "scripts");
    fs::copy_file(std::string(TAMREL_SOURCE_DIR) + "/scripts/run-tamrel", dir + "scripts/run-tamrel");
    fs::permissions(dir + "scripts/run-tamrel", fs::perms::owner_exec, fs::perm_options::add);
    fs::create_directory_symlink(TAMREL_BINARY_DIR, dir + "build");
    run_dir = dir + "run/";
    // The sound card: ALSA's default device, writing what it plays to a
    // WAV file, at the pace of its format.
    std::ofstream(dir + "asound.conf") << "pcm.!default {\n type file\n slave.pcm \"null\"\n file \"" << dir
                                        << "out.wav\"\n format \"wav\"\n hint { show on description \"test\" }\n}\n";
    environment = {{"ALSA_CONFIG_PATH", std::string(snd_config_topdir()) + "/alsa.conf:" + dir + "asound.conf"}};
  }

  // The demo's settings made beforehand, which the script then leaves
  // alone, with lines of par_demo replaced. They are made with the test's
  // sound card, whose number the output device is.
  void make_demo_settings(const std::vector<std::pair<std::string, std::string>>& replaced) {
    fs::create_directories(run_dir);
    fs::copy_file(build_dir + "demo.raw", run_dir + "demo.raw");
    std::string make_settings;
    for (const auto& [name, value] : environment) make_settings += name + "='" + value + "' ";
    make_settings += build_dir + "make-demo-recording settings " + run_dir + " demo.raw";
    ASSERT_EQ(std::system(make_settings.c_str()), 0);
    std::string settings = read_file(run_dir + "par_demo");
    for (const auto& [from, to] : replaced) {
      ASSERT_NE(settings.find(from), std::string::npos) << settings;
      settings.replace(settings.find(from), from.size(), to);
    }
    write_file(run_dir + "par_demo", settings);
  }

  // `make run`, up to its main menu; `ui` then holds the settings that the
  // script wrote. A launcher (a command and its arguments) runs the script.
  void start_demo_program(std::vector<std::string> launcher = {}) {
    launcher.insert(launcher.end(), {dir + "scripts/run-tamrel", "build"});
    run_program(launcher, environment, dir);
    ASSERT_TRUE(eventually([&] { return read_userint_file((run_dir + USERINT_FILE).c_str(), ui) == 0; }, 20000))
        << log();
    await_window();
  }

  // The demo being replayed in CW: its drifting carrier picked while its
  // peak stands within two columns of its start; the BFO frequency. The
  // window files are read from the run directory.
  double pick_drifting_carrier() {
    fs::current_path(run_dir);
    rx_mode = MODE_CW;
    alt_parfile_name = "par_demo";
    EXPECT_TRUE(eventually([] { return read_window_pars(WINPAR_WG) == 1; }, 20000)) << log();
    GraphSignal carrier;
    const bool early = eventually(
        [&] {
          carrier = find_on_wide_graph(shot("wide_graph"), DRIFTING_CARRIER_MHZ);
          return carrier.stands_out && carrier.scale.value_at(carrier.peak) - DRIFTING_CARRIER_MHZ <=
                                           2 * std::fabs(carrier.scale.per_column);
        },
        30000);
    EXPECT_TRUE(early) << "the carrier's peak at " << carrier.scale.value_at(carrier.peak) << " MHz";
    const double bfo_hz = pick_signal(carrier, carrier.scale.value_at(carrier.peak));
    EXPECT_FALSE(std::isnan(bfo_hz)) << "no BFO frequency below the baseband graph";
    return bfo_hz;
  }
};
