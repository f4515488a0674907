// The EME station database and the own-station file.
#pragma once

#include <cstdint>

// 0 no own-station file, 1 read, 2 read with automatic initialisation.
extern int32_t eme_state;

void read_own_info();
// The set-up screen of main-menu key M.
void setup_eme_database();
