// Run-time library loaders and the library-failure screen.
#pragma once

// 0 when libftdi is loaded (or was already), -1 after a failure (the screen
// has been shown).
int load_libftdi();
void unload_libftdi();

// The failure screen of every run-time library loader: `entry_missing` 1
// when the library loaded without an entry point, 0 when it did not load.
void show_library_load_error(const char* path, int entry_missing);
