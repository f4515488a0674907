// The network receivers' sample stream at 2 MS/s: datagrams on the
// loopback taken by the UDP stream into timf1 (16-bit samples
// copied, 24-bit ones widened to 32 bits), and the widening alone; as the
// real-time factor (processor time over the signal's time; below 1 it
// keeps up).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "drivers/control_items.h"
#include "frame/threads.h"
#include "io/sound_streams.h"
#include "support.h"
#include "wideband/rx_buffers.h"
#include "wideband/rx_sizing.h"

namespace {

constexpr double RATE = 2000000;

void real_time_factor(benchmark::State& state, int64_t pairs) {
  state.counters["real_time_factor"] =
      benchmark::Counter(static_cast<double>(pairs) / RATE, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A ring that the stream writes round without handing blocks over.
struct BenchRing {
  std::vector<uint8_t> ring = std::vector<uint8_t>(1 << 20);
  BenchRing() {
    timf1_buf = ring.data();
    timf1_bytes = static_cast<int32_t>(ring.size());
    timf1_mask = timf1_bytes - 1;
    timf1_wr = 0;
    snd[RXAD].block_bytes = timf1_bytes;
  }
};

void UdpStreamIntoRing(benchmark::State& state) {
  const int32_t kind_index = static_cast<int32_t>(state.range(0));
  const UdpKind& kind = udp_kinds[kind_index];
  state.SetLabel(kind.bits24 ? "24-bit large" : "16-bit large");
  BenchRing ring;
  clear_global_state();
  thread_command[THREAD_AFED] = THRCMD_RUN;
  const int32_t port = 47000 + kind_index;
  UdpStream stream;
  if (!open_udp_stream(stream, kind_index, &port, 1, 1391, false, THREAD_AFED)) {
    state.SkipWithError("no UDP socket");
    return;
  }
  const int32_t sender = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<uint8_t> datagram(kind.datagram_bytes, 0x5A);
  datagram[0] = static_cast<uint8_t>(kind.header);
  datagram[1] = static_cast<uint8_t>(kind.header >> 8);
  uint16_t number = 0;
  const int32_t pairs = kind.sample_bytes / (kind.bits24 ? 6 : 4);
  // The peer's sends are not timed: batches that the socket's buffer holds.
  constexpr int32_t BATCH = 32;
  for (auto _ : state) {
    state.PauseTiming();
    for (int32_t k = 0; k < BATCH; k++) {
      datagram[2] = static_cast<uint8_t>(number);
      datagram[3] = static_cast<uint8_t>(number >> 8);
      number++;
      sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    state.ResumeTiming();
    for (int32_t k = 0; k < BATCH; k++) receive_udp_stream(stream);
  }
  real_time_factor(state, state.iterations() * BATCH * pairs);
  close(sender);
  close_udp_stream(stream);
  thread_command[THREAD_AFED] = THRCMD_NONE;
}
BENCHMARK(UdpStreamIntoRing)->Arg(0)->Arg(2);

void Widen24To32(benchmark::State& state) {
  std::vector<uint8_t> from(1440, 0x33), to(1920);
  for (auto _ : state) {
    widen_24_to_32(from.data(), 480, to.data());
    benchmark::DoNotOptimize(to.data());
  }
  real_time_factor(state, state.iterations() * 240);
}
BENCHMARK(Widen24To32);

}  // namespace
