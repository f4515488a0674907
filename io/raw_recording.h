// Raw recordings.
#pragma once

void run_raw_recording_thread();
