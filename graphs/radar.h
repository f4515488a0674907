// Radar mode and its window.
#pragma once

void run_radar();
