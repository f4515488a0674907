// The dialog layer in a display in memory: events as the system delivers
// them to the thread that pumps, modal loops ended by their own controls,
// and the program's window, beside a dialog, taking only its own events.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <cstdlib>
#include <vector>

#include "platform/dialog.h"
#include "platform/window.h"

namespace {

using platform::Dialog;

// Entry 12 starts out enabled like the others; the click test disables it itself. Only the OK
// entry is a default button, the one a Return key presses.
constexpr platform::ControlTemplate box_controls[] = {
    {10, platform::CONTROL_CHECK_BOX, "Box", 10, 10, 50, 12},
    {11, platform::CONTROL_BUTTON, "Press", 10, 30, 50, 14},
    {12, platform::CONTROL_BUTTON, "Greyed", 10, 50, 50, 14},
    {platform::DIALOG_ID_OK, platform::CONTROL_DEFAULT_BUTTON, "OK", 70, 50, 40, 14},
};
// The closing 4 matches the entries of box_controls and is written by hand, so a control added
// there needs it raised too.
constexpr platform::DialogTemplate box_layout = {"box", 8, "Helv", 0, 0, 120, 70, box_controls, 4};

// What the procedures were told: (event, id) pairs.
std::vector<std::pair<int32_t, int32_t>> told;

// The queue is emptied straight after the push, so a dialog can have seen the event only inside
// SDL_PushEvent, where SDL runs its event watches. The flush drops whatever else is pending too,
// so tests that need an event to stay queued call SDL_PushEvent themselves.
void push(SDL_Event event) {
  SDL_PushEvent(&event);
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
}

// Press and release share the union's button member, so one builder serves both. The point lies 4
// in from the left edge and halfway down: a control at y 20 with height 14 is hit at y 27.
SDL_Event mouse(Uint32 type, Dialog* dialog, platform::DialogControl* control) {
  int32_t x = 0, y = 0, w = 0, h = 0;
  platform::control_rect(control, x, y, w, h);
  SDL_Event event{};
  event.type = type;
  event.button.windowID = platform::dialog_window_id(dialog);
  event.button.button = SDL_BUTTON_LEFT;
  event.button.x = x + 4;
  event.button.y = y + h / 2;
  return event;
}

void click(Dialog* dialog, int32_t id) {
  platform::DialogControl* control = platform::dialog_item(dialog, id);
  push(mouse(SDL_MOUSEBUTTONDOWN, dialog, control));
  push(mouse(SDL_MOUSEBUTTONUP, dialog, control));
}

SDL_Event key(Dialog* dialog, SDL_Keycode code) {
  SDL_Event event{};
  event.type = SDL_KEYDOWN;
  event.key.windowID = platform::dialog_window_id(dialog);
  event.key.keysym.sym = code;
  return event;
}

// False for DIALOG_CLOSE alone leaves the close box to the dialog layer, which then sends the
// cancel command. The event is recorded before the answer, so refused ones are in the list as
// well.
bool telling(Dialog*, int32_t event, int32_t id, int32_t) {
  told.emplace_back(event, id);
  return event != platform::DIALOG_CLOSE;
}

class DialogLayer : public ::testing::Test {
 protected:
  // The driver has to be named before SDL starts its video, and the list is shared by the tests in
  // this process, so each begins with it empty.
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "offscreen", 1);
    told.clear();
  }
};

TEST_F(DialogLayer, ClicksToggleBoxesAndReachTheProcedure) {
  Dialog* dialog = platform::dialog_create(box_layout, telling);
  ASSERT_NE(dialog, nullptr);
  platform::control_enable(platform::dialog_item(dialog, 12), false);
  platform::dialog_show(dialog);
  click(dialog, 10);
  EXPECT_TRUE(platform::control_checked(platform::dialog_item(dialog, 10)));
  click(dialog, 11);
  click(dialog, 12);  // disabled: nothing
  click(dialog, 10);
  EXPECT_FALSE(platform::control_checked(platform::dialog_item(dialog, 10)));
  // Pressed on one control and let go on another is no click.
  push(mouse(SDL_MOUSEBUTTONDOWN, dialog, platform::dialog_item(dialog, 10)));
  push(mouse(SDL_MOUSEBUTTONUP, dialog, platform::dialog_item(dialog, 11)));
  // Return with no control clicked stands for the default button and arrives as a command with the
  // OK id.
  push(key(dialog, SDLK_RETURN));
  platform::dialog_destroy(dialog);
  using E = std::pair<int32_t, int32_t>;
  // The click on the disabled 12 and the press on 10 released over 11 leave no entry, so the
  // commands are 10, 11, 10 and OK. The comparison follows dialog_destroy so that DIALOG_DESTROY
  // is in the list.
  EXPECT_EQ(told, (std::vector<E>{{platform::DIALOG_INIT, 0},
                                  {platform::DIALOG_COMMAND, 10},
                                  {platform::DIALOG_COMMAND, 11},
                                  {platform::DIALOG_COMMAND, 10},
                                  {platform::DIALOG_COMMAND, platform::DIALOG_ID_OK},
                                  {platform::DIALOG_DESTROY, 0}}));
}

// Ends on the first command; a key pushed while it starts ends it.
SDL_Keycode modal_key;
// Any command ends the dialog with its own id, and that id becomes the result of dialog_run_modal:
// Escape gives DIALOG_ID_CANCEL, Return gives DIALOG_ID_OK.
bool ending(Dialog* dialog, int32_t event, int32_t id, int32_t code) {
  telling(dialog, event, id, code);
  if (event == platform::DIALOG_INIT) {
    // The dialog's window id must already be valid during DIALOG_INIT, since the key is addressed
    // with it.
    SDL_Event k = key(dialog, modal_key);
    SDL_PushEvent(&k);
  }
  if (event == platform::DIALOG_COMMAND) platform::dialog_end(dialog, id);
  return true;
}

TEST_F(DialogLayer, AModalDialogRunsUntilItIsEndedAndHoldsItsOwnerMeanwhile) {
  Dialog* owner = platform::dialog_create(box_layout, telling);
  ASSERT_NE(owner, nullptr);
  for (const auto& [code, result] : {std::pair{SDLK_ESCAPE, platform::DIALOG_ID_CANCEL},
                                     std::pair{SDLK_RETURN, platform::DIALOG_ID_OK}}) {
    modal_key = code;
    EXPECT_EQ(platform::dialog_run_modal(box_layout, ending, owner), result);
  }
  // The owner takes clicks again.
  told.clear();
  // The modal runs wrote to the same list, hence the clear before this click. A single command 11
  // shows that the owner is enabled again after both runs.
  click(owner, 11);
  EXPECT_EQ(told, (std::vector<std::pair<int32_t, int32_t>>{{platform::DIALOG_COMMAND, 11}}));
  platform::dialog_destroy(owner);
}

TEST_F(DialogLayer, TheCloseBoxIsCancelUnlessTheProcedureTakesIt) {
  Dialog* dialog = platform::dialog_create(box_layout, telling);
  ASSERT_NE(dialog, nullptr);
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  close.window.windowID = platform::dialog_window_id(dialog);
  push(close);
  platform::dialog_destroy(dialog);
  // Closing does not destroy the dialog: the refused DIALOG_CLOSE turns into a cancel command, and
  // DIALOG_DESTROY comes once, from the explicit call above.
  EXPECT_EQ(told, (std::vector<std::pair<int32_t, int32_t>>{{platform::DIALOG_INIT, 0},
                                                            {platform::DIALOG_CLOSE, 0},
                                                            {platform::DIALOG_COMMAND, platform::DIALOG_ID_CANCEL},
                                                            {platform::DIALOG_DESTROY, 0}}));
}

TEST_F(DialogLayer, TheProgramsWindowLeavesADialogsEventsToIt) {
  ASSERT_TRUE(platform::window_create(200, 100, "program", nullptr));
  Dialog* dialog = platform::dialog_create(box_layout, telling);
  ASSERT_NE(dialog, nullptr);
  SDL_Event close{};
  close.type = SDL_WINDOWEVENT;
  close.window.event = SDL_WINDOWEVENT_CLOSE;
  close.window.windowID = platform::dialog_window_id(dialog);
  // Pushed without the flush in push(), because window_poll_message has to find both events in the
  // queue and pass them over.
  SDL_PushEvent(&close);
  SDL_Event k = key(dialog, SDLK_ESCAPE);
  SDL_PushEvent(&k);
  platform::WindowMessage message;
  std::vector<int32_t> kinds;
  while (platform::window_poll_message(message)) kinds.push_back(message.kind);
  // Taken for the program's own, the close would appear as MSG_CLOSE and the Escape as MSG_CHAR.
  // Other kinds may turn up and are not checked.
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), platform::MSG_CLOSE), 0);
  EXPECT_EQ(std::count(kinds.begin(), kinds.end(), platform::MSG_CHAR), 0);
  platform::dialog_destroy(dialog);
  platform::window_destroy();
}

}  // namespace
