// The frequency control box.
#pragma once

// Pick routine of the frequency box, both buttons: installs the mouse routine for the press.
void pick_fg_mouse_handler();
