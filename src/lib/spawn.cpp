#include "lib/spawn.hpp"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace oskel::process::detail {

namespace {

// Raw system calls where glibc would refuse or interfere: its two internal
// signals (32, 33) are reachable only this way, and the child must not run
// anything that takes a lock.
constexpr int kLastSignal = 64;
constexpr uint64_t kAllSignals = ~uint64_t{0};

// The kernel's sigaction for SIG_DFL: every field zero, whatever the layout.
struct KernelSigaction {
  void* handler = nullptr;
  unsigned long flags = 0;
  void* restorer = nullptr;
  uint64_t mask = 0;
};

int raw_sigmask(int how, const uint64_t* set, uint64_t* old) {
  return static_cast<int>(::syscall(SYS_rt_sigprocmask, how, set, old, sizeof(uint64_t)));
}

// ---- the guard -----------------------------------------------------------
// Forked, never exec'd: it runs only async-signal-safe code on its own copy
// of our memory. It holds the read end of a pipe whose only writer is this
// process; when this process dies in any way, even by SIGKILL, the pipe
// reaches its end and the guard kills the groups still listed.

struct GuardMsg {
  int32_t op;  // kAdd or kRemove
  int32_t pgid;
};
constexpr int32_t kAdd = 1;
constexpr int32_t kRemove = 2;
constexpr int kGuardCapacity = 4096;

// Written only in the guard, on its own copy.
pid_t g_groups[kGuardCapacity];
int g_group_count = 0;

[[noreturn]] void guard_main(int rfd) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2}) ::signal(sig, SIG_IGN);
  uint64_t none = 0;
  raw_sigmask(SIG_SETMASK, &none, nullptr);
  // Out of our group, so a signal sent to the application's group spares it.
  ::setpgid(0, 0);
  ::prctl(PR_SET_NAME, "oskel-guard");
  if (rfd != 3) {
    ::dup2(rfd, 3);
    rfd = 3;
  }
  ::syscall(SYS_close_range, 0u, 2u, 0u);
  ::syscall(SYS_close_range, 4u, ~0u, 0u);
  if (::chdir("/") != 0) {
  }
  GuardMsg buf[512];
  for (;;) {
    ssize_t n = ::read(rfd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    // Each message is one write of 8 bytes, so reads hold whole messages.
    for (size_t i = 0; i < static_cast<size_t>(n) / sizeof(GuardMsg); ++i) {
      const GuardMsg& m = buf[i];
      if (m.op == kAdd && g_group_count < kGuardCapacity) {
        g_groups[g_group_count++] = m.pgid;
      } else if (m.op == kRemove) {
        for (int j = 0; j < g_group_count; ++j) {
          if (g_groups[j] == m.pgid) {
            g_groups[j] = g_groups[--g_group_count];
            break;
          }
        }
      }
    }
  }
  for (int j = 0; j < g_group_count; ++j) ::kill(-g_groups[j], SIGKILL);
  ::_exit(0);
}

struct Guard {
  int wfd = -1;
  void send(int32_t op, pid_t pgid) {
    if (wfd < 0) return;
    GuardMsg m{op, static_cast<int32_t>(pgid)};
    // A guard that is gone (EPIPE) cannot be helped; the children still die
    // with their parent-death signal.
    while (::write(wfd, &m, sizeof m) < 0 && errno == EINTR) {
    }
  }
};

Guard& guard() {
  static Guard* g = [] {
    auto* made = new Guard;  // lives to the end of the process
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return made;
    pid_t pid = ::_Fork();
    if (pid == 0) {
      ::close(fds[1]);
      guard_main(fds[0]);
    }
    ::close(fds[0]);
    if (pid < 0) {
      ::close(fds[1]);
      return made;
    }
    made->wfd = fds[1];
    return made;
  }();
  return *g;
}

// ---- the child between clone and exec ------------------------------------

struct ChildPlan {
  const char* path;
  char* const* argv;
  char* const* envp;
  const char* cwd;
  int fds[3];
  pid_t parent;
  int error = 0;  // written by the child (shared memory) when exec fails
};

[[noreturn]] void child_fail(ChildPlan* plan, int err) {
  plan->error = err;
  ::_exit(127);
}

int child_main(void* arg) {
  auto* plan = static_cast<ChildPlan*>(arg);
  // Every handler back to its default before anything can run one: the
  // handlers live in memory we share with the parent.
  KernelSigaction dfl;
  for (int sig = 1; sig <= kLastSignal; ++sig) {
    if (sig == SIGKILL || sig == SIGSTOP) continue;
    ::syscall(SYS_rt_sigaction, sig, &dfl, nullptr, sizeof(uint64_t));
  }
  if (::setpgid(0, 0) != 0) child_fail(plan, errno);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) child_fail(plan, errno);
  // The parent may have died before the signal was asked for.
  if (::getppid() != plan->parent) ::_exit(127);
  for (int target = 0; target < 3; ++target) {
    int fd = plan->fds[target];
    if (fd == target) {
      if (::fcntl(fd, F_SETFD, 0) != 0) child_fail(plan, errno);
    } else if (::dup2(fd, target) < 0) {
      child_fail(plan, errno);
    }
  }
  if (plan->cwd && ::chdir(plan->cwd) != 0) child_fail(plan, errno);
  // Descriptors other threads opened without close-on-exec stay with us.
  ::syscall(SYS_close_range, 3u, ~0u, 0u);
  uint64_t none = 0;
  raw_sigmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan->path, plan->argv, plan->envp);
  child_fail(plan, errno);
}

// ---- the spawner thread --------------------------------------------------
// Every child is created here, so the parent-death signal is tied to a
// thread that lives as long as the process.

class Spawner {
 public:
  static Spawner& get() {
    static Spawner* s = new Spawner;  // never destroyed: the thread may outlive static destruction
    return *s;
  }

  pid_t run(ChildPlan& plan) {
    std::packaged_task<pid_t()> task([&plan] { return clone_child(plan); });
    auto result = task.get_future();
    {
      std::lock_guard lock(m_);
      jobs_.push_back(&task);
    }
    cv_.notify_one();
    return result.get();
  }

 private:
  Spawner() {
    std::thread([this] { loop(); }).detach();
  }

  void loop() {
    for (;;) {
      std::packaged_task<pid_t()>* job;
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return !jobs_.empty(); });
        job = jobs_.front();
        jobs_.pop_front();
      }
      (*job)();
    }
  }

  static pid_t clone_child(ChildPlan& plan) {
    // Nothing may interrupt the child before its handlers are reset.
    uint64_t old = 0;
    raw_sigmask(SIG_SETMASK, &kAllSignals, &old);
    pid_t pid = ::clone(child_main, stack_ + sizeof stack_, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    int clone_err = errno;
    raw_sigmask(SIG_SETMASK, &old, nullptr);
    if (pid < 0) return -clone_err;
    if (plan.error != 0) {
      // It ran and failed before exec: reap it here, nobody else knows it.
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
      return -plan.error;
    }
    return pid;
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<std::packaged_task<pid_t()>*> jobs_;
  // The child's stack while it shares our memory; one child at a time.
  alignas(64) static inline char stack_[64 * 1024];
};

}  // namespace

pid_t spawn(const SpawnArgs& args) {
  std::vector<char*> argv, envp;
  argv.reserve(args.argv.size() + 1);
  for (const auto& a : args.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  envp.reserve(args.env.size() + 1);
  for (const auto& e : args.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  ChildPlan plan{args.path.c_str(), argv.data(), envp.data(), args.cwd ? args.cwd->c_str() : nullptr,
                 {args.in, args.out, args.err}, ::getpid()};
  start_guard();
  pid_t pid = Spawner::get().run(plan);
  if (pid > 0) guard_add(pid);
  return pid;
}

void start_guard() { guard(); }

void guard_add(pid_t pgid) { guard().send(kAdd, pgid); }

void guard_remove(pid_t pgid) { guard().send(kRemove, pgid); }

}  // namespace oskel::process::detail
