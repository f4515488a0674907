// The window an SDL event is meant for: several windows of one process
// (the program's own, the dialogs of the libraries it loads) share one
// event queue, and each takes only its own.
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>

namespace platform {

// 0 for events of no window.
inline uint32_t sdl_event_window(const SDL_Event& event) {
  switch (event.type) {
    case SDL_WINDOWEVENT: return event.window.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP: return event.key.windowID;
    case SDL_TEXTINPUT: return event.text.windowID;
    case SDL_TEXTEDITING: return event.edit.windowID;
    case SDL_MOUSEMOTION: return event.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: return event.button.windowID;
    case SDL_MOUSEWHEEL: return event.wheel.windowID;
    default: return 0;
  }
}

}  // namespace platform
