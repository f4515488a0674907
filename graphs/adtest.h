// The A/D test screen.
#pragma once

void show_adtest_screen();
