// The mode parameters at a mode's start: reading par_<mode> (or a replay's
// alternative file) and checking it against the input, the processor and
// the receive chain it sizes, the limits that follow from them, and the
// parameter screens.
#pragma once

#include <cstdint>
#include <string>

#include "frame/genparm.h"

// 0 reads par_<mode> (or the replay's alternative file) and checks it,
// 1 edits the current values; both end with a complete, checked record.
void get_genparm(int32_t edit);
// The reason screen; `detail`, when given, says where in the file.
void show_parameter_reason(const char* text, const char* detail = nullptr);
// A replay's parameter file that is there but cannot be used, with why;
// its settings are then asked for or taken from the mode's file.
void show_unused_parameter_file(const char* path, const char* why);
void check_storage_times(const char* mode_name);
void edit_parameters(const char* title, int32_t first, int32_t last);
void get_parameter_limits(int32_t& max, int32_t& min, int32_t index);

// The checks of a record read from a file, in their order; the reason of
// the first failure, or empty. Sizes the receive chain for the record when
// the second FFT is on.
std::string genparm_fault(const GenparmRecord& record);
// The mode's defaults, with the mixer reduction adapted to the input speed.
void set_genparm_defaults();

// The questions of a replay without a valid header: mode, repeat, the .wav
// choices and the two corrections; false when the run is being stopped.
bool ask_replay_settings(AltParfileHeader& header);
