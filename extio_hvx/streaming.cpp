// The sample stream: a ring of bulk reads kept queued on the sample pipe,
// the reader thread that turns each completed read into one block for the
// host's callback, and the start and stop sequences.
#include <chrono>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "extio_hvx/conversion.h"
#include "extio_hvx/plugin_state.h"
#include "platform/dynlib.h"

namespace hvx {

namespace {

struct ReadSlot {
  UsbRead read;
  uint32_t submit_error;  // ERROR_IO_PENDING: queued
  bool completion_result;
};

// Made once at the first start for the life of the plug-in, so that
// nothing is allocated while streaming.
std::vector<unsigned char> ring;
std::unique_ptr<ReadSlot[]> slots;
std::vector<float> output_block;
std::vector<unsigned char> zero_block;

void sleep_ms(int32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void allocate_buffers() {
  if (slots) return;
  ring.resize(static_cast<size_t>(this_build.read_slots) * this_build.slot_bytes);
  slots = std::make_unique<ReadSlot[]>(this_build.read_slots);
  output_block.resize(2 * BLOCK_SAMPLES);
  zero_block.resize(static_cast<size_t>(2 * BLOCK_SAMPLES) * sizeof(float));
}

void ResetStreamBuffers() {
  allocate_buffers();
  if (!usb_flush_pipe(device_state.device, device_state.bulk_in.id)) set_error(ERR_WINUSB);
  std::memset(ring.data(), 0, ring.size());
  std::memset(output_block.data(), 0, output_block.size() * sizeof(float));
  for (int32_t k = 0; k < this_build.read_slots; ++k) {
    slots[k].submit_error = 0;
    slots[k].completion_result = false;
  }
  stream.slot_index = 0;
  stream.slot_offset = 0;
  stream.counters[0] = stream.counters[1] = 0;
}

void CloseReadEvents() {
  for (int32_t k = 0; k < this_build.read_slots; ++k) usb_destroy_read(&slots[k].read);
}

bool CreateReadEvents() {
  for (int32_t k = 0; k < this_build.read_slots; ++k)
    if (!usb_create_read(&slots[k].read)) {
      set_error(ERR_CREATE_EVENT);
      CloseReadEvents();
      return false;
    }
  return true;
}

void submit_slot(int32_t k) {
  ReadSlot& slot = slots[k];
  usb_read_pipe(device_state.device, device_state.bulk_in.id,
                ring.data() + static_cast<size_t>(k) * this_build.slot_bytes, this_build.slot_bytes, &slot.read);
  slot.submit_error = platform::last_error();
}

// A short read leaves the end of its slot as an older block wrote it: that
// part becomes zeros, not old samples.
void DeliverBlock(unsigned char* data, int32_t transferred) {
  if (transferred >= 0 && transferred < this_build.slot_bytes)
    std::memset(data + transferred, 0, this_build.slot_bytes - transferred);
  const bool sixteen = this_build.wire_sample_bits == 16;
  ConvertBlock(data, this_build.wire_sample_bits, BLOCK_SAMPLES, front_end.gain.load(std::memory_order_relaxed),
               sixteen ? stream.scale16 : stream.scale32, stream.swap_iq.load(std::memory_order_relaxed),
               output_block.data());
  unsigned char status = 0;
  uint8_t count = 0;
  if (VendorIn(REQ_STATUS, 0, 0, 1, &status, &count))
    stream.device_status.store(status, std::memory_order_relaxed);
  else
    set_error(ERR_CONTROL_TRANSFER);
  if (CallbackMode.load() == 2) {
    if (control_callback)
      control_callback(stream.control_count,
                       ((stream.device_status.load(std::memory_order_relaxed) & 0x0C) << 6) | error_code.load(),
                       stream.control_iq_offset, output_block.data(), zero_block.data());
  } else if (host_callback) {
    host_callback(0, EXTIO_STATUS_DATA, 0.0f, output_block.data());
  }
}

void ReaderThread() {
  for (int32_t k = stream.slot_index; k < this_build.read_slots; ++k) submit_slot(k);
  stream.slot_index = 0;
  stream.slot_offset = 0;
  while (stream.run.load(std::memory_order_acquire)) {
    ReadSlot& slot = slots[stream.slot_index];
    // A read that could not be queued is never polled: delivery stops
    // here until the stream is stopped.
    if (slot.submit_error != ERROR_IO_PENDING) {
      sleep_ms(1);
      continue;
    }
    int32_t transferred = 0;
    slot.completion_result = usb_read_result(device_state.device, &slot.read, &transferred);
    if (!slot.completion_result) {
      sleep_ms(1);
      continue;
    }
    DeliverBlock(ring.data() + stream.slot_offset, transferred);
    submit_slot(stream.slot_index);
    stream.slot_index = (stream.slot_index + 1) % this_build.read_slots;
    stream.slot_offset = stream.slot_index * this_build.slot_bytes;
  }
}

bool StartReaderThread() {
  stream.run.store(true, std::memory_order_release);
  try {
    stream.reader = std::thread(ReaderThread);
  } catch (const std::system_error&) {
    stream.run.store(false);
    CloseReadEvents();
    return false;
  }
  sleep_ms(1);
  if (!EchoRequest(REQ_STREAM_START, 0, 0)) set_error(ERR_FRONTEND_REQUEST);
  return true;
}

// The reads still queued are cancelled and awaited before their records
// and the ring go: a later start zeroes the ring and reuses the records.
void stop_reader() {
  stream.run.store(false, std::memory_order_release);
  sleep_ms(100);
  if (stream.reader.joinable()) stream.reader.join();
  for (int32_t k = 0; k < this_build.read_slots; ++k) usb_cancel_read(&slots[k].read);
  for (int32_t k = 0; k < this_build.read_slots; ++k) usb_await_read(&slots[k].read);
  CloseReadEvents();
}

bool running() { return stream.reader.joinable(); }

}  // namespace

void StartStream() {
  if (running() || !device_state.open || device_state.open_result != OPEN_OK) return;
  ResetStreamBuffers();
  if (!CreateReadEvents()) return;
  StartReaderThread();
}

void StopStream() {
  if (this_build.later_revision) {
    if (!device_state.open || stream.closed_by_close) {
      stream.closed_by_close = false;
      return;
    }
    stream.stopping = true;
    if (running()) stop_reader();
    stream.stopping = false;
    return;
  }
  if (running()) stop_reader();
}

void CloseStream() {
  while (stream.stopping.load()) sleep_ms(10);
  if (running()) {
    stream.closed_by_close = true;
    stop_reader();
  }
}

}  // namespace hvx
