/*
 * Builds the signal mask and the signalfd from one shared set, so what block() holds back is
 * exactly what open_fd() delivers and take() drains until nothing is pending.
 */
#include "lib/terminate_signals.hpp"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace oskel::terminate_signals {

namespace {

sigset_t the_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, sig);
  return set;
}

}  // namespace

void block() {
  sigset_t set = the_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int open_fd() {
  sigset_t set = the_set();
  return ::signalfd(-1, &set, SFD_NONBLOCK | SFD_CLOEXEC);
}

namespace {
thread_local int unblocked_depth = 0;
}  // namespace

// Only the outermost object on a thread changes the mask; nested ones just count.
Unblocked::Unblocked() {
  if (unblocked_depth++ > 0) return;
  sigset_t set = the_set();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// The last one out blocks all three, whatever the thread's mask was before the first.
Unblocked::~Unblocked() {
  if (--unblocked_depth > 0) return;
  block();
}

std::vector<int> take(int fd) {
  std::vector<int> out;
  signalfd_siginfo info[8];
  for (;;) {
    ssize_t n = ::read(fd, info, sizeof info);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t i = 0; i < n / static_cast<ssize_t>(sizeof info[0]); ++i) out.push_back(static_cast<int>(info[i].ssi_signo));
  }
  return out;
}

}  // namespace oskel::terminate_signals
