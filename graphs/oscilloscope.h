// The oscilloscope test screen.
#pragma once

void run_oscilloscope_screen();
