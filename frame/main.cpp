// Process entry point. Start-up proper comes with the main window; until
// then the program sets up its frame and ends at once.
#include "frame/events.h"
#include "frame/fatal.h"
#include "frame/threads.h"
#include "platform/console.h"

int main() {
  clear_global_state();
  init_clock_base();
  start_kill_watcher();
  platform::console_print("tamrel\n");
  set_event(EVENT_KILL);
  join_kill_watcher();
  return exit_status_of(tmverr_code);
}
