// A JACK server of the test's own on the dummy backend, which keeps time,
// and the tests' client jack_tone on it: a device of Portaudio's JACK host
// API that plays a complex tone and records what is played to it.
#pragma once

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "program_under_x.h"

struct JackServer {
  std::string name = "tamrel_jack_" + std::to_string(getpid());
  // For the programs that use the server: Portaudio's JACK host API lists
  // the clients of the server; the machine's ALSA devices are kept out of
  // the list with a HOME of the test's own.
  Environment environment;
  pid_t jackd = -1;
  pid_t client = -1;

  // Starts both in `dir`; the client plays `tone_hz` and records into
  // `recording`.
  void start(const std::string& dir, int32_t rate, double tone_hz, const std::string& recording) {
    environment = {{"JACK_DEFAULT_SERVER", name}, {"JACK_NO_START_SERVER", "1"}, {"HOME", dir}};
    jackd = spawn({"jackd", "-n", name, "--no-realtime", "-d", "dummy", "-r", std::to_string(rate), "-p", "1920"}, dir,
                  dir + "jackd.log", environment);
    ASSERT_TRUE(eventually(
        [this] {
          jack_client_t* probe = jack_client_open(
              "probe", static_cast<jack_options_t>(JackNoStartServer | JackServerName), nullptr, name.c_str());
          if (probe) jack_client_close(probe);
          return probe != nullptr;
        },
        20000))
        << "jackd did not start: scripts/install-deps installs jackd2";
    client = spawn({build_dir + "jack_tone", name, std::to_string(tone_hz), recording}, dir, dir + "jack_tone.log",
                   environment);
    ASSERT_TRUE(eventually([&] {
      std::ifstream log(dir + "jack_tone.log");
      return std::string(std::istreambuf_iterator<char>(log), {}).find("running") != std::string::npos;
    })) << "jack_tone did not start";
  }

  void stop() {
    for (pid_t pid : {client, jackd}) {
      if (pid <= 0) continue;
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    client = jackd = -1;
  }
  ~JackServer() { stop(); }
};
