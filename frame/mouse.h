// The mouse thread, mouse dispatch and the screen window list.
#pragma once

#include <atomic>
#include <cstdint>

// Called after the screen thread is paused for direct drawing; empty.
void mouse_handler_hook();

// Last pointer position and the held left button, kept by the mouse thread.
extern std::atomic<int32_t> mouse_y;
extern std::atomic<int32_t> mouse_left_down;
