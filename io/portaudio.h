// Portaudio, loaded while the program runs: the library choice, the start
// and end of Portaudio, one stream per sound stream moving one block per
// callback, and the device probing of the set-up screens.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// Bits 5 to 7 of `ui.native_alsa`: the number 1 to 5 of the library file.
constexpr int32_t SND_PA_LIBRARY = 0xE0;
constexpr int32_t SND_PA_LIBRARY_SHIFT = 5;
constexpr int32_t PA_LIBRARY_COUNT = 5;
// The library files, by number - 1.
extern const char* const pa_library_names[PA_LIBRARY_COUNT];

// 1 after a successful start of Portaudio.
extern int32_t portaudio_started;
// Set when both version entry points are present.
extern int32_t pa_has_version;
// Byte offset in the timf1 ring where the RX input callback writes next.
extern std::atomic<int32_t> rxad_pa_pos;

// The set-up screen to pick the library: its index 0 to 4, or -1.
int select_portaudio_library();
// 0 loaded, -1 failed (the failure screen has been shown).
int load_portaudio();
void unload_portaudio();
// 1 fine, 0 failed. Starts Portaudio when a stream uses it, ends it when
// none does any more.
int init_portaudio();
void terminate_portaudio();

// The most frames the host of the TX stream moved in one go (its period)
// since the stream opened through Portaudio: a host may take or give many
// of our blocks at once. 0 while unknown or without Portaudio.
int32_t pa_host_block_frames(int32_t stream);

// Called by the stream openers and closers when the stream's bit is set.
void open_rxad_pa();
void close_rxad_pa();
void open_rxda_pa();
void close_rxda_pa();
void open_txad_pa();
void close_txad_pa();
void open_txda_pa();
void close_txda_pa();

// Directions of the device probing; 0 and 3 are inputs.
enum PaDirection : int32_t {
  PA_RX_INPUT = 0,
  PA_RX_OUTPUT = 1,
  PA_TX_OUTPUT = 2,
  PA_TX_INPUT = 3,
};

// What a device offers for a direction.
struct PaDeviceRange {
  std::string device_name;
  std::string host_api;
  double max_rate = 0;
  double min_rate = 0;
  int32_t max_bytes = 0;
  int32_t min_bytes = 0;
  int32_t max_channels = 0;
  int32_t min_channels = 0;
};
// -1 not usable, 0 usable, 1 usable but of a host API that is not first
// class (offered to experts only).
int32_t test_pa_device(int32_t device, int32_t direction, PaDeviceRange& range);
// What an RX output device offers, into the RX output fields of `ui`.
void store_rx_output_range(const PaDeviceRange& range);
// The device list and selection screen; writes the direction's ui fields.
void select_pa_device(int32_t direction, int32_t* line);
// Lists the standard rates the device supports for the direction from
// screen line `*line` on and lets the user pick one into `rate`.
void select_pa_speed(int32_t device, int32_t direction, int32_t* line, int32_t* rate);
