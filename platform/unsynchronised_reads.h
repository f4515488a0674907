// Reads of memory that other threads write without a lock by design (the
// frame buffer, which any thread draws into and the window copies from):
// a pixel read while it is drawn shows old or new, and the next copy shows
// it as drawn. The thread sanitizer is told to ignore such reads, so that a
// build with it is not slowed to a crawl by reports of a race the program
// is meant to have.
#pragma once

#if defined(__SANITIZE_THREAD__)
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
#endif

namespace platform {

struct UnsynchronisedReads {
#if defined(__SANITIZE_THREAD__)
  UnsynchronisedReads() { AnnotateIgnoreReadsBegin(__FILE__, __LINE__); }
  ~UnsynchronisedReads() { AnnotateIgnoreReadsEnd(__FILE__, __LINE__); }
#else
  // User-provided, so that a marker that does nothing here is not reported
  // as an unused variable.
  UnsynchronisedReads() {}
  ~UnsynchronisedReads() {}
#endif
  UnsynchronisedReads(const UnsynchronisedReads&) = delete;
  UnsynchronisedReads& operator=(const UnsynchronisedReads&) = delete;
};

}  // namespace platform
