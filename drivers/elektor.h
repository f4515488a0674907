// The Elektor receiver board and its window.
#pragma once

// Pick routine of the Elektor window.
void egr_mouse_hit_test();
