// SIGTERM, SIGINT and SIGHUP stay blocked in every thread and are read from a descriptor on
// the main loop. A blocked signal stays blocked in the children the toolkit starts (the page's
// processes), so one sent to the whole process group (Ctrl+C in the launching terminal, a
// terminal closing) leaves them pending there instead of killing them with the page's unsaved
// work; only the application answers it. Children of `process::` get an empty mask back.
#pragma once

#include <vector>

namespace oskel::terminate_signals {

/// Blocks the three in the calling thread. Call first thing in main, before any thread is
/// made: threads inherit the mask of the thread that makes them.
void block();

/// A non-blocking, close-on-exec descriptor that is readable while one of them is pending;
/// -1 (errno set) when it cannot be had. A thread that unblocks them gets them instead, so
/// keep handlers installed too.
int open_fd();

/// The signals read from `fd` (empty when none was pending).
std::vector<int> take(int fd);

/// While one lives, the calling thread takes the three through their handlers, so a program it
/// starts meanwhile does not inherit them blocked: for programs that are not the application's
/// (a link's browser), which must stay free to end on them. Nests; ends on the thread it began.
class Unblocked {
 public:
  Unblocked();
  ~Unblocked();
  Unblocked(const Unblocked&) = delete;
  Unblocked& operator=(const Unblocked&) = delete;
};

}  // namespace oskel::terminate_signals
