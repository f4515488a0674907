// The Elektor receiver board and its window.
#pragma once

// Pick routine of the Elektor window.
void egr_mouse_hit_test();

// Redraws the Elektor window when the hardware frequency moved by 1 kHz.
void update_elektor_window();
