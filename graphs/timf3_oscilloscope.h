// The oscilloscope of the newest timf3 samples.
#pragma once

// Draws when enough new timf3 data waits behind its read position.
void draw_timf3_oscilloscope();
