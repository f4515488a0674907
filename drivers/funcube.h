// The FunCube Dongle and its window.
#pragma once

// Pick routine of the FunCube window.
void fcdgr_mouse_hit_test();
