/*
 * Keeps the outcome of calls in an error word that each thread has to itself, and holds the
 * process-wide helpers around it. A function usually ends in result_of, which records the error
 * and turns it into the BOOL answer in one step.
 */
#include "ddcapi/library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "platform/sync.h"

namespace {
thread_local DWORD error_word = ERROR_SUCCESS;
}

void set_last_error(DWORD error) { error_word = error; }
DWORD last_error() { return error_word; }

BOOL result_of(DWORD error) {
  error_word = error;
  return error == ERROR_SUCCESS;
}

const char receiver_mutex_name[] = "__VT84RXAPI_MUTEX__";

ReceiverMutex::ReceiverMutex() {
  // Without a lock file the exclusion is lost, not the receiver: go on.
  if (!platform::named_mutex_lock(receiver_mutex_name))
    fprintf(stderr, "VT84RXAPI: cannot make %s\n", platform::named_mutex_file(receiver_mutex_name).c_str());
  else
    held_ = true;
}

ReceiverMutex::~ReceiverMutex() {
  // Unlocks only what the constructor really locked.
  if (held_) platform::named_mutex_unlock(receiver_mutex_name);
}

std::function<bool(const char* text, const char* caption)> message_box_answer;

bool message_box(MessageBoxKind kind, const char* text, const char* caption) {
  fprintf(stderr, "%s: %s\n", caption, text);
  if (message_box_answer) return message_box_answer(text, caption);
  return kind == MessageBoxKind::error;
}

std::string library_file_name() {
  Dl_info info;
  // Looks up the address of this very function, which yields the file it was loaded from; an empty
  // string means the lookup failed.
  if (dladdr(reinterpret_cast<void*>(&library_file_name), &info) && info.dli_fname) return info.dli_fname;
  return {};
}
