// Wake-up latency between two threads through the numbered events.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "frame/events.h"

static void EventPingPong(benchmark::State& state) {
  create_event(EVENT_TX_SOUND);
  create_event(EVENT_RX_SOUND);
  std::atomic<bool> stop{false};
  std::thread echo([&] {
    for (;;) {
      wait_event(EVENT_TX_SOUND);
      if (stop) break;
      set_event(EVENT_RX_SOUND);
    }
  });
  for (auto _ : state) {
    set_event(EVENT_TX_SOUND);
    wait_event(EVENT_RX_SOUND);
  }
  // stop is set before the last event, so the echo thread it wakes leaves without answering; the
  // join precedes the closes.
  stop = true;
  set_event(EVENT_TX_SOUND);
  echo.join();
  close_event(EVENT_TX_SOUND);
  close_event(EVENT_RX_SOUND);
  state.SetLabel("one round trip = two wake-ups");
}
// Real time, because the main thread sleeps while the echo thread answers.
BENCHMARK(EventPingPong)->UseRealTime();
