// Sending the raw network streams of 32-bit I/Q input at 2.5 MS/s: one
// input block of 65536 bytes (8192 frames, 3.3 ms) a pass, through real
// datagrams to a socket on the loopback. The figure is the time of a pass
// over the block period (below 1: the sender keeps up).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "frame/ui_params.h"
#include "io/net_receive.h"
#include "io/net_send.h"
#include "io/network.h"
#include "io/raw18.h"
#include "io/sound_streams.h"
#include "support.h"
#include "wideband/rx_buffers.h"

namespace {

constexpr int32_t BLOCK = 65536;
constexpr double RATE = 2.5e6;
constexpr double BLOCK_SECONDS = BLOCK / 8 / RATE;

void SendNetworkData(benchmark::State& state) {
  const auto format = static_cast<int32_t>(state.range(0));
  start_clock();
  std::vector<uint8_t> timf1(BLOCK), pack(BLOCK);
  std::mt19937 random(1);
  for (auto& b : timf1) b = static_cast<uint8_t>(random());
  timf1_buf = timf1.data();
  net_pack_buf = pack.data();
  const int sink = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(sink, reinterpret_cast<sockaddr*>(&at), sizeof at);
  socklen_t length = sizeof at;
  getsockname(sink, reinterpret_cast<sockaddr*>(&at), &length);
  reset_net_streams();
  net_sockets[net_send_slot(format)] = NetSocket{static_cast<int32_t>(socket(AF_INET, SOCK_DGRAM, 0)), 1};
  net_streams[format].address = htonl(INADDR_LOOPBACK);
  net_streams[format].port = ntohs(at.sin_port);
  ui.rx_input_mode = IQ_DATA | DWORD_INPUT;
  ui.network_flag = 1 << format;
  snd[RXAD].block_bytes = BLOCK;
  snd[RXAD].interrupt_rate = static_cast<float>(1 / BLOCK_SECONDS);
  for (auto _ : state) send_network_data(0);
  state.counters["block_periods"] =
      benchmark::Counter(state.iterations() * BLOCK_SECONDS, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel(format == RAW16 ? "RAW16" : format == RAW18 ? "RAW18" : "RAW24");
  close(net_sockets[net_send_slot(format)].socket);
  net_sockets[net_send_slot(format)] = NetSocket{-1, 0};
  close(sink);
  ui.network_flag = 0;
  timf1_buf = nullptr;
  net_pack_buf = nullptr;
}
BENCHMARK(SendNetworkData)->Arg(RAW16)->Arg(RAW18)->Arg(RAW24)->Unit(benchmark::kMicrosecond);

// The receive side's conversions of one packet's payload into samples:
// RAW24's 3 bytes into the upper bytes of a 32-bit sample, and RAW18's
// packed groups back into samples.
void Raw24ToSamples(benchmark::State& state) {
  std::vector<uint8_t> payload(NET_PAYLOAD_BYTES * 100);
  std::vector<int32_t> samples(payload.size() / 3);
  std::mt19937 random(2);
  for (auto& b : payload) b = static_cast<uint8_t>(random());
  for (auto _ : state) {
    auto* to = reinterpret_cast<uint8_t*>(samples.data());
    for (size_t i = 0; i < samples.size(); i++) net24_to_sample(payload.data() + 3 * i, to + 4 * i);
    benchmark::DoNotOptimize(samples.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(samples.size()));
}
BENCHMARK(Raw24ToSamples);

void Raw18ToSamples(benchmark::State& state) {
  std::vector<int32_t> samples(BLOCK / 4);
  std::vector<uint8_t> packed(raw18_packed_bytes(BLOCK));
  for (auto _ : state) {
    raw18_unpack(packed.data(), BLOCK / 16, samples.data());
    benchmark::DoNotOptimize(samples.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(samples.size()));
}
BENCHMARK(Raw18ToSamples);

}  // namespace
