// Small dialog windows for the libraries the program loads: controls given
// as data in dialog units (a quarter of the font's average character width,
// an eighth of its height), drawn in a window of their own. The dialogs
// take their windows' events through an event watch on the thread that made
// them, while that thread pumps events for its own window; a modal dialog
// runs its own loop until it is ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

enum ControlKind : int32_t {
  CONTROL_GROUP_BOX,
  CONTROL_CHECK_BOX,     // toggles itself when clicked
  CONTROL_TEXT,          // left-aligned
  CONTROL_CENTRED_TEXT,
  CONTROL_BUTTON,
  CONTROL_DEFAULT_BUTTON,  // also pressed by Enter
  CONTROL_ICON_BUTTON,     // shows the image it is given
  CONTROL_STATUS_EDIT,     // a read-only line of text
};

struct ControlTemplate {
  int32_t id;  // 0 when the program never addresses it
  ControlKind kind;
  const char* text;
  int16_t x, y, width, height;
};

struct DialogTemplate {
  const char* caption;
  int32_t font_points;
  const char* font_family;
  int16_t x, y, width, height;  // a position of -1 centres the dialog on its owner
  const ControlTemplate* controls;
  int32_t control_count;
};

// Pixels 0xAARRGGBB, rows from the top.
struct DialogIcon {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint32_t> pixels;
};

enum DialogEvent : int32_t {
  DIALOG_INIT,     // the controls exist, the window is not shown yet
  DIALOG_COMMAND,  // id: the control; code: 0 for a click
  DIALOG_CLOSE,    // the close box; unhandled, it is the command DIALOG_ID_CANCEL
  DIALOG_DESTROY,  // the window is going
};
constexpr int32_t DIALOG_ID_OK = 1;      // Enter without a default button of another id
constexpr int32_t DIALOG_ID_CANCEL = 2;  // Escape, or the close box

struct Dialog;
struct DialogControl;
// True when the procedure handled the event.
using DialogProc = bool (*)(Dialog* dialog, int32_t event, int32_t id, int32_t code);

// A modeless dialog; null when no window can be made (last_error() tells
// why). The window stays hidden until dialog_show.
Dialog* dialog_create(const DialogTemplate& layout, DialogProc procedure);
// Runs a dialog until dialog_end; its owner takes no input meanwhile.
// The value given to dialog_end, or -1 when no window can be made.
int32_t dialog_run_modal(const DialogTemplate& layout, DialogProc procedure, Dialog* owner);
void dialog_end(Dialog* dialog, int32_t result);
// DIALOG_DESTROY, then the window and its controls go.
void dialog_destroy(Dialog* dialog);
void dialog_show(Dialog* dialog);
void dialog_minimise(Dialog* dialog);
// Draws the window now.
void dialog_update(Dialog* dialog);
// Handles the events of the dialogs that the system has for them.
void dialog_pump();
void dialog_set_icon(Dialog* dialog, const DialogIcon& icon);
// The system's number of the dialog's window.
uint32_t dialog_window_id(const Dialog* dialog);

DialogControl* dialog_item(Dialog* dialog, int32_t id);
void control_set_text(DialogControl* control, const std::string& text);
void control_set_check(DialogControl* control, bool checked);
bool control_checked(const DialogControl* control);
void control_enable(DialogControl* control, bool enabled);
void control_set_image(DialogControl* control, const DialogIcon& image);
// Where the control lies in its window, in pixels.
void control_rect(const DialogControl* control, int32_t& x, int32_t& y, int32_t& width, int32_t& height);

// A message for the user: on the terminal, and in a box with a warning sign
// when a display is there.
void show_warning(const std::string& text, const std::string& caption);
// The address in the user's web browser (or whatever the desktop opens it
// with); false when no opener could be started.
bool open_with_desktop(const std::string& address);

}  // namespace platform
