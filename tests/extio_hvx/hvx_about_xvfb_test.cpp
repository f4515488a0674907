// The settings dialog's logo opens the about box, modal, on an X server of
// the test's own: the box is clicked from outside while the test's thread
// sits in the box's loop, as the host's main thread would.
#include <gtest/gtest.h>

#include <future>

#include "app/program_under_x.h"
#include "tests/extio_hvx/plugin_harness.h"
#include "tests/extio_hvx/settings_dialog_reading.h"

namespace {

std::string window_named(const std::string& caption, bool wait) {
  const std::string found = output_of(std::string(wait ? "timeout 20 xdotool search --sync" : "xdotool search") +
                                      " --onlyvisible --name '" + caption + "' 2>/dev/null");
  return found.substr(0, found.find('\n'));
}

// A click at a point in dialog units of a window that many units in size.
void click_in(const std::string& id, int x_units, int y_units, int width_units, int height_units) {
  const std::string geometry = output_of("xdotool getwindowgeometry " + id);
  int w = 0, h = 0;
  const size_t at = geometry.find("Geometry: ");
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(std::sscanf(geometry.c_str() + at, "Geometry: %dx%d", &w, &h), 2);
  output_of("xdotool mousemove --window " + id + " " + std::to_string(units_to_pixels(x_units, w, width_units)) + " " +
            std::to_string(units_to_pixels(y_units, h, height_units)) + " click 1");
}

// The test's thread clicks the logo and stays in the about box's loop,
// pumping, until the click from outside ends it.
void through_the_about_box(int x_units, int y_units, const std::string& picture) {
  const std::string settings = window_named("HVX-CP4 HW SETTINGS", true);
  ASSERT_FALSE(settings.empty());
  std::future<void> outside = std::async(std::launch::async, [&] {
    const std::string about = window_named("About HVX-R4", true);
    ASSERT_FALSE(about.empty());
    screenshot(about, picture);
    click_in(about, x_units, y_units, 140, 155);
  });
  std::future<void> logo = std::async(std::launch::async, [&] { click_in(settings, 170, 175, 200, 220); });
  EXPECT_TRUE(eventually(
      [&] {
        SDL_PumpEvents();
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        return outside.wait_for(std::chrono::seconds(0)) == std::future_status::ready &&
               window_named("About HVX-R4", false).empty();
      },
      30000));
  logo.wait();
}

TEST(Hvxr4AboutBox, ItsButtonsCloseItAndLeaveTheSettingsShown) {
  XvfbDisplay display;
  ASSERT_TRUE(display.start("1920x1080x24"));  // the settings window stands at the right
  Hvxr4Plugin plugin(build_192k);
  ASSERT_TRUE(plugin.open());
  const std::string dir = make_test_scratch_dir();
  const struct {
    const char* button;
    int x, y;
  } buttons[] = {{"OK", 70, 132}, {"Web site", 70, 97}};  // no address is configured: it only closes
  for (const auto& b : buttons) {
    SCOPED_TRACE(b.button);
    through_the_about_box(b.x, b.y, dir + "about.ppm");
    EXPECT_FALSE(window_named("HVX-CP4 HW SETTINGS", false).empty());
  }
}

}  // namespace
