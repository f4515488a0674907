// Portaudio, loaded while the program runs.
#pragma once

#include <cstdint>

// 1 after a successful start of Portaudio.
extern int32_t portaudio_started;

int init_portaudio();
void terminate_portaudio();

// Lists the standard rates the device supports (direction 1 output) from
// screen line `*line` on and lets the user pick one into `rate`.
void select_pa_speed(int32_t device, int32_t direction, int32_t* line, int32_t* rate);
