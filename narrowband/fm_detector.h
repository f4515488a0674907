// The FM detector and the stereo decoder.
#pragma once

// Writes the detector output of the new baseband points in the FM mode.
void run_fm_detector();
