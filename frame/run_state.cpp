/*
 * Defines state shared across the program with its starting values, and derives the converter's
 * direction and frequency from the user's settings.
 */
#include "frame/run_state.h"

#include "frame/ui_params.h"

int32_t dll_version = -1;
int32_t inpout_loaded;
int16_t (*Inp32)(int16_t port_address);
void (*Out32)(int16_t port_address, int16_t data);
int32_t (*IsInpOutDriverOpen)();

int32_t no_of_processors = 1;
int32_t mmx_present;
int32_t simd_present;

const char* const mode_names[MODE_COUNT] = {
    "Weak signal CW", "Normal CW", "Meteor scatter CW", "SSB", "FM", "AM",
    "QRSS CW", "TX TEST", "SOUNDCARD TEST MODE", "ANALOG HARDWARE TUNE", "RADAR"};

int32_t rx_mode = MODE_WCW;
std::atomic<int32_t> mode_exit_code{0};
int32_t replay_is_wav;
int32_t bfo_in_use;
int32_t tx_in_mode;
int32_t converter_direction = -1;
double converter_frequency_mhz;

// Must be called again after the converter settings change, as the results are stored. Bit value 4
// of the mode selects direction 1, otherwise it is -1. The parts add up in MHz: 144 and 500000 Hz
// give 144.5.
void set_converter_offset() {
  converter_direction = (ui.converter_mode & 4) ? 1 : -1;
  converter_frequency_mhz = static_cast<uint32_t>(ui.converter_mhz) +
                            static_cast<uint32_t>(ui.converter_hz) * 1e-6;
}

std::atomic<int32_t> mode_threads_started{0};
int32_t startup_mode_pass;
int32_t mode_screen_state;
std::atomic<int32_t> rx_restart_count{0};

std::atomic<float> thread_load[THREAD_COUNT];
std::atomic<float> total_cpu_load{-1};
std::atomic<int32_t> load_update_count{0};

std::atomic<int32_t> rx_device_state{-1};
