// The mouse thread, mouse dispatch and the screen window list.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/window.h"

// Called after the screen thread is paused for direct drawing; empty.
void mouse_handler_hook();

// Last pointer position and the held left button, kept by the mouse thread.
extern std::atomic<int32_t> mouse_y;
extern std::atomic<int32_t> mouse_left_down;

// The mouse thread reads the window's mouse messages from this queue.
extern platform::MessageQueue mouse_queue;
void run_mouse_thread();
// Before a mode starts: nothing pending, both buttons idle, no routine.
void reset_mouse();
// No mouse routine installed.
void clear_mouse_handler();
