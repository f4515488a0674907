// The Zembra receiver kit.
#pragma once

#include <cstdint>

// 1 when the Zembra library is loaded with all its entry points.
extern int32_t zembra_loaded;

void load_zembra_library();
void unload_zembra_library();

// Set-up dialogue of the radio.
void init_zembra();

void set_zembra_frequency();
