// Run-time library loaders and the library-failure screen.
#pragma once

// 0 when libftdi is loaded (or was already), -1 after a failure (the screen
// has been shown).
int load_libftdi();
void unload_libftdi();
