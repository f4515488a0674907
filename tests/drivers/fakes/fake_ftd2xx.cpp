// A fake FTDI library with an SDR-14 or SDR-IQ behind it: it answers the
// control-item requests, echoes sets, keeps the AD6620 register writes
// and, while the receiver state is run, queues 8192-byte data blocks of
// the two carriers at the rate by the clock. Tests choose the model and
// inject an overrun word, a length-6 reply, a failed read or a read that
// blocks until FT_Close, through the fake_ftd2xx_ calls.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "two_carriers.h"

#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Clock = std::chrono::steady_clock;

struct Fake {
  std::mutex lock;
  std::condition_variable changed;
  std::string model = "SDR-IQ";
  bool open = false;
  bool running = false;
  int32_t rate = 166666;
  std::deque<uint8_t> out;
  std::vector<uint8_t> in;
  std::map<int32_t, uint32_t> registers;
  std::vector<std::vector<uint8_t>> sets;  // every set message, in order
  int32_t opens = 0, runs = 0, acks = 0;
  int32_t inject = 0;
  Clock::time_point start;
  int64_t frames = 0;
  TwoCarriers signal{166666};
} fake;

void queue(const std::vector<uint8_t>& bytes) { fake.out.insert(fake.out.end(), bytes.begin(), bytes.end()); }

void reply_to(const uint8_t* m, int32_t length) {
  const int32_t type = m[1] >> 5;
  const int32_t item = m[2] | m[3] << 8;
  if (type == 5) {
    uint32_t v;
    memcpy(&v, m + 4, 4);
    fake.registers[item] = v;
    return;
  }
  if (type == 3) {
    fake.acks++;
    return;
  }
  if (type == 1) {
    std::vector<uint8_t> a = {0, 0, m[2], m[3]};
    auto text = [&](const std::string& t) { a.insert(a.end(), t.begin(), t.end() + 1); };
    if (item == 1)
      text(fake.model);
    else if (item == 2)
      text("FAKE0001");
    else
      a.insert(a.end(), {static_cast<uint8_t>(item == 3 ? 205 : 107), 0});
    a[0] = static_cast<uint8_t>(a.size());
    queue(a);
    return;
  }
  fake.sets.emplace_back(m, m + length);
  if (item == 0x0018) {
    fake.running = m[5] == 2;
    if (fake.running) {
      fake.runs++;
      fake.start = Clock::now();
      fake.frames = 0;
      fake.signal = TwoCarriers(fake.rate);
      return;  // a run is not answered
    }
  }
  queue(std::vector<uint8_t>(m, m + length));
}

// The blocks due by the clock.
void stream() {
  if (!fake.running) return;
  const double due = std::chrono::duration<double>(Clock::now() - fake.start).count() * fake.rate;
  while (fake.frames + 2048 <= due && fake.out.size() < 65536) {
    if (fake.inject == 1 || fake.inject == 2) {
      // An overrun word, or a gain reply, before the next block.
      queue(fake.inject == 1 ? std::vector<uint8_t>{0x0C, 0x00} : std::vector<uint8_t>{0x06, 0x00, 0x38, 0x00, 0x00, 0x00});
      fake.inject = 0;
    }
    std::vector<uint8_t> block = {0x00, 0x80};
    block.reserve(8194);
    for (int32_t f = 0; f < 2048; f++) {
      double i, q;
      fake.signal.next(i, q);
      for (double v : {i, q}) {
        const int32_t x = TwoCarriers::to_integer(v, 32768.0);
        block.push_back(static_cast<uint8_t>(x));
        block.push_back(static_cast<uint8_t>(x >> 8));
      }
    }
    queue(block);
    fake.frames += 2048;
  }
}

}  // namespace

EXPORT void fake_ftd2xx_set_model(const char* model, int32_t rate) {
  std::lock_guard<std::mutex> hold(fake.lock);
  fake.model = model;
  fake.rate = rate;
}
// 1 an overrun word, 2 a length-6 reply, 3 a failed read, 4 a read that
// blocks until FT_Close.
EXPORT void fake_ftd2xx_inject(int32_t what) {
  std::lock_guard<std::mutex> hold(fake.lock);
  fake.inject = what;
}
EXPORT uint32_t fake_ftd2xx_register(int32_t reg) {
  std::lock_guard<std::mutex> hold(fake.lock);
  return fake.registers.count(reg) ? fake.registers[reg] : 0xFFFFFFFF;
}
EXPORT int32_t fake_ftd2xx_counts(int32_t* opens, int32_t* runs, int32_t* acks) {
  std::lock_guard<std::mutex> hold(fake.lock);
  *opens = fake.opens;
  *runs = fake.runs;
  *acks = fake.acks;
  return fake.open ? 1 : 0;
}
// Whether a set message with these bytes came.
EXPORT int32_t fake_ftd2xx_received(const uint8_t* bytes, int32_t length) {
  std::lock_guard<std::mutex> hold(fake.lock);
  for (const auto& m : fake.sets)
    if (static_cast<int32_t>(m.size()) == length && memcmp(m.data(), bytes, length) == 0) return 1;
  return 0;
}

EXPORT uint32_t FT_OpenEx(void* arg, uint32_t flags, void** handle) {
  std::lock_guard<std::mutex> hold(fake.lock);
  if (flags != 2 || fake.open || fake.model != static_cast<const char*>(arg)) return 2;
  fake.open = true;
  fake.running = false;
  fake.out.clear();
  fake.in.clear();
  fake.opens++;
  *handle = &fake;
  return 0;
}

EXPORT uint32_t FT_Close(void*) {
  std::lock_guard<std::mutex> hold(fake.lock);
  fake.open = false;
  fake.running = false;
  fake.changed.notify_all();
  return 0;
}

EXPORT uint32_t FT_Write(void*, void* buffer, uint32_t length, uint32_t* written) {
  std::lock_guard<std::mutex> hold(fake.lock);
  if (!fake.open) return 4;
  const auto* p = static_cast<const uint8_t*>(buffer);
  fake.in.insert(fake.in.end(), p, p + length);
  for (;;) {
    if (fake.in.size() < 2) break;
    const int32_t n = (fake.in[0] | fake.in[1] << 8) & 0x1FFF;
    if (n < 3 || static_cast<int32_t>(fake.in.size()) < n) break;
    reply_to(fake.in.data(), n);
    fake.in.erase(fake.in.begin(), fake.in.begin() + n);
  }
  *written = length;
  fake.changed.notify_all();
  return 0;
}

EXPORT uint32_t FT_Read(void*, void* buffer, uint32_t length, uint32_t* read) {
  std::unique_lock<std::mutex> hold(fake.lock);
  *read = 0;
  if (fake.inject == 3) {
    fake.inject = 0;
    return 4;
  }
  if (fake.inject == 4) {
    fake.changed.wait(hold, [] { return !fake.open; });
    return 4;
  }
  const auto end = Clock::now() + std::chrono::milliseconds(500);
  auto* to = static_cast<uint8_t*>(buffer);
  while (*read < length && fake.open) {
    stream();
    while (*read < length && !fake.out.empty()) {
      to[(*read)++] = fake.out.front();
      fake.out.pop_front();
    }
    if (*read == length || Clock::now() >= end) break;
    fake.changed.wait_for(hold, std::chrono::milliseconds(2));
  }
  return fake.open ? 0 : 4;
}

#ifndef OMIT_FT_GetQueueStatus
EXPORT uint32_t FT_GetQueueStatus(void*, uint32_t* queued) {
  std::lock_guard<std::mutex> hold(fake.lock);
  stream();
  *queued = static_cast<uint32_t>(fake.out.size());
  return fake.open ? 0 : 4;
}
#endif

EXPORT uint32_t FT_SetTimeouts(void*, uint32_t, uint32_t) { return 0; }
EXPORT uint32_t FT_SetResetPipeRetryCount(void*, uint32_t) { return 0; }
EXPORT uint32_t FT_ResetDevice(void*) { return 0; }
