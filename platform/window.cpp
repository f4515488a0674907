/*
 * Keeps one SDL window that shows an 8-bit picture, and turns system events into the program's
 * messages. The thread that creates the window also takes its messages: first those translated
 * from the last system event, then those posted by other threads, and only then does it ask SDL
 * for another event. Drawing threads write converted lines into the window's surface under the
 * picture mutex and leave the presenting to the main thread, which they reach through a registered
 * SDL event. Posting wakes it the same way, or through a condition variable while there is no
 * window. The message queues at the end are independent of the window.
 */
#include "platform/window.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "platform/sdl_event_window.h"
#include "platform/unsynchronised_reads.h"

namespace platform {

namespace {

SDL_Window* sdl_window = nullptr;
// The window's existence as other threads may read it; `sdl_window` itself belongs to the main
// thread.
std::atomic<bool> sdl_active{false};
std::thread::id main_thread;
WindowProc window_procedure = nullptr;
// Both event numbers are 0 until the first window is created and are then kept for later windows.
Uint32 wake_event_type = 0;
Uint32 present_event_type = 0;

// What the window shows is its surface: the drawing threads write the
// frame buffer's lines into it through the colour table, in the surface's
// own pixel format, so a line is copied once; the main thread fetches the
// surface and puts it on the screen. Both under the mutex.
std::mutex picture_mutex;
// Owned by the window. Null while there is none to draw into, and lines shown then are dropped.
SDL_Surface* surface = nullptr;
uint32_t surface_format = SDL_PIXELFORMAT_UNKNOWN;
// The size the window was made with.
int32_t picture_width = 0;
int32_t picture_height = 0;
// Kept when the window goes, so a palette set before a window exists is mapped once its surface is
// fetched.
uint8_t palette_rgb[256][3];
// The colour table as pixels of the surface; as 0xRRGGBB when the surface
// is not of 32-bit pixels, whose lines are then converted.
uint32_t palette_pixels[256];
// True while a present event is on its way; lines written in the meantime are shown by that same
// event.
std::atomic<bool> present_pending{false};
std::atomic<int64_t> lines_shown{0};

// Messages posted by other threads; the main thread takes them.
std::mutex posted_mutex;
// Wakes a wait without a window; with one, the wait is inside SDL and needs the wake event.
std::condition_variable posted_condition;
std::deque<WindowMessage> posted;
std::atomic<bool> wake_pending{false};

// Messages made from one system event (a key gives a key message and a
// character); main thread only.
std::deque<WindowMessage> translated;
// The character message of an Alt key has been sent; the text the system
// sends after it is dropped.
bool alt_text_sent = false;

// SDL_PushEvent may be called from any thread, which is how drawing and posting threads reach the
// main thread's wait.
void push_sdl_event(Uint32 type) {
  SDL_Event event{};
  event.type = type;
  SDL_PushEvent(&event);
}

// Needs a surface, and the mutex held.
bool four_byte_pixels() { return surface->format->BytesPerPixel == 4; }

// Under the mutex.
void map_palette() {
  for (int i = 0; i < 256; i++) {
    const uint8_t* c = palette_rgb[i];
    // Without a surface the packed form serves until fetch_surface maps again: 255, 128, 0 becomes
    // 0xFF8000.
    palette_pixels[i] = surface && four_byte_pixels() ? SDL_MapRGB(surface->format, c[0], c[1], c[2])
                                                      : (uint32_t{c[0]} << 16) | (uint32_t{c[1]} << 8) | c[2];
  }
}

// Main thread, under the mutex: the window's surface, which a new size
// makes anew. A new one starts black, as the window did.
bool fetch_surface() {
  SDL_Surface* now = SDL_GetWindowSurface(sdl_window);
  // The format is compared too, since a new surface could lie at the old address. After a failed
  // fetch `surface` is null, so the next success counts as new.
  const bool fresh = now && (now != surface || now->format->format != surface_format);
  surface = now;
  if (fresh) {
    surface_format = now->format->format;
    map_palette();
    SDL_FillRect(now, nullptr, SDL_MapRGB(now->format, 0, 0, 0));
  }
  return now != nullptr;
}

// Fetches each time because SDL gives up the old surface when the window changes size. It locks
// the mutex itself, so the caller must not hold it.
void present() {
  std::lock_guard lock(picture_mutex);
  if (fetch_surface()) SDL_UpdateWindowSurface(sdl_window);
}

void add(int32_t kind, int32_t code = 0, int32_t x = 0, int32_t y = 0, int32_t flags = 0) {
  WindowMessage message;
  message.kind = kind;
  message.code = code;
  message.x = x;
  message.y = y;
  message.flags = flags;
  translated.push_back(message);
}

// The key of a keypad key with Num Lock off, as the navigation block's key
// without the extended flag.
int32_t keypad_navigation_key(SDL_Scancode scancode) {
  switch (scancode) {
    case SDL_SCANCODE_KP_0: return VK_INSERT;
    case SDL_SCANCODE_KP_1: return VK_END;
    case SDL_SCANCODE_KP_2: return VK_DOWN;
    case SDL_SCANCODE_KP_3: return VK_PAGE_DOWN;
    case SDL_SCANCODE_KP_4: return VK_LEFT;
    case SDL_SCANCODE_KP_5: return VK_CLEAR;
    case SDL_SCANCODE_KP_6: return VK_RIGHT;
    case SDL_SCANCODE_KP_7: return VK_HOME;
    case SDL_SCANCODE_KP_8: return VK_UP;
    case SDL_SCANCODE_KP_9: return VK_PAGE_UP;
    case SDL_SCANCODE_KP_PERIOD: return VK_DELETE;
    default: return VK_NONE;
  }
}

// The keys of the separate block. translate_key marks them as extended, which tells them from the
// same keys on the keypad.
int32_t navigation_key(SDL_Scancode scancode) {
  switch (scancode) {
    case SDL_SCANCODE_UP: return VK_UP;
    case SDL_SCANCODE_DOWN: return VK_DOWN;
    case SDL_SCANCODE_RIGHT: return VK_RIGHT;
    case SDL_SCANCODE_LEFT: return VK_LEFT;
    case SDL_SCANCODE_HOME: return VK_HOME;
    case SDL_SCANCODE_END: return VK_END;
    case SDL_SCANCODE_PAGEUP: return VK_PAGE_UP;
    case SDL_SCANCODE_PAGEDOWN: return VK_PAGE_DOWN;
    case SDL_SCANCODE_INSERT: return VK_INSERT;
    case SDL_SCANCODE_DELETE: return VK_DELETE;
    default: return VK_NONE;
  }
}

void translate_key(const SDL_KeyboardEvent& key) {
  SDL_Scancode scancode = key.keysym.scancode;
  Uint16 mod = key.keysym.mod;
  // Alt alone; Alt with Ctrl, or AltGr, types characters.
  bool alt = (mod & KMOD_ALT) && !(mod & (KMOD_CTRL | KMOD_MODE));
  int32_t flags = alt ? KEYFLAG_ALT : 0;
  int32_t vk = VK_NONE;
  if (scancode == SDL_SCANCODE_LSHIFT || scancode == SDL_SCANCODE_RSHIFT) {
    vk = VK_SHIFT;
  } else if (scancode >= SDL_SCANCODE_F1 && scancode <= SDL_SCANCODE_F12) {
    // Counts on the VK_F codes following each other as the scancodes do: F5 is VK_F1 + 4.
    vk = VK_F1 + (scancode - SDL_SCANCODE_F1);
  } else if ((vk = navigation_key(scancode)) != VK_NONE) {
    flags |= KEYFLAG_EXTENDED;
  } else if (scancode >= SDL_SCANCODE_KP_1 && scancode <= SDL_SCANCODE_KP_PERIOD &&
             scancode != SDL_SCANCODE_KP_PERIOD) {
    // SDL numbers the keypad 1 to 9, then 0, then the period, so 0 cannot be counted from 1 and is
    // picked out: keypad 7 gives VK_NUMPAD0 + 1 + 6.
    if (mod & KMOD_NUM)
      vk = scancode == SDL_SCANCODE_KP_0 ? VK_NUMPAD0 : VK_NUMPAD0 + 1 + (scancode - SDL_SCANCODE_KP_1);
    else
      vk = keypad_navigation_key(scancode);
  } else if (scancode == SDL_SCANCODE_KP_PERIOD && !(mod & KMOD_NUM)) {
    // With Num Lock on the period has no key code here and arrives as text alone.
    vk = VK_DELETE;
  }
  // A release makes no character and leaves `alt_text_sent` alone, since the text of the key
  // pressed may still follow.
  if (key.type == SDL_KEYUP) {
    if (vk != VK_NONE) add(MSG_KEY_UP, vk, 0, 0, flags);
    return;
  }
  // Each press starts afresh, so that a mark whose text never came cannot swallow the text of a
  // later key.
  alt_text_sent = false;
  if (vk != VK_NONE) add(MSG_KEY_DOWN, vk, 0, 0, flags);
  // The characters that the system gives as keys, not as text.
  int32_t character = 0;
  switch (scancode) {
    case SDL_SCANCODE_RETURN:
    case SDL_SCANCODE_KP_ENTER: character = 13; break;
    case SDL_SCANCODE_BACKSPACE: character = 8; break;
    case SDL_SCANCODE_TAB: character = 9; break;
    case SDL_SCANCODE_ESCAPE: character = 27; break;
    default: break;
  }
  if (alt) {
    SDL_Keycode sym = key.keysym.sym;
    if (sym >= 32 && sym <= 126) {
      // SDL names a letter key by its small letter whatever Shift does: 'a', 97, becomes 'A', 65.
      if ((mod & KMOD_SHIFT) && sym >= 'a' && sym <= 'z') sym -= 32;
      add(MSG_SYS_CHAR, sym);
      alt_text_sent = true;
    }
    // Leaves before the control characters, so Alt with Enter, Tab, Backspace or Escape makes no
    // character message.
    return;
  }
  if (character) add(MSG_CHAR, character);
}

// Latin-1 characters of the text; others have no code of their own here.
void translate_text(const char* text) {
  if (alt_text_sent) {
    alt_text_sent = false;
    return;
  }
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  // Decodes UTF-8. The lead byte gives the first bits and the number of bytes to follow: C3 A9 is
  // 3 << 6 | 0x29, which is 233.
  while (*p) {
    uint32_t c = *p++;
    int extra = 0;
    if (c >= 0xF0) {
      c &= 0x07;
      extra = 3;
    } else if (c >= 0xE0) {
      c &= 0x0F;
      extra = 2;
    } else if (c >= 0xC0) {
      c &= 0x1F;
      extra = 1;
    } else if (c >= 0x80) {
      continue;  // a stray continuation byte
    }
    // Stops at a byte that is no continuation, the closing zero included, so a cut-off sequence
    // cannot run past the end. It leaves `extra` above 0 and is dropped, as is a code above 255.
    for (; extra > 0 && (*p & 0xC0) == 0x80; extra--) c = (c << 6) | (*p++ & 0x3F);
    if (extra == 0 && c >= 1 && c <= 255) add(MSG_CHAR, static_cast<int32_t>(c));
  }
}

int32_t button_message(Uint8 button, bool down) {
  switch (button) {
    case SDL_BUTTON_LEFT: return down ? MSG_LEFT_DOWN : MSG_LEFT_UP;
    case SDL_BUTTON_RIGHT: return down ? MSG_RIGHT_DOWN : MSG_RIGHT_UP;
    case SDL_BUTTON_MIDDLE: return down ? MSG_MIDDLE_DOWN : MSG_MIDDLE_UP;
    default: return MSG_NONE;
  }
}

void translate_event(const SDL_Event& event) {
  // The windows of loaded libraries take their own events.
  const uint32_t target = sdl_event_window(event);
  // An event whose target is 0 goes on; one that names another window is dropped before it can add
  // a message.
  if (target != 0 && target != SDL_GetWindowID(sdl_window)) return;
  if (event.type == wake_event_type) {
    // Cleared before the caller looks at `posted` again: a message posted from now on pushes a new
    // event, and one posted earlier is found by that look.
    wake_pending = false;
    return;
  }
  if (event.type == present_event_type) {
    // Cleared before presenting. The other way round, lines written between the two steps would
    // find the flag still set, push no event and stay off the screen.
    present_pending = false;
    present();
    return;
  }
  switch (event.type) {
    case SDL_WINDOWEVENT:
      switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE: add(MSG_CLOSE); break;
        case SDL_WINDOWEVENT_SIZE_CHANGED: {
          // Before the program draws for the new size.
          std::lock_guard lock(picture_mutex);
          fetch_surface();
          add(MSG_SIZE);
          break;
        }
        case SDL_WINDOWEVENT_EXPOSED:
          // Puts the last picture back at once, before the program gets round to painting.
          present();
          add(MSG_PAINT);
          break;
        default: break;
      }
      break;
    case SDL_KEYDOWN:
    case SDL_KEYUP: translate_key(event.key); break;
    case SDL_TEXTINPUT: translate_text(event.text.text); break;
    case SDL_MOUSEMOTION: add(MSG_MOUSE_MOVE, 0, event.motion.x, event.motion.y); break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      int32_t kind = button_message(event.button.button, event.type == SDL_MOUSEBUTTONDOWN);
      // Buttons other than left, right and middle have no message.
      if (kind != MSG_NONE) add(kind, 0, event.button.x, event.button.y);
      break;
    }
    case SDL_MOUSEWHEEL: {
      int32_t notches = event.wheel.y;
      // A flipped wheel reports its movement with the sign reversed: -1 becomes 1 and is sent as
      // 120. A purely sideways turn has y at 0 and sends nothing.
      if (event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED) notches = -notches;
      if (notches != 0) add(MSG_WHEEL, notches * 120);
      break;
    }
    default: break;
  }
}

// Translated messages go first, so a key and its character are not parted by a posted message.
// They need no lock, being the main thread's own.
bool take_ready(WindowMessage& message) {
  if (!translated.empty()) {
    message = translated.front();
    translated.pop_front();
    return true;
  }
  std::lock_guard lock(posted_mutex);
  if (posted.empty()) return false;
  message = posted.front();
  posted.pop_front();
  return true;
}

}  // namespace

// SDL counts the starts of a subsystem, so the pair here leaves an open window's video running. On
// failure width and height are not set.
bool desktop_size(int32_t& width, int32_t& height) {
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  SDL_Rect bounds;
  bool ok = SDL_GetDisplayUsableBounds(0, &bounds) == 0;
  if (ok) {
    width = bounds.w;
    height = bounds.h;
  }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  return ok;
}

bool window_create(int32_t width, int32_t height, const std::string& title, WindowProc procedure) {
  // One window at a time; a second call fails until window_destroy.
  if (sdl_window || width <= 0 || height <= 0) return false;
  // Ctrl-C in the terminal stops the program as any console program.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // The system's own window memory, not a 3D renderer: the picture is an
  // 8-bit buffer turned into pixels anyway.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
  if (wake_event_type == 0) {
    // Returns the first of two consecutive numbers. SDL does not take them back, so they are
    // registered once per process.
    wake_event_type = SDL_RegisterEvents(2);
    present_event_type = wake_event_type + 1;
  }
  sdl_window = SDL_CreateWindow(title.c_str(), 0, 0, width, height, SDL_WINDOW_RESIZABLE);
  if (!sdl_window) {
    // Gives back the start above, so that a failed call leaves the count as it was.
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return false;
  }
  // This thread must be the one that waits for or polls messages.
  main_thread = std::this_thread::get_id();
  window_procedure = procedure;
  // `posted` is not cleared, so messages sent before the window existed are still delivered.
  translated.clear();
  alt_text_sent = false;
  {
    std::lock_guard lock(picture_mutex);
    // Null makes the fetch in present() count as new, which maps the palette and blackens the
    // surface.
    surface = nullptr;
    picture_width = width;
    picture_height = height;
  }
  SDL_StartTextInput();
  // Set after the thread id and the sizes, so that a thread that sees it true finds them in place.
  sdl_active = true;
  present();
  return true;
}

void window_destroy() {
  if (!sdl_window) return;
  sdl_active = false;
  {
    std::lock_guard lock(picture_mutex);
    // The surface goes with the window. Taking the mutex waits for a thread that is still writing
    // lines, and null turns away the later ones.
    surface = nullptr;
    picture_width = picture_height = 0;
  }
  SDL_DestroyWindow(sdl_window);
  sdl_window = nullptr;
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  window_procedure = nullptr;
  translated.clear();
  // A flag left true whose event is gone would keep the next window from ever being presented or
  // woken by another thread.
  present_pending = false;
  wake_pending = false;
}

bool window_exists() { return sdl_active; }

// False without a window, even on the thread that had created one.
bool window_on_main_thread() { return sdl_active && std::this_thread::get_id() == main_thread; }

void window_frame_size(int32_t& width, int32_t& height) {
  int top = 0, left = 0, bottom = 0, right = 0;
  // What the border adds to the picture: 1 left, 1 right, 30 above and 1 below give 2 by 31.
  // Without a window both are 0.
  if (sdl_window) SDL_GetWindowBordersSize(sdl_window, &top, &left, &bottom, &right);
  width = left + right;
  height = top + bottom;
}

// Returns false for MSG_QUIT, with the message filled in and taken from the queue.
bool window_wait_message(WindowMessage& message) {
  for (;;) {
    if (take_ready(message)) return message.kind != MSG_QUIT;
    if (!sdl_window) {
      std::unique_lock lock(posted_mutex);
      // The condition is tested before sleeping, so a message posted just before is not missed. It
      // is left in the queue for take_ready.
      posted_condition.wait(lock, [] { return !posted.empty(); });
      continue;
    }
    SDL_Event event;
    // An event may make no message or several, hence another round through take_ready.
    if (SDL_WaitEvent(&event)) translate_event(event);
  }
}

// Returns true for MSG_QUIT as well, unlike the wait, so the caller has to test the kind. Events
// that make no message are passed over until SDL has none left.
bool window_poll_message(WindowMessage& message) {
  for (;;) {
    if (take_ready(message)) return true;
    SDL_Event event;
    if (!sdl_window || !SDL_PollEvent(&event)) return false;
    translate_event(event);
  }
}

void window_dispatch(const WindowMessage& message) {
  if (window_procedure) window_procedure(message);
}

void window_post_message(const WindowMessage& message) {
  {
    std::lock_guard lock(posted_mutex);
    posted.push_back(message);
  }
  posted_condition.notify_one();
  // After the message is queued, so that the woken thread finds it. Of several posts in a row only
  // the first pushes an event.
  if (sdl_active && !wake_pending.exchange(true)) push_sdl_event(wake_event_type);
}

// Goes in line behind the messages already posted, which are delivered first.
void window_post_quit() {
  WindowMessage quit;
  quit.kind = MSG_QUIT;
  window_post_message(quit);
}

void window_set_palette(const uint8_t palette[256][3]) {
  std::lock_guard lock(picture_mutex);
  std::memcpy(palette_rgb, palette, sizeof palette_rgb);
  // Pixels already on the surface keep their old colours; lines shown from now on take the new
  // ones.
  map_palette();
}

void window_show_lines(const uint8_t* buffer, int32_t width, int32_t height, int32_t top, int32_t bottom) {
  if (!sdl_active || !buffer) return;
  {
    std::lock_guard lock(picture_mutex);
    if (!surface) return;
    top = std::max(top, 0);
    // `bottom` is inclusive and the surface may be smaller than the picture: 500 with a height of
    // 480 and a surface of 400 lines becomes 399.
    bottom = std::min({bottom, height - 1, surface->h - 1});
    const int32_t w = std::min(width, surface->w);
    // Room for one line when the surface needs converting; empty, it also tells the loop to write
    // straight into the surface.
    std::vector<uint32_t> converted(four_byte_pixels() ? 0 : w);
    const UnsynchronisedReads drawn_meanwhile;
    for (int32_t y = top; y <= bottom; y++) {
      const uint8_t* source = buffer + static_cast<size_t>(height - y) * width;
      // Lines lie `pitch` bytes apart, which may be more than the pixels take.
      uint8_t* row = static_cast<uint8_t*>(surface->pixels) + static_cast<size_t>(y) * surface->pitch;
      uint32_t* target = converted.empty() ? reinterpret_cast<uint32_t*>(row) : converted.data();
      for (int32_t x = 0; x < w; x++) target[x] = palette_pixels[source[x]];
      if (!converted.empty())
        SDL_ConvertPixels(w, 1, SDL_PIXELFORMAT_RGB888, target, w * 4, surface_format, row, surface->pitch);
    }
    // Both ends count: 10 to 19 are 10 lines. A range clipped to nothing adds none.
    if (bottom >= top) lines_shown += bottom - top + 1;
  }
  // The mutex has been released by now, as present() takes it again.
  if (window_on_main_thread()) {
    present();
  } else if (!present_pending.exchange(true)) {
    push_sdl_event(present_event_type);
  }
}

std::vector<uint32_t> window_picture(int32_t& width, int32_t& height) {
  std::lock_guard lock(picture_mutex);
  width = picture_width;
  height = picture_height;
  // The size is the one the window was made with: made 640 by 480 and shrunk to 400 by 300, the
  // picture is still 640 by 480, with zeros outside the smaller part.
  std::vector<uint32_t> picture(static_cast<size_t>(width) * height, 0);
  if (!surface) return picture;
  SDL_ConvertPixels(std::min(width, surface->w), std::min(height, surface->h), surface_format, surface->pixels,
                    surface->pitch, SDL_PIXELFORMAT_RGB888, picture.data(), width * 4);
  // The top byte is unused in this format and may hold anything after the conversion, so it is
  // cleared for comparing.
  for (uint32_t& p : picture) p &= 0xFFFFFF;
  return picture;
}

int64_t window_lines_shown() { return lines_shown; }

void queue_post(MessageQueue& queue, const WindowMessage& message) {
  {
    std::lock_guard lock(queue.mutex);
    queue.messages.push_back(message);
  }
  queue.condition.notify_one();
}

bool queue_wait(MessageQueue& queue, WindowMessage& message) {
  std::unique_lock lock(queue.mutex);
  // The condition covers messages queued before the wait and wake-ups without one.
  queue.condition.wait(lock, [&] { return !queue.messages.empty(); });
  message = queue.messages.front();
  queue.messages.pop_front();
  // False for MSG_QUIT, which is taken from the queue like any other.
  return message.kind != MSG_QUIT;
}

// Drops a quit message still waiting too, and wakes no waiting thread.
void queue_clear(MessageQueue& queue) {
  std::lock_guard lock(queue.mutex);
  queue.messages.clear();
}

}  // namespace platform
