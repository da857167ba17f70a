// Terminate signals kept blocked: read from the descriptor rather than acted on, inherited
// blocked by a program started meanwhile (as WebKit's page processes are), and not by one
// started while a thread takes them.
#include "lib/terminate_signals.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

extern char** environ;

namespace {

using namespace oskel;

constexpr uint64_t bit(int sig) { return uint64_t{1} << (sig - 1); }
constexpr uint64_t kThree = bit(SIGTERM) | bit(SIGINT) | bit(SIGHUP);

/// The blocked-signal mask of a program started here (grep reading its own status).
uint64_t child_blocked() {
  int p[2];
  EXPECT_EQ(::pipe(p), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, p[1], 1);
  posix_spawn_file_actions_addclose(&actions, p[0]);
  const char* argv[] = {"/bin/grep", "^SigBlk:", "/proc/self/status", nullptr};
  pid_t pid = 0;
  int err = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(p[1]);
  EXPECT_EQ(err, 0);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(p[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(out.rfind("SigBlk:", 0), 0u) << out;
  return std::stoull(out.substr(out.find(':') + 1), nullptr, 16);
}

class TerminateSignals : public ::testing::Test {
 protected:
  void SetUp() override { pthread_sigmask(SIG_SETMASK, nullptr, &saved_); }
  void TearDown() override { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  sigset_t saved_;
};

TEST_F(TerminateSignals, BlockedOnesAreReadFromTheDescriptorAndInheritedByAProgramStartedMeanwhile) {
  terminate_signals::block();
  int fd = terminate_signals::open_fd();
  ASSERT_GE(fd, 0) << std::strerror(errno);
  EXPECT_TRUE(terminate_signals::take(fd).empty());
  // Their default action would end this test: it lives on, and each is read once.
  ASSERT_EQ(::kill(::getpid(), SIGTERM), 0);
  ASSERT_EQ(::kill(::getpid(), SIGHUP), 0);
  auto got = terminate_signals::take(fd);
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<int>{SIGHUP, SIGTERM}));
  EXPECT_TRUE(terminate_signals::take(fd).empty());
  ::close(fd);
  EXPECT_EQ(child_blocked() & kThree, kThree);
}

TEST_F(TerminateSignals, AProgramStartedWhileTheyAreUnblockedGetsThemAsUsual) {
  terminate_signals::block();
  {
    terminate_signals::Unblocked outer;
    {
      terminate_signals::Unblocked inner;
    }
    EXPECT_EQ(child_blocked() & kThree, 0u) << "the inner one's end blocked them again too early";
  }
  EXPECT_EQ(child_blocked() & kThree, kThree);
}

}  // namespace
