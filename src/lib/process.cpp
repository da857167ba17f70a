// The owned child: its process group signalled only while the leader is
// unreaped, one reaper thread per child, the handle whose destruction kills
// the group, and the registry behind the runtime's shutdown.
#include "lib/process.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <asio/experimental/as_tuple.hpp>

#include "lib/process_detail.hpp"
#include "lib/spawn.hpp"

namespace oskel::process {

namespace {
// Marks the Liveness of an execution context dead when the context shuts down.
class LivenessService : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;
  explicit LivenessService(asio::execution_context& ctx)
      : asio::execution_context::service(ctx), state(std::make_shared<Liveness>()) {}
  void shutdown() override { state->shut_down(); }
  std::shared_ptr<Liveness> state;
};
asio::execution_context::id LivenessService::id;
}  // namespace

std::shared_ptr<Liveness> Liveness::of(const asio::any_io_executor& ex) {
  return asio::use_service<LivenessService>(asio::query(ex, asio::execution::context)).state;
}

namespace detail {
namespace {

// waitid() on a pidfd (P_PIDFD; glibc does not name it).
constexpr idtype_t kIdPidfd = static_cast<idtype_t>(3);

/// Every child not yet reaped, for `kill_all_children`.
class Registry {
 public:
  static Registry& get() {
    static Registry* r = new Registry;  // reapers may still run during static destruction
    return *r;
  }
  void add(pid_t pid, const std::shared_ptr<Proc>& proc, const void* owner) {
    std::lock_guard lock(m_);
    live_[pid] = {proc, owner};
  }
  void remove(pid_t pid) {
    std::lock_guard lock(m_);
    live_.erase(pid);
  }
  /// The children started on executors of `owner`.
  std::vector<std::shared_ptr<Proc>> of(const void* owner) {
    std::lock_guard lock(m_);
    std::vector<std::shared_ptr<Proc>> out;
    for (auto& [pid, entry] : live_)
      if (entry.owner == owner)
        if (auto p = entry.proc.lock()) out.push_back(std::move(p));
    return out;
  }

 private:
  struct Entry {
    std::weak_ptr<Proc> proc;
    const void* owner;
  };
  std::mutex m_;
  std::map<pid_t, Entry> live_;
};

/// One reaper thread per child: a blocking wait cannot miss the exit the
/// way an edge-triggered readiness event could.
void start_reaper(const std::shared_ptr<Proc>& proc) {
  std::thread([proc] { proc->reap(); }).detach();
}

asio::awaitable<void> write_stdin(Fd in, std::string data) {
  auto ex = co_await asio::this_coro::executor;
  asio::posix::stream_descriptor d(ex, in.release());
  // EPIPE (the child did not read it all) is not our failure.
  co_await asio::async_write(d, asio::buffer(data), asio::experimental::as_tuple(asio::use_awaitable));
}

}  // namespace

void Event::set() {
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard lock(m_);
    if (set_) return;
    set_ = true;
    waiters.swap(waiters_);
  }
  for (auto& w : waiters) w();
}

bool Event::is_set() {
  std::lock_guard lock(m_);
  return set_;
}

// Not a coroutine: the event is taken by shared ownership now, so the
// returned awaitable never refers to a parameter copy.
asio::awaitable<bool> Event::wait(asio::any_io_executor ex, std::optional<Clock::duration> limit) {
  auto self = shared_from_this();
  return asio::async_initiate<decltype(asio::use_awaitable), void(bool)>(
      [self, ex, limit](auto handler) {
        using Handler = decltype(handler);
        // Whichever of the event and the timer comes first completes the
        // wait; the other finds the handler gone.
        struct Op {
          std::mutex m;
          std::optional<Handler> h;
        };
        auto op = std::make_shared<Op>();
        op->h.emplace(std::move(handler));
        auto life = Liveness::of(ex);
        auto complete = [op, ex, life](bool value) {
          std::optional<Handler> h;
          {
            std::lock_guard lock(op->m);
            if (op->h) {
              h.emplace(std::move(*op->h));
              op->h.reset();
            }
          }
          if (!h) return;
          asio::any_io_executor hex = asio::get_associated_executor(*h, ex);
          life->post(hex, [h = std::move(*h), value]() mutable { std::move(h)(value); });
        };
        // Already set: complete before any timer exists, so a short limit
        // can never win the race against a finished event.
        if (self->is_set()) {
          complete(true);
          return;
        }
        std::shared_ptr<asio::steady_timer> timer;
        asio::strand<asio::any_io_executor> strand = asio::make_strand(ex);
        if (limit) {
          // The timer is only ever touched on its strand.
          timer = std::make_shared<asio::steady_timer>(strand, *limit);
          asio::post(strand, [timer, complete] {
            timer->async_wait([timer, complete](const asio::error_code&) { complete(false); });
          });
        }
        auto on_set = [complete, timer, strand, life] {
          complete(true);
          if (timer) life->post(asio::any_io_executor(strand), [timer] { timer->cancel(); });
        };
        {
          std::unique_lock lock(self->m_);
          if (!self->set_) {
            self->waiters_.push_back(on_set);
            return;
          }
        }
        on_set();
      },
      asio::use_awaitable);
}

Proc::Proc(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd), exited_(std::make_shared<Event>()) {}

Proc::~Proc() {
  if (pidfd_ >= 0) ::close(pidfd_);
}

void Proc::signal_group(int sig) {
  std::lock_guard lock(m_);
  if (reaped_) return;
  ::syscall(SYS_pidfd_send_signal, pidfd_, sig, nullptr, 0);
  ::kill(-pid_, sig);
}

std::optional<ExitStatus> Proc::status() {
  std::lock_guard lock(m_);
  if (!reaped_) return std::nullopt;
  return status_;
}

void Proc::reap() {
  siginfo_t info{};
  // Wait without reaping first, so a signal sent meanwhile still reaches
  // a process (a zombie) and never a recycled id.
  while (::waitid(kIdPidfd, pidfd_, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(m_);
    // The leader has ended; what it left in its group goes with it, while
    // the zombie still holds the group's id.
    ::kill(-pid_, SIGKILL);
    guard_remove(pid_);
    Registry::get().remove(pid_);
    siginfo_t done{};
    int rc;
    while ((rc = ::waitid(kIdPidfd, pidfd_, &done, WEXITED)) < 0 && errno == EINTR) {
    }
    if (rc == 0) info = done;
    if (info.si_code == CLD_EXITED) {
      status_.exit_code = info.si_status;
    } else if (info.si_code == CLD_KILLED || info.si_code == CLD_DUMPED) {
      status_.signal = info.si_status;
    }
    reaped_ = true;
  }
  reaped_cv_.notify_all();
  exited_->set();
}

bool Proc::wait_reaped(std::chrono::milliseconds limit) {
  std::unique_lock lock(m_);
  return reaped_cv_.wait_for(lock, limit, [this] { return reaped_; });
}

}  // namespace detail

using detail::Clock;
using detail::Proc;
using detail::Readers;
using detail::Registry;

ChildHandle::ChildHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::variant<std::unique_ptr<ChildHandle>, std::string> ChildHandle::start(asio::any_io_executor ex, Spec spec,
                                                                           LineSink on_line, size_t keep) {
  auto started = detail::start_child(spec);
  if (auto* err = std::get_if<std::string>(&started)) return *err;
  auto& s = std::get<detail::Started>(started);
  auto impl = std::make_unique<Impl>();
  impl->ex = ex;
  impl->proc = s.proc;
  Registry::get().add(s.proc->pid(), s.proc, &asio::query(ex, asio::execution::context));
  detail::start_reaper(impl->proc);
  impl->readers = std::make_shared<Readers>(ex);
  impl->readers->sink = std::move(on_line);
  impl->readers->max_output = keep;
  impl->readers->start(std::move(s.out), std::move(s.err));
  if (spec.stdin_data) asio::co_spawn(ex, detail::write_stdin(std::move(s.in), std::move(*spec.stdin_data)), asio::detached);
  return std::unique_ptr<ChildHandle>(new ChildHandle(std::move(impl)));
}

std::variant<std::unique_ptr<ChildHandle>, std::string> ChildHandle::spawn(asio::any_io_executor ex, Spec spec,
                                                                           LineSink on_line) {
  return start(std::move(ex), std::move(spec), std::move(on_line), 0);
}

ChildHandle::~ChildHandle() {
  if (!impl_) return;
  impl_->proc->signal_group(SIGKILL);
  // SIGKILL lands at once; the bound only guards against a process stuck in
  // the kernel, which the detached reaper still collects later.
  impl_->proc->wait_reaped(std::chrono::milliseconds(1000));
  impl_->readers->abandon();
}

int ChildHandle::pid() const { return impl_->proc->pid(); }

namespace {
asio::awaitable<ExitStatus> wait_exit(std::shared_ptr<Proc> proc, std::shared_ptr<Readers> readers,
                                      asio::any_io_executor ex, std::chrono::milliseconds drain) {
  co_await proc->exited()->wait(ex, std::nullopt);
  co_await readers->done->wait(ex, drain);
  co_return proc->status().value_or(ExitStatus{});
}
}  // namespace

// Not coroutines themselves: the shared state is taken now, so the returned
// awaitable stays valid when the handle is destroyed before it runs.
asio::awaitable<ExitStatus> ChildHandle::wait() {
  return wait_exit(impl_->proc, impl_->readers, impl_->ex, impl_->drain);
}

asio::awaitable<bool> ChildHandle::wait_for(std::chrono::milliseconds limit) {
  return impl_->proc->exited()->wait(impl_->ex, std::chrono::steady_clock::duration(limit));
}

std::optional<ExitStatus> ChildHandle::try_wait() { return impl_->proc->status(); }

void ChildHandle::terminate() { impl_->proc->signal_group(SIGTERM); }

void ChildHandle::kill() { impl_->proc->signal_group(SIGKILL); }

void start_child_guard() { detail::start_guard(); }

void kill_all_children(asio::execution_context& owner, std::chrono::milliseconds bound) {
  auto procs = Registry::get().of(&owner);
  for (auto& p : procs) p->signal_group(SIGKILL);
  auto deadline = Clock::now() + bound;
  for (auto& p : procs) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    p->wait_reaped(std::max(left, std::chrono::milliseconds(0)));
  }
}

}  // namespace oskel::process
