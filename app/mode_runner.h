// Steps shared by the mode runners.
#pragma once

#include <cstdint>

// True while a network send stream is set up.
bool network_send();
// The front end of a sound-card radio (nothing while a recording is
// replayed), then the phasing and CAT windows.
void start_front_end();
// Starts the input thread and gives it 100 ms to open its device; false
// (after the input thread has ended) when it could not.
bool start_mode_input(int32_t input);
// Starts `slot`; false when the stop of everything has begun.
bool start_mode_thread(int32_t slot);
// The Afedri USB front end opened by start_front_end, closed again.
void close_front_end();
