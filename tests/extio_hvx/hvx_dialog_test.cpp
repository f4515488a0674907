// The settings dialog of a standard host's open receiver, in a display in
// memory: clicks pushed as the system would give them, the status line
// read against the line it should show, the receiver's switches and
// external I/O byte read from the simulated unit.
#include <gtest/gtest.h>

#include "tests/extio_hvx/plugin_harness.h"
#include "tests/extio_hvx/settings_dialog_reading.h"

namespace {

constexpr const char* SETTINGS_CAPTION = "HVX-CP4 HW SETTINGS";

SDL_Window* window_named(const char* caption) {
  for (Uint32 id = 1; id < 1000; ++id)
    if (SDL_Window* w = SDL_GetWindowFromID(id); w && std::string(SDL_GetWindowTitle(w)) == caption) return w;
  return nullptr;
}

// A left click at a point given in dialog units, as the system delivers it
// on the thread that pumps events.
void click_at_units(SDL_Window* window, int x_units, int y_units) {
  int w = 0, h = 0;
  SDL_GetWindowSize(window, &w, &h);
  SDL_Event event{};
  event.button.windowID = SDL_GetWindowID(window);
  event.button.button = SDL_BUTTON_LEFT;
  event.button.x = units_to_pixels(x_units, w, SETTINGS_WIDTH_UNITS);
  event.button.y = units_to_pixels(y_units, h, SETTINGS_HEIGHT_UNITS);
  event.type = SDL_MOUSEBUTTONDOWN;
  event.button.state = SDL_PRESSED;
  SDL_PushEvent(&event);
  event.type = SDL_MOUSEBUTTONUP;
  event.button.state = SDL_RELEASED;
  SDL_PushEvent(&event);
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

struct Control {
  const char* name;
  int x, y;  // a point on it, in dialog units
};
constexpr Control ATTEN{"Atten", 14, 20}, LPF{"LPF", 14, 40}, D1{"D1", 116, 21}, D2{"D2", 116, 36},
    D3{"D3", 116, 51}, D5{"D5", 116, 81}, SW{"SW", 116, 136}, CLEAR{"Clear Settings", 165, 22};

::testing::AssertionResult shows_status(SDL_Window* window, const std::string& text) {
  const StatusLine expected = drawn_status_line(text);
  const PixelBlock shown = surface_block(SDL_GetWindowSurface(window), expected.x, expected.y,
                                         expected.block.width, expected.block.height);
  if (expected.block.pixels.empty()) return ::testing::AssertionFailure() << "no line could be drawn";
  if (shown == expected.block) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the status line does not read \"" << text << "\"";
}

struct Step {
  Control control;
  const char* status;
  int attenuator, lpf, ext_io;  // the unit's switches 3 and 2 and its I/O byte afterwards
};

TEST(Hvxr4SettingsDialog, EachClickSwitchesTheUnitAndReportsIt) {
  Hvxr4Plugin plugin(build_192k);
  ASSERT_TRUE(plugin.open());
  SDL_Window* window = window_named(SETTINGS_CAPTION);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(shows_status(window, ""));
  const Step steps[] = {
      {ATTEN, "20 dB Attenuator: ON - 2", 1, 0, 0x00},
      {LPF, "LP 30 MHz Filter: ON - 3", 1, 1, 0x00},
      {ATTEN, "20 dB Attenuator: OFF - 1", 0, 1, 0x00},
      {D3, "Ext I/O Filter D3: ON", 0, 1, 0x08},
      {SW, "Ext I/O Switch: ON", 0, 1, 0x09},
      {D1, "Ext I/O Filter D1: ON", 0, 1, 0x0B},
      {D1, "Ext I/O Filter D1: OFF", 0, 1, 0x09},  // only its own bit goes
      {CLEAR, "All Ext I/O settings cleared.", 0, 1, 0x00},
      {LPF, "LP 30 MHz Filter: OFF - 0", 0, 0, 0x00},  // the clear left the LPF box checked
      {D3, "Ext I/O Filter D3: ON", 0, 0, 0x08},        // and unchecked D3
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.status);
    click_at_units(window, step.control.x, step.control.y);
    EXPECT_TRUE(shows_status(window, step.status));
    EXPECT_EQ(plugin.sim.switch_state(0, 3), step.attenuator);
    EXPECT_EQ(plugin.sim.switch_state(0, 2), step.lpf);
    EXPECT_EQ(plugin.sim.ext_io(0), step.ext_io);
  }
}

TEST(Hvxr4SettingsDialog, FailedRequestsAreReportedAndKeepWhatTheySay) {
  Hvxr4Plugin plugin(build_192k);
  ASSERT_TRUE(plugin.open());
  SDL_Window* window = window_named(SETTINGS_CAPTION);
  ASSERT_NE(window, nullptr);
  // A refused switch leaves the flags: the next change shows them unchanged.
  plugin.sim.fail_request(0xF7, 1);
  click_at_units(window, ATTEN.x, ATTEN.y);
  EXPECT_TRUE(shows_status(window, "20 dB Attenuator: failed hw configuration"));
  EXPECT_EQ(plugin.sim.switch_state(0, 3), 0);
  click_at_units(window, LPF.x, LPF.y);
  EXPECT_TRUE(shows_status(window, "LP 30 MHz Filter: ON - 1"));
  // A refused byte is still the byte the next line builds on.
  plugin.sim.wrong_echo(0xF6, 1);
  click_at_units(window, D2.x, D2.y);
  EXPECT_TRUE(shows_status(window, "Ext I/O Filter D2: failed Ext I/O configuration"));
  click_at_units(window, D5.x, D5.y);
  EXPECT_TRUE(shows_status(window, "Ext I/O Filter D5: ON"));
  EXPECT_EQ(plugin.sim.ext_io(0), 0x24);
}

TEST(Hvxr4SettingsDialog, LivesFromOpenToCloseOrItsCloseBox) {
  Hvxr4Plugin plugin(build_192k);
  ASSERT_TRUE(plugin.open());
  ASSERT_NE(window_named(SETTINGS_CAPTION), nullptr);
  plugin.CloseHW();
  EXPECT_EQ(window_named(SETTINGS_CAPTION), nullptr);
  // Closed by the user first, then by the host: nothing goes twice.
  ASSERT_TRUE(plugin.OpenHW());
  SDL_Window* window = window_named(SETTINGS_CAPTION);
  ASSERT_NE(window, nullptr);
  click_at_units(window, D3.x, D3.y);
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  close.window.windowID = SDL_GetWindowID(window);
  SDL_PushEvent(&close);
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
  EXPECT_EQ(window_named(SETTINGS_CAPTION), nullptr);
  plugin.CloseHW();
  // A new open shows the boxes unchecked again, as the unit then is.
  plugin.sim.clear_transcript();
  ASSERT_TRUE(plugin.OpenHW());
  window = window_named(SETTINGS_CAPTION);
  ASSERT_NE(window, nullptr);
  click_at_units(window, D3.x, D3.y);
  EXPECT_TRUE(shows_status(window, "Ext I/O Filter D3: ON"));
}

TEST(Hvxr4SettingsDialog, TheControlProgramGetsNone) {
  Hvxr4Plugin plugin(build_192k);
  plugin.command(54, {1});  // any unit
  ASSERT_TRUE(plugin.open(true));
  EXPECT_EQ(window_named(SETTINGS_CAPTION), nullptr);
}

}  // namespace
