// OpenHPSDR receivers.
#pragma once

void openhpsdr_input();
