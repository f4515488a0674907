// Which threads a mode runner starts and ends, and in what order: the test
// puts logging bodies into the thread slots. A start logs "+tag#id" and an
// end "-tag". Linux numbers threads in the order they are made, so the ids
// give the order of the starts even when a busy machine runs a new thread's
// body late.
#pragma once

#include <unistd.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "frame/threads.h"
#include "support.h"

inline std::mutex thread_log_mutex;
inline std::vector<std::string> thread_log;
// The program's own bodies, kept while the test's bodies take their slots.
inline ThreadBody program_bodies[THREAD_COUNT];

inline void log_event(char what, int32_t slot) {
  std::string entry = what + std::string(thread_tags[slot]);
  if (what == '+') entry += "#" + std::to_string(gettid());
  std::lock_guard lock(thread_log_mutex);
  thread_log.push_back(entry);
}

inline void clear_thread_log() {
  std::lock_guard lock(thread_log_mutex);
  thread_log.clear();
}

// The tags of the starts in the order the threads were made.
inline std::vector<std::string> logged_starts() {
  std::lock_guard lock(thread_log_mutex);
  std::vector<std::pair<long, std::string>> made;
  for (const std::string& e : thread_log) {
    if (e[0] != '+') continue;
    const size_t mark = e.find('#');
    made.emplace_back(std::stol(e.substr(mark + 1)), e.substr(1, mark - 1));
  }
  return tags_in_creation_order(made);
}

// The tags of the ends, in the order they came.
inline std::vector<std::string> logged_ends() {
  std::lock_guard lock(thread_log_mutex);
  std::vector<std::string> tags;
  for (const std::string& e : thread_log)
    if (e[0] == '-') tags.push_back(e.substr(1));
  return tags;
}

// The program's own body of the slot, with its start and end logged.
inline void logged_program_body() {
  const int32_t me = current_thread_number();
  log_event('+', me);
  program_bodies[me]();
  log_event('-', me);
}
