// The frequency control window.
#pragma once

// A press in the frequency box (served by the wideband thread).
void pick_fg_mouse_handler();
