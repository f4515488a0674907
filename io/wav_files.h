// WAV files and the raw-to-WAV converter.
#pragma once

// The main-menu converter; returns when done or skipped.
void convert_raw_to_wav();
