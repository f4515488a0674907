// The Orvel test and calibration screen (thread Tune of mode J).
#pragma once

#include <atomic>
#include <cstdint>

void run_orvel_tune_thread();

// The level the Tune screen shows as 0 dB, in hundredths of a dB.
extern std::atomic<float> tune_level_reference;

// The unit-loading steps of the screen, each followed by 1 ms.
void set_orvel_control(int32_t byte);
// Puts the address on the data register and counts an echo error when the
// read pin does not show the expected level.
void latch_orvel_unit(int32_t address, int32_t expect_low);
void clock_orvel_bit(int32_t bit);
// The integration length of one position in bytes of timf1, set by the
// mode runner before it starts the thread.
extern int32_t tune_buffer_bytes;
// Echo errors since the screen last looked.
extern std::atomic<int32_t> orvel_echo_errors;
// The power sums of the positions of one cycle per channel: segment n of
// the k-th position after the cycle start at n + k q.
constexpr int32_t TUNE_SUMS = 256;
extern float tune_power_sums[2][TUNE_SUMS];

// The unit a key chooses.
struct TuneUnit {
  char key;
  const char* name;
  int32_t address;
  int32_t bits;        // word bits r
  int32_t per_group;   // positions per group q
  int32_t segments;    // spectrum segments s
  int32_t groups;      // g
  int32_t level_offset;  // 0.01 dB
  int32_t presence[2];   // addresses tested before the start, 0 none
};
extern const TuneUnit tune_units[4];
// Unit A's overlay of one cycle: the sums of position k (k = 0..r-1, stored
// at k q + segment) added onto plot position segment + g k and divided by
// how many landed there; `plot` receives q values.
void overlay_tune_cycle(const TuneUnit& u, const float* sums, float* plot);
