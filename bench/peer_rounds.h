// Our code against a peer that does the same work, in one process: the
// rounds alternate between the two, so that both see the same load of the
// machine, and each pair of rounds gives one ratio of processor times.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <string>
#include <vector>

inline double cpu_seconds(clockid_t clock) {
  timespec t;
  clock_gettime(clock, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}
inline double thread_cpu_seconds() { return cpu_seconds(CLOCK_THREAD_CPUTIME_ID); }
inline double process_cpu_seconds() { return cpu_seconds(CLOCK_PROCESS_CPUTIME_ID); }

// Our time over the peer's, one value per pair of rounds; the counters give
// the median and the range of the pairs.
class PeerRatios {
 public:
  void add(double ours, double peer) {
    if (peer > 0) ratios_.push_back(ours / peer);
  }
  void report(benchmark::State& state, const std::string& name = "vs_peer") {
    if (ratios_.empty()) return;
    std::sort(ratios_.begin(), ratios_.end());
    state.counters[name] = ratios_[ratios_.size() / 2];
    state.counters[name + "_min"] = ratios_.front();
    state.counters[name + "_max"] = ratios_.back();
  }

 private:
  std::vector<double> ratios_;
};
