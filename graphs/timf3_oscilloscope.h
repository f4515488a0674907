// The oscilloscope of the newest timf3 samples: while the baseband graph's
// "Oscill ON" is set, one trace per real value of a sample of the listening
// channel (I and Q of each RF channel) over the left half of the screen,
// centred on the strongest sample of the newest step.
#pragma once

#include <cstdint>

// Where the display reads timf3 next (a float offset).
extern int32_t timf3_scope_rd;

// Draws when more than a step of new timf3 data waits behind the read
// position, which then moves on by the step.
void draw_timf3_oscilloscope();
// The receive chain is new: the display starts at the ring's start with
// nothing drawn.
void reset_timf3_oscilloscope();
