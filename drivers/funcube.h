// The FunCube Dongle and its window.
#pragma once

// Pick routine of the FunCube window.
void fcdgr_mouse_hit_test();

// At mode start with the FunCube Dongle Pro+: its settings and its window.
void init_fcdgr_window();

// Set-up dialogue of the radio.
void init_fcdpp();

void set_fcdpp_frequency();
void set_fcdpp_gain();
