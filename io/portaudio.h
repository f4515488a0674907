// Portaudio, loaded while the program runs.
#pragma once

#include <cstdint>

// 1 after a successful start of Portaudio.
extern int32_t portaudio_started;

int init_portaudio();
void terminate_portaudio();
