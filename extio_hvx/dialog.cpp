// The settings dialog that a standard host's user switches the front end
// and the external I/O lines with, and its about box.
#include <cstdio>
#include <exception>
#include <string>

#include "extio_hvx/dialog_icons.h"
#include "extio_hvx/hvx_dialog.h"
#include "extio_hvx/plugin_state.h"
#include "platform/dialog.h"
#include "platform/dynlib.h"

namespace hvx {

namespace {

using platform::Dialog;
using platform::DialogControl;

// Gives the user a window for the attenuator, the low-pass filter and the external I/O lines, and
// turns clicks into device requests. CreateSettingsDialog builds it in callback mode 1;
// SettingsDialogProc allocates the control record at DIALOG_INIT, passes commands to
// OnSettingsCommand and releases everything on close. The window and its control record live in
// two file-wide pointers that release_settings_dialog clears together. The switch states
// themselves are kept in front_end, and the status line reports how a request went.
enum SettingsControlId : int32_t {
  ID_STATUS = 1000,
  ID_ATTENUATOR = 1001,
  ID_LPF = 1002,
  ID_D1 = 1003,  // D1 to D7: 1003 to 1009
  ID_SW = 1010,
  ID_CLEAR = 1011,
  ID_LOGO = 1012,
  ID_WEB_SITE = 1013,
};
constexpr int32_t EXT_IO_LINES = 7;

// The seven line boxes need consecutive ids in this order, as the line number is worked out from
// id - ID_D1. Items with id 0 are fixed labels and frames that no code looks up.
constexpr platform::ControlTemplate settings_controls[] = {
    {0, platform::CONTROL_GROUP_BOX, "Front-End", 3, 4, 95, 60},
    {ID_ATTENUATOR, platform::CONTROL_CHECK_BOX, "Atten ", 9, 15, 58, 11},
    {ID_LPF, platform::CONTROL_CHECK_BOX, "LPF 30 MHz", 9, 34, 54, 12},
    {0, platform::CONTROL_GROUP_BOX, "Ext I/O", 100, 4, 95, 145},
    {ID_D1, platform::CONTROL_CHECK_BOX, "D1 ", 111, 15, 28, 12},
    {ID_D1 + 1, platform::CONTROL_CHECK_BOX, "D2 ", 111, 30, 28, 12},
    {ID_D1 + 2, platform::CONTROL_CHECK_BOX, "D3 ", 111, 45, 28, 12},
    {ID_D1 + 3, platform::CONTROL_CHECK_BOX, "D4 ", 111, 60, 28, 12},
    {ID_D1 + 4, platform::CONTROL_CHECK_BOX, "D5 ", 111, 75, 28, 12},
    {ID_D1 + 5, platform::CONTROL_CHECK_BOX, "D6 ", 111, 95, 28, 12},
    {ID_D1 + 6, platform::CONTROL_CHECK_BOX, "D7 ", 111, 115, 28, 12},
    {ID_SW, platform::CONTROL_CHECK_BOX, "SW ", 111, 130, 28, 12},
    {0, platform::CONTROL_TEXT, "HVX-R4 hardware status bar", 3, 190, 200, 10},
    {ID_LOGO, platform::CONTROL_ICON_BUTTON, nullptr, 154, 153, 38, 46},
    {ID_CLEAR, platform::CONTROL_BUTTON, "Clear Settings", 140, 15, 51, 15},
    {ID_STATUS, platform::CONTROL_STATUS_EDIT, nullptr, 2, 203, 196, 15},
};
constexpr platform::DialogTemplate IDD_HW_SETTINGS = {
    "HVX-CP4 HW SETTINGS", 8, "Helv", 700, 100, 200, 220, settings_controls, std::size(settings_controls)};

constexpr platform::ControlTemplate about_controls[] = {
    {0, platform::CONTROL_CENTRED_TEXT, "HVX-R4 Version 1.0", 10, 20, 120, 10},
    {0, platform::CONTROL_CENTRED_TEXT, HVXR4_MAKER_NAME, 10, 40, 120, 10},
    {0, platform::CONTROL_CENTRED_TEXT, HVXR4_MAKER_COUNTRY, 10, 52, 120, 10},
    {ID_WEB_SITE, platform::CONTROL_BUTTON, "Web site", 35, 90, 70, 14},
    {platform::DIALOG_ID_OK, platform::CONTROL_DEFAULT_BUTTON, "OK", 45, 125, 50, 14},
};
constexpr platform::DialogTemplate IDD_ABOUT = {
    "About HVX-R4", 8, "Helv", -1, -1, 140, 155, about_controls, std::size(about_controls)};

// The controls the procedures address, in the order they are filled.
struct SettingsDialogControls {
  DialogControl* logo;
  DialogControl* clear;
  DialogControl* status;
  DialogControl* attenuator;
  DialogControl* lpf;
  DialogControl* lines[EXT_IO_LINES];
  DialogControl* sw;
};

// Null while no window exists, which is what CreateSettingsDialog tests. It is set when
// dialog_create returns, so set-up code uses the dialog it is handed instead.
Dialog* settings_dialog = nullptr;
SettingsDialogControls* settings_controls_record = nullptr;

bool IsChecked(const DialogControl* control) { return platform::control_checked(control); }

// Needs the control record, so it may be called only between DIALOG_INIT and release.
void set_status(const std::string& text) { platform::control_set_text(settings_controls_record->status, text); }

void InitSettingsDialog(Dialog* dialog) {
  SettingsDialogControls& c = *settings_controls_record;
  c.logo = platform::dialog_item(dialog, ID_LOGO);
  c.clear = platform::dialog_item(dialog, ID_CLEAR);
  c.status = platform::dialog_item(dialog, ID_STATUS);
  c.attenuator = platform::dialog_item(dialog, ID_ATTENUATOR);
  c.lpf = platform::dialog_item(dialog, ID_LPF);
  for (int32_t k = 0; k < EXT_IO_LINES; ++k) c.lines[k] = platform::dialog_item(dialog, ID_D1 + k);
  c.sw = platform::dialog_item(dialog, ID_SW);
  // Clear stays disabled until the boxes and the external I/O tables have been reset.
  platform::control_enable(c.clear, false);
  platform::dialog_set_icon(dialog, PluginIcon(ICON_LARGE, 32, 32));
  platform::control_set_image(c.logo, PluginIcon(ICON_LOGO, 50, 61));
  platform::control_enable(c.logo, true);
  for (DialogControl* box : {c.attenuator, c.lpf, c.sw}) platform::control_set_check(box, false);
  for (DialogControl* box : c.lines) platform::control_set_check(box, false);
  InitExtIoTables();
  platform::control_enable(c.clear, true);
}

// Switch 3 (the attenuator, flag 2) or 2 (the LPF, flag 1).
void switch_front_end(DialogControl* box, const char* label, uint8_t switch_number, uint8_t flag) {
  const bool on = IsChecked(box);
  // On a refusal the flags and the gain stay as they were, although the box keeps its new mark.
  if (!SetFrontEndSwitch(switch_number, on ? 1 : 0)) {
    set_status(std::string(label) + ": failed hw configuration");
    return;
  }
  // With the filter on (1), switching the attenuator on gives 1 | 2 = 3, and the status ends in
  // "ON - 3"; switching it off gives 3 & ~2 = 1. The gain is recomputed after this, once the flags
  // are up to date.
  front_end.flags = on ? (front_end.flags | flag) : (front_end.flags & ~flag);
  RecomputeGain();
  set_status(std::string(label) + (on ? ": ON" : ": OFF") + " - " + std::to_string(front_end.flags));
}

// The byte keeps the new value when the device refuses it.
void send_ext_io(const std::string& label, bool on, uint8_t byte) {
  front_end.ext_io_byte = byte;
  set_status(label + (SendExtIoByte(byte) ? (on ? ": ON" : ": OFF") : ": failed Ext I/O configuration"));
}

bool AboutDialogProc(Dialog* dialog, int32_t event, int32_t id, int32_t) {
  if (event == platform::DIALOG_INIT) return true;
  if (event != platform::DIALOG_COMMAND) return false;
  if (id == platform::DIALOG_ID_OK || id == platform::DIALOG_ID_CANCEL) {
    platform::dialog_end(dialog, id);
    return true;
  }
  if (id == ID_WEB_SITE) {
    // Without a configured address the button only closes the box.
    const std::string address = HVXR4_MAKER_ADDRESS;
    if (!address.empty()) platform::open_with_desktop(address);
    platform::dialog_end(dialog, id);
    if (!address.empty()) {
      platform::dialog_minimise(settings_dialog);
      platform::dialog_update(settings_dialog);
    }
    return true;
  }
  return false;
}

// Clear and the logo act on whatever code comes with them; the check boxes act on code 0, a click,
// so that other notifications do not send a request.
void OnSettingsCommand(int32_t id, int32_t code) {
  SettingsDialogControls& c = *settings_controls_record;
  if (id == ID_CLEAR) {
    // Only the external I/O boxes are reset; the attenuator and the filter keep their state.
    for (DialogControl* box : c.lines) platform::control_set_check(box, false);
    platform::control_set_check(c.sw, false);
    InitExtIoTables();
    set_status("All Ext I/O settings cleared.");
    return;
  }
  if (id == ID_LOGO) {
    platform::dialog_run_modal(IDD_ABOUT, AboutDialogProc, settings_dialog);
    return;
  }
  if (code != 0) return;
  if (id == ID_ATTENUATOR) return switch_front_end(c.attenuator, "20 dB Attenuator", 3, 2);
  if (id == ID_LPF) return switch_front_end(c.lpf, "LP 30 MHz Filter", 2, 1);
  if (id == ID_SW) {
    const bool on = IsChecked(c.sw);
    // Bit 0 of the byte belongs to this switch: 0x06 becomes 0x07 when on and 0x06 again when off,
    // with the other bits kept.
    return send_ext_io("Ext I/O Switch", on, on ? (front_end.ext_io_byte | 1) : (front_end.ext_io_byte & 0xFE));
  }
  const int32_t line = id - ID_D1;
  if (line < 0 || line >= EXT_IO_LINES || !front_end.ext_io_set_masks || !front_end.ext_io_clear_masks) return;
  const bool on = IsChecked(c.lines[line]);
  // The new byte starts from the last one stored, so bits outside the line's masks carry over from
  // earlier clicks.
  const uint8_t byte = on ? (front_end.ext_io_byte | front_end.ext_io_set_masks[line])
                          : (front_end.ext_io_byte & front_end.ext_io_clear_masks[line]);
  send_ext_io("Ext I/O Filter D" + std::to_string(line + 1), on, byte);
}

void release_settings_dialog() {
  delete settings_controls_record;
  settings_controls_record = nullptr;
  // Both pointers are cleared before the window is destroyed, so a command that arrives during
  // destruction finds no record and is ignored.
  Dialog* going = settings_dialog;
  settings_dialog = nullptr;
  platform::dialog_destroy(going);
}

// Exceptions end here with a warning box and the event reported as unhandled, so that none passes
// into the caller's message handling.
bool SettingsDialogProc(Dialog* dialog, int32_t event, int32_t id, int32_t code) {
  try {
    switch (event) {
      case platform::DIALOG_INIT:
        // The record must exist before InitSettingsDialog, which fills it with the controls.
        settings_controls_record = new SettingsDialogControls{};
        InitSettingsDialog(dialog);
        return true;
      case platform::DIALOG_COMMAND:
        // Commands that come before set-up or after release are accepted without effect.
        if (settings_controls_record) OnSettingsCommand(id, code);
        return true;
      case platform::DIALOG_CLOSE:
        // Closing destroys the window, so the next CreateSettingsDialog builds a new one.
        release_settings_dialog();
        return true;
      case platform::DIALOG_DESTROY:
        // The host's message loop is not the plug-in's to end.
        return true;
      default: return false;
    }
  } catch (const std::exception& e) {
    platform::show_warning(e.what(), "Exception");
  } catch (...) {
    platform::show_warning("Unknown", "Exception");
  }
  return false;
}

}  // namespace

void CreateSettingsDialog() {
  // A second call while the window exists changes nothing.
  if (CallbackMode.load() != 1 || settings_dialog) return;
  settings_dialog = platform::dialog_create(IDD_HW_SETTINGS, SettingsDialogProc);
  // Failure is shown to the user but not returned: the device opens without a dialog. Error 5
  // reads "Error x5".
  if (!settings_dialog) {
    char text[32];
    std::snprintf(text, sizeof text, "Error x%x", platform::last_error());
    platform::show_warning(text, "CreateDialog");
    return;
  }
  platform::dialog_show(settings_dialog);
  platform::dialog_update(settings_dialog);
  platform::dialog_pump();
}

void DestroySettingsDialog() {
  // The user may have closed the window already; then there is nothing left to release.
  if (settings_dialog) release_settings_dialog();
}

}  // namespace hvx
