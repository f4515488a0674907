// The TX graph window.
#pragma once

// Pick routine of the TX graph: installs the mouse routine for the press.
void pick_tg_mouse_handler();
