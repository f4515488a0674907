// Key F of a replay: the start and stop time of the recording.
#pragma once

void edit_playback_times();
