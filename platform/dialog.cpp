/*
 * Builds dialog windows from templates and draws their controls in software on SDL window
 * surfaces. An event watch moves the events of these windows into a queue; draining it redraws
 * dialogs and turns clicks and keys into commands for each dialog's procedure. The list of live
 * dialogs is the shared state: events and destruction are checked against it, because a procedure
 * may destroy dialogs while it runs. Creation, pumping and destruction belong on one thread. A
 * modal run pumps its own loop until the dialog is ended, then destroys it.
 */
#include "platform/dialog.h"

#include <SDL2/SDL.h>
#include <SDL2/SDL_ttf.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>
#include <thread>

#include "platform/dynlib.h"
#include "platform/sdl_event_window.h"
#include "platform/system_font.h"

extern char** environ;

namespace platform {

struct DialogControl {
  ControlTemplate layout;
  std::string text;
  // Pixels within the window; drawing and hit testing both use it.
  SDL_Rect rect;
  bool checked = false;
  bool enabled = true;
  DialogIcon image;
};

struct Dialog {
  SDL_Window* window = nullptr;
  TTF_Font* font = nullptr;
  DialogProc procedure = nullptr;
  // Filled once in make_dialog and not resized later, so the DialogControl pointers handed out and
  // `pressed` stay valid as long as the dialog.
  std::vector<DialogControl> controls;
  Dialog* owner = nullptr;
  bool disabled = false;  // a modal dialog of its own is up
  bool modal = false;
  // Polled by the modal loop, which reads `result` once this is set.
  bool ended = false;
  int32_t result = 0;
  DialogControl* pressed = nullptr;  // the button held down
};

namespace {

constexpr uint32_t FACE = 0xD4D0C8, HIGHLIGHT = 0xFFFFFF, SHADOW = 0x808080, DARK = 0x404040, INK = 0x000000,
                   GREYED = 0x808080, WHITE = 0xFFFFFF;

// Live dialogs in order of creation. There is no lock: the watch compares the thread before it
// looks in here.
std::vector<Dialog*> dialogs;
std::thread::id dialog_thread;
// Events for the dialogs' windows, taken by the watch in the order they came.
std::deque<SDL_Event> pending;
// A dialog procedure is running: events wait until it returns, and a modal
// loop inside it takes them itself.
int32_t procedure_depth = 0;

Dialog* dialog_of_window(uint32_t id) {
  // SDL window ids start at 1, and 0 also stands for a failed id lookup, so it must not match a
  // dialog.
  if (id == 0) return nullptr;
  for (Dialog* d : dialogs)
    if (SDL_GetWindowID(d->window) == id) return d;
  return nullptr;
}

bool call(Dialog* dialog, int32_t event, int32_t id = 0, int32_t code = 0) {
  // A counter rather than a flag, because a modal dialog's procedure can run inside its owner's:
  // the inner return goes from 2 to 1 and events still wait for the outer one.
  ++procedure_depth;
  const bool handled = dialog->procedure(dialog, event, id, code);
  --procedure_depth;
  return handled;
}

void drain_pending();

// Only the dialogs' thread pumps their windows' events; other threads push
// events of no window.
int event_watch(void*, SDL_Event* event) {
  if (std::this_thread::get_id() != dialog_thread || !dialog_of_window(sdl_event_window(*event))) return 0;
  pending.push_back(*event);
  if (procedure_depth == 0) drain_pending();
  // SDL ignores what a watch returns; the event also stays in SDL's own queue for other readers.
  return 0;
}

// The video system, once up, stays up: shutting it down unloads the
// display's libraries with what they keep, and the next dialog would load
// them again.
bool hold_video() {
  static bool held = false;
  // The system's own window memory: a 3D renderer would load its drivers
  // for a few controls.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // A failed start leaves `held` false, so the next dialog tries again.
  if (!held) held = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
  return held;
}

// Fonts are opened per dialog: the size is the dialog's.
TTF_Font* open_dialog_font(const DialogTemplate& layout) {
  std::string file;
  int32_t index = 0;
  if (!proportional_font_file(layout.font_family, file, index)) return nullptr;
  if (TTF_Init() != 0) return nullptr;
  TTF_Font* font = TTF_OpenFontIndexDPI(file.c_str(), layout.font_points, index, 96, 96);
  // SDL_ttf counts its initialisations. On success the matching TTF_Quit comes when the dialog is
  // destroyed, or when its window cannot be made.
  if (!font) TTF_Quit();
  return font;
}

// The dialog unit in pixels: a quarter of the average character width and
// an eighth of the line height.
void base_units(TTF_Font* font, int32_t& x, int32_t& y) {
  int w = 0, h = 0;
  TTF_SizeUTF8(font, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", &w, &h);
  // Average over the 52 letters, rounded to nearest: a width of 390 gives 416 / 52 = 8. The lower
  // bound of 1 keeps the controls from collapsing to nothing.
  x = std::max(1, (w + 26) / 52);
  y = std::max(1, TTF_FontHeight(font));
}

// Multiplies before dividing to keep the fraction until the end: with base units 7 and 16, x = 50
// becomes 350 / 4 = 87 and a height of 14 becomes 28.
SDL_Rect to_pixels(int32_t bx, int32_t by, int32_t x, int32_t y, int32_t w, int32_t h) {
  return SDL_Rect{x * bx / 4, y * by / 8, w * bx / 4, h * by / 8};
}

void fill(SDL_Surface* s, SDL_Rect r, uint32_t rgb) {
  SDL_FillRect(s, &r, SDL_MapRGB(s->format, rgb >> 16, (rgb >> 8) & 0xFF, rgb & 0xFF));
}

void hline(SDL_Surface* s, int x, int y, int w, uint32_t rgb) { fill(s, {x, y, w, 1}, rgb); }
void vline(SDL_Surface* s, int x, int y, int h, uint32_t rgb) { fill(s, {x, y, 1, h}, rgb); }

// A frame whose top and left take one colour, bottom and right another.
void bevel(SDL_Surface* s, SDL_Rect r, uint32_t top_left, uint32_t bottom_right) {
  hline(s, r.x, r.y, r.w, top_left);
  vline(s, r.x, r.y, r.h, top_left);
  // Drawn after the top and left lines, so the top right and bottom left corners take the second
  // colour.
  hline(s, r.x, r.y + r.h - 1, r.w, bottom_right);
  vline(s, r.x + r.w - 1, r.y, r.h, bottom_right);
}

// Two nested one-pixel bevels, lit from the top left; sunken swaps the light and dark sides.
// Content therefore has to start 2 pixels in.
void raised(SDL_Surface* s, SDL_Rect r) {
  bevel(s, r, HIGHLIGHT, DARK);
  bevel(s, {r.x + 1, r.y + 1, r.w - 2, r.h - 2}, FACE, SHADOW);
}

void sunken(SDL_Surface* s, SDL_Rect r) {
  bevel(s, r, SHADOW, HIGHLIGHT);
  bevel(s, {r.x + 1, r.y + 1, r.w - 2, r.h - 2}, DARK, FACE);
}

enum Align { LEFT, CENTRE };

// Text in the box, clipped to it, vertically centred unless `top`.
void text(SDL_Surface* s, TTF_Font* font, const std::string& line, SDL_Rect box, Align align, bool top,
          uint32_t rgb) {
  if (line.empty() || box.w <= 0 || box.h <= 0) return;
  const SDL_Color colour{static_cast<Uint8>(rgb >> 16), static_cast<Uint8>((rgb >> 8) & 0xFF),
                         static_cast<Uint8>(rgb & 0xFF), 255};
  SDL_Surface* ink = TTF_RenderUTF8_Blended(font, line.c_str(), colour);
  if (!ink) return;
  // Text taller than its box gets a negative offset and is cut equally at both ends: a box of 20
  // and ink of 26 start 3 pixels above.
  SDL_Rect at{box.x, top ? box.y : box.y + (box.h - ink->h) / 2, ink->w, ink->h};
  if (align == CENTRE) at.x = box.x + (box.w - ink->w) / 2;
  SDL_Rect clip = box;
  SDL_SetClipRect(s, &clip);
  SDL_BlitSurface(ink, nullptr, s, &at);
  // Back to the whole surface, or the controls drawn next would be clipped to this box.
  SDL_SetClipRect(s, nullptr);
  SDL_FreeSurface(ink);
}

void image(SDL_Surface* s, const DialogIcon& icon, SDL_Rect box) {
  if (icon.pixels.empty()) return;
  // The surface borrows the icon's pixels without copying them, hence the cast; they are only read
  // here, and freeing the surface leaves them alone. Rows are packed, 4 bytes a pixel.
  SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(icon.pixels.data()), icon.width,
                                                            icon.height, 32, icon.width * 4, SDL_PIXELFORMAT_ARGB8888);
  if (!picture) return;
  SDL_Rect at{box.x + (box.w - icon.width) / 2, box.y + (box.h - icon.height) / 2, icon.width, icon.height};
  SDL_SetClipRect(s, &box);
  SDL_BlitSurface(picture, nullptr, s, &at);
  SDL_SetClipRect(s, nullptr);
  SDL_FreeSurface(picture);
}

void draw_check_box(SDL_Surface* s, TTF_Font* font, const DialogControl& c) {
  const int side = 13;
  SDL_Rect box{c.rect.x, c.rect.y + (c.rect.h - side) / 2, side, side};
  fill(s, box, c.enabled ? WHITE : FACE);
  sunken(s, box);
  if (c.checked) {
    // A tick: a short stroke down to the right, a long one up.
    const uint32_t rgb = c.enabled ? INK : GREYED;
    for (int k = 0; k < 7; ++k) {
      const int x = box.x + 3 + k;
      // The tops of the seven columns run 5, 6, 7, 8, 7, 6, 5 below the box's top. Each is 3
      // pixels tall, so the lowest pixel is row 10, just inside the two-pixel border of the
      // 13-pixel box.
      const int y = k < 3 ? box.y + 5 + k : box.y + 9 - (k - 2);
      vline(s, x, y, 3, rgb);
    }
  }
  text(s, font, c.text, {box.x + side + 4, c.rect.y, c.rect.w - side - 4, c.rect.h}, LEFT, false,
       c.enabled ? INK : GREYED);
}

void draw_control(Dialog* d, SDL_Surface* s, const DialogControl& c) {
  const uint32_t ink = c.enabled ? INK : GREYED;
  // Compares addresses, so `c` has to be the element in the dialog's vector and not a copy.
  const bool down = d->pressed == &c;
  switch (c.layout.kind) {
    case CONTROL_GROUP_BOX: {
      const int half = TTF_FontHeight(d->font) / 2;
      // Starts half a text line down, so that the caption straddles the top edge; the fill below
      // then wipes the frame behind the caption.
      SDL_Rect frame{c.rect.x, c.rect.y + half, c.rect.w, c.rect.h - half};
      bevel(s, frame, SHADOW, HIGHLIGHT);
      bevel(s, {frame.x + 1, frame.y + 1, frame.w - 2, frame.h - 2}, HIGHLIGHT, SHADOW);
      int w = 0, h = 0;
      TTF_SizeUTF8(d->font, c.text.c_str(), &w, &h);
      SDL_Rect caption{c.rect.x + 6, c.rect.y, std::min(w + 4, c.rect.w - 8), h};
      fill(s, caption, FACE);
      text(s, d->font, c.text, {caption.x + 2, caption.y, caption.w - 2, caption.h}, LEFT, true, ink);
      break;
    }
    case CONTROL_CHECK_BOX: draw_check_box(s, d->font, c); break;
    case CONTROL_TEXT: text(s, d->font, c.text, c.rect, LEFT, true, ink); break;
    case CONTROL_CENTRED_TEXT: text(s, d->font, c.text, c.rect, CENTRE, true, ink); break;
    case CONTROL_BUTTON:
    case CONTROL_DEFAULT_BUTTON:
    case CONTROL_ICON_BUTTON: {
      SDL_Rect r = c.rect;
      if (c.layout.kind == CONTROL_DEFAULT_BUTTON) {
        bevel(s, r, INK, INK);
        // Makes room for the extra ink border, so the button's own edge is drawn inside it.
        r = {r.x + 1, r.y + 1, r.w - 2, r.h - 2};
      }
      if (down) {
        bevel(s, r, SHADOW, SHADOW);
      } else {
        raised(s, r);
      }
      // `down` counts as 0 or 1 and shifts the face one pixel right and down while the button is
      // held.
      SDL_Rect inside{r.x + 2 + down, r.y + 2 + down, r.w - 4, r.h - 4};
      if (c.layout.kind == CONTROL_ICON_BUTTON)
        image(s, c.image, inside);
      else
        text(s, d->font, c.text, inside, CENTRE, false, ink);
      break;
    }
    case CONTROL_STATUS_EDIT:
      sunken(s, c.rect);
      text(s, d->font, c.text, {c.rect.x + 4, c.rect.y + 2, c.rect.w - 8, c.rect.h - 4}, LEFT, false, ink);
      break;
  }
}

void draw(Dialog* d) {
  // Fetched for each drawing, since SDL invalidates the surface when the window is resized.
  SDL_Surface* s = SDL_GetWindowSurface(d->window);
  if (!s) return;
  fill(s, {0, 0, s->w, s->h}, FACE);
  // Template order is also painting order: where controls overlap, the later one covers the
  // earlier.
  for (const DialogControl& c : d->controls) draw_control(d, s, c);
  SDL_UpdateWindowSurface(d->window);
}

// The first enabled clickable control at the point, or null. Group boxes and texts are passed
// over, so a box drawn around check boxes does not take their clicks.
DialogControl* control_at(Dialog* d, int32_t x, int32_t y) {
  for (DialogControl& c : d->controls) {
    const ControlKind kind = c.layout.kind;
    const bool clickable = kind == CONTROL_CHECK_BOX || kind == CONTROL_BUTTON || kind == CONTROL_DEFAULT_BUTTON ||
                           kind == CONTROL_ICON_BUTTON;
    const SDL_Point p{x, y};
    if (clickable && c.enabled && SDL_PointInRect(&p, &c.rect)) return &c;
  }
  return nullptr;
}

void command(Dialog* d, int32_t id) { call(d, DIALOG_COMMAND, id, 0); }

void click(Dialog* d, DialogControl* c) {
  if (c->layout.kind == CONTROL_CHECK_BOX) c->checked = !c->checked;
  // Drawn before the command goes out, because the procedure may destroy the dialog; `d` is not
  // touched after it.
  draw(d);
  command(d, c->layout.id);
}

int32_t default_button(Dialog* d) {
  for (const DialogControl& c : d->controls)
    if (c.layout.kind == CONTROL_DEFAULT_BUTTON && c.enabled) return c.layout.id;
  // Without an enabled default button, Enter still sends the OK id.
  return DIALOG_ID_OK;
}

// Compares the pointer without following it, so it may be asked about a dialog that has already
// been deleted.
bool alive(const Dialog* d) { return std::find(dialogs.begin(), dialogs.end(), d) != dialogs.end(); }

void handle(Dialog* d, const SDL_Event& event) {
  if (event.type == SDL_WINDOWEVENT) {
    if (event.window.event == SDL_WINDOWEVENT_EXPOSED) draw(d);
    // An unhandled close becomes a cancel command. The procedure may have destroyed the dialog
    // while declining, so it is looked up again first.
    if (event.window.event == SDL_WINDOWEVENT_CLOSE && !d->disabled && !call(d, DIALOG_CLOSE) && alive(d))
      command(d, DIALOG_ID_CANCEL);
    return;
  }
  // An owner waiting for its modal dialog ignores mouse and keys, but the window events above
  // still redraw it.
  if (d->disabled) return;
  switch (event.type) {
    case SDL_MOUSEBUTTONDOWN:
      if (event.button.button == SDL_BUTTON_LEFT) {
        d->pressed = control_at(d, event.button.x, event.button.y);
        if (d->pressed) draw(d);
      }
      break;
    case SDL_MOUSEBUTTONUP:
      if (event.button.button == SDL_BUTTON_LEFT && d->pressed) {
        DialogControl* held = d->pressed;
        // Cleared before any redraw so that the button comes up again. Only a release over the
        // same, still enabled control counts as a click; sliding off it cancels.
        d->pressed = nullptr;
        if (control_at(d, event.button.x, event.button.y) == held)
          click(d, held);
        else
          draw(d);
      }
      break;
    case SDL_KEYDOWN:
      if (event.key.keysym.sym == SDLK_ESCAPE) command(d, DIALOG_ID_CANCEL);
      if (event.key.keysym.sym == SDLK_RETURN || event.key.keysym.sym == SDLK_KP_ENTER) command(d, default_button(d));
      break;
    default: break;
  }
}

void drain_pending() {
  while (!pending.empty()) {
    // Copied and removed before handling: the procedure may open a modal dialog whose loop drains
    // this same queue, and must not meet the event twice.
    const SDL_Event event = pending.front();
    pending.pop_front();
    // A dialog that went meanwhile takes nothing.
    if (Dialog* d = dialog_of_window(sdl_event_window(event))) handle(d, event);
  }
}

Dialog* make_dialog(const DialogTemplate& layout, DialogProc procedure, Dialog* owner) {
  if (!hold_video()) {
    set_last_error(ERROR_GEN_FAILURE);
    return nullptr;
  }
  auto d = std::make_unique<Dialog>();
  d->procedure = procedure;
  d->owner = owner;
  d->font = open_dialog_font(layout);
  if (!d->font) {
    set_last_error(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  int32_t bx = 0, by = 0;
  base_units(d->font, bx, by);
  const SDL_Rect size = to_pixels(bx, by, layout.x, layout.y, layout.width, layout.height);
  int x = size.x, y = size.y;
  // A negative coordinate asks for centring, over the owner if there is one: an owner at 100 and
  // 400 wide puts a dialog 200 wide at x = 200.
  if (layout.x < 0 || layout.y < 0) {
    x = y = SDL_WINDOWPOS_CENTERED;
    if (owner) {
      int ox = 0, oy = 0, ow = 0, oh = 0;
      SDL_GetWindowPosition(owner->window, &ox, &oy);
      SDL_GetWindowSize(owner->window, &ow, &oh);
      x = ox + (ow - size.w) / 2;
      y = oy + (oh - size.h) / 2;
    }
  }
  // Created hidden, so the procedure can fill in the controls during DIALOG_INIT before anything
  // is seen.
  d->window = SDL_CreateWindow(layout.caption, x, y, size.w, size.h, SDL_WINDOW_HIDDEN);
  if (!d->window) {
    TTF_CloseFont(d->font);
    TTF_Quit();
    set_last_error(ERROR_GEN_FAILURE);
    return nullptr;
  }
  d->controls.reserve(layout.control_count);
  for (int32_t k = 0; k < layout.control_count; ++k) {
    const ControlTemplate& t = layout.controls[k];
    DialogControl c;
    c.layout = t;
    c.text = t.text ? t.text : "";
    c.rect = to_pixels(bx, by, t.x, t.y, t.width, t.height);
    d->controls.push_back(std::move(c));
  }
  if (dialogs.empty()) {
    // Set before the watch is added, as the watch compares against it. The thread that makes the
    // first dialog is the one whose events are taken.
    dialog_thread = std::this_thread::get_id();
    SDL_AddEventWatch(event_watch, nullptr);
  }
  // Listed before DIALOG_INIT, so that lookups by window or by control already find the dialog
  // while its procedure sets it up.
  dialogs.push_back(d.get());
  Dialog* made = d.release();
  call(made, DIALOG_INIT);
  return made;
}

}  // namespace

Dialog* dialog_create(const DialogTemplate& layout, DialogProc procedure) {
  return make_dialog(layout, procedure, nullptr);
}

// Returns the value given to dialog_end, or -1 when the dialog could not be made. The procedure
// must finish with dialog_end rather than dialog_destroy, since the loop and the result are read
// from the dialog afterwards.
int32_t dialog_run_modal(const DialogTemplate& layout, DialogProc procedure, Dialog* owner) {
  Dialog* d = make_dialog(layout, procedure, owner);
  if (!d) return -1;
  d->modal = true;
  if (owner) owner->disabled = true;
  // The procedure may already have ended the dialog during DIALOG_INIT; then it is never shown.
  if (!d->ended) {
    dialog_show(d);
    while (!d->ended) {
      SDL_PumpEvents();
      // Called directly whatever the procedure depth: when opened from a procedure, the watch only
      // queues, and this loop is what delivers the events.
      drain_pending();
      if (!d->ended) SDL_Delay(5);
    }
  }
  const int32_t result = d->result;
  // The owner may have been destroyed while the loop ran.
  if (owner && alive(owner)) owner->disabled = false;
  dialog_destroy(d);
  return result;
}

void dialog_end(Dialog* dialog, int32_t result) {
  if (!dialog || !alive(dialog)) return;
  dialog->result = result;
  dialog->ended = true;
  // Hides a modal dialog at once, while its memory stays until dialog_run_modal has read the
  // result. For a modeless one only the fields are set.
  if (dialog->modal) SDL_HideWindow(dialog->window);
}

void dialog_destroy(Dialog* dialog) {
  if (!dialog || !alive(dialog)) return;
  // Sent while the dialog is still listed and its window and controls exist, so the procedure can
  // still read them.
  call(dialog, DIALOG_DESTROY);
  dialogs.erase(std::find(dialogs.begin(), dialogs.end(), dialog));
  for (Dialog* d : dialogs)
    if (d->owner == dialog) d->owner = nullptr;
  if (dialogs.empty()) {
    SDL_DelEventWatch(event_watch, nullptr);
    // Events for a dialog destroyed while others remain stay queued, and are dropped when their
    // window id no longer matches.
    pending.clear();
  }
  SDL_DestroyWindow(dialog->window);
  TTF_CloseFont(dialog->font);
  TTF_Quit();
  delete dialog;
}

void dialog_show(Dialog* dialog) {
  if (!dialog) return;
  // A modeless dialog leaves the keyboard with the window the user types
  // in (without a window manager the system hands it to each new window).
  SDL_Window* typed_in = SDL_GetKeyboardFocus();
  SDL_ShowWindow(dialog->window);
  if (!dialog->modal && typed_in && typed_in != dialog->window) SDL_SetWindowInputFocus(typed_in);
  // Restoring also takes the keyboard, which the user may be typing into
  // another window with.
  if (SDL_GetWindowFlags(dialog->window) & SDL_WINDOW_MINIMIZED) SDL_RestoreWindow(dialog->window);
  draw(dialog);
}

void dialog_minimise(Dialog* dialog) {
  if (dialog) SDL_MinimizeWindow(dialog->window);
}

void dialog_update(Dialog* dialog) {
  if (dialog) draw(dialog);
}

void dialog_pump() {
  SDL_PumpEvents();
  // The pump itself may drain through the watch; this takes what was queued while a procedure was
  // running. Called from inside a procedure, it leaves the events waiting.
  if (procedure_depth == 0) drain_pending();
}

void dialog_set_icon(Dialog* dialog, const DialogIcon& icon) {
  if (!dialog || icon.pixels.empty()) return;
  SDL_Surface* picture = SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint32_t*>(icon.pixels.data()), icon.width,
                                                            icon.height, 32, icon.width * 4, SDL_PIXELFORMAT_ARGB8888);
  if (!picture) return;
  SDL_SetWindowIcon(dialog->window, picture);
  // SDL keeps its own copy of the icon, so neither the surface nor the caller's pixels are needed
  // afterwards.
  SDL_FreeSurface(picture);
}

uint32_t dialog_window_id(const Dialog* dialog) { return dialog ? SDL_GetWindowID(dialog->window) : 0; }

DialogControl* dialog_item(Dialog* dialog, int32_t id) {
  if (!dialog) return nullptr;
  for (DialogControl& c : dialog->controls)
    if (c.layout.id == id) return &c;
  return nullptr;
}

namespace {
// The dialog a control belongs to, to draw it again.
Dialog* owner_of(const DialogControl* control) {
  for (Dialog* d : dialogs)
    if (!d->controls.empty() && control >= &d->controls.front() && control <= &d->controls.back()) return d;
  return nullptr;
}
void redraw(const DialogControl* control) {
  Dialog* d = owner_of(control);
  // A hidden dialog is left alone; dialog_show draws it with whatever was set before.
  if (d && (SDL_GetWindowFlags(d->window) & SDL_WINDOW_SHOWN)) draw(d);
}
}  // namespace

void control_set_text(DialogControl* control, const std::string& text) {
  if (!control) return;
  control->text = text;
  redraw(control);
}

// Changes and redraws the box without sending a command, unlike a click, so a procedure may call
// it without being entered again.
void control_set_check(DialogControl* control, bool checked) {
  if (!control) return;
  control->checked = checked;
  redraw(control);
}

bool control_checked(const DialogControl* control) { return control && control->checked; }

void control_enable(DialogControl* control, bool enabled) {
  if (!control) return;
  control->enabled = enabled;
  redraw(control);
}

void control_set_image(DialogControl* control, const DialogIcon& image) {
  if (!control) return;
  control->image = image;
  redraw(control);
}

void control_rect(const DialogControl* control, int32_t& x, int32_t& y, int32_t& width, int32_t& height) {
  // Zeroed first, so a null control yields an empty rectangle.
  x = y = width = height = 0;
  if (!control) return;
  x = control->rect.x;
  y = control->rect.y;
  width = control->rect.w;
  height = control->rect.h;
}

void show_warning(const std::string& text, const std::string& caption) {
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  // The text goes to standard error in any case; the box appears only if video is already running,
  // which this does not start.
  if (SDL_WasInit(SDL_INIT_VIDEO))
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, caption.c_str(), text.c_str(), nullptr);
}

bool open_with_desktop(const std::string& address) {
  // A child of a child, so that nobody needs to wait for the opener.
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    pid_t opener = 0;
    // The address is a single argument with no shell in between, so spaces and quotes reach the
    // opener unchanged.
    const char* argv[] = {"xdg-open", address.c_str(), nullptr};
    const int failed = posix_spawnp(&opener, "xdg-open", nullptr, nullptr, const_cast<char**>(argv), environ);
    // _exit skips the exit handlers and stdio buffers inherited from the parent, which would
    // otherwise run or be written twice.
    _exit(failed ? 1 : 0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  // True means that the opener was started, not that it managed to open the address.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace platform
