// Seconds of the high-resolution counter, for pacing threads; tests can take
// the counter over and move it by hand.
#pragma once

namespace platform {

double performance_seconds();

// While driven, performance_seconds() answers only what the test set.
void drive_performance_counter(double start_seconds);
void advance_performance_counter(double seconds);
void release_performance_counter();

}  // namespace platform
