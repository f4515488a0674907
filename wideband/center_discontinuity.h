// Removal of the discontinuity at the centre of an I/Q receiver's filter
// correction.
#pragma once

void remove_center_discontinuity();
// False (after a screen saying so) when no filter correction was read from
// a file.
bool check_filter_corr_exists();
