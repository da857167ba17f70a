#include "lib/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include <asio/experimental/as_tuple.hpp>

#include "lib/spawn.hpp"
#include "lib/text.hpp"

extern char** environ;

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

bool is_not_found_error(const std::string& error) {
  return error.find("(os error " + std::to_string(ENOENT) + ")") != std::string::npos;
}

namespace {

using Clock = std::chrono::steady_clock;

// A line without a line feed is handed on once it reaches this size, so a
// child that never ends its lines cannot grow our memory.
constexpr size_t kMaxLine = 1024 * 1024;
constexpr size_t kReadChunk = 8192;
// waitid() on a pidfd (P_PIDFD; glibc does not name it).
constexpr idtype_t kIdPidfd = static_cast<idtype_t>(3);

/// A one-way flag that coroutines can await, set from any thread.
class Event : public std::enable_shared_from_this<Event> {
 public:
  void set() {
    std::vector<std::function<void()>> waiters;
    {
      std::lock_guard lock(m_);
      if (set_) return;
      set_ = true;
      waiters.swap(waiters_);
    }
    for (auto& w : waiters) w();
  }

  bool is_set() {
    std::lock_guard lock(m_);
    return set_;
  }

  /// True once set; false when `limit` passed first (no limit waits for ever).
  // Not a coroutine: the event is taken by shared ownership now, so the
  // returned awaitable never refers to a parameter copy.
  asio::awaitable<bool> wait(asio::any_io_executor ex, std::optional<Clock::duration> limit) {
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

 private:
  std::mutex m_;
  bool set_ = false;
  std::vector<std::function<void()>> waiters_;
};

class Proc;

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

/// The child itself. Invariant: the process group is signalled only while
/// the leader is not yet reaped (a zombie still holds its id), so the id
/// cannot have been reused; `m_` orders signalling against reaping.
class Proc {
 public:
  Proc(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd), exited_(std::make_shared<Event>()) {}
  ~Proc() {
    if (pidfd_ >= 0) ::close(pidfd_);
  }

  pid_t pid() const { return pid_; }
  const std::shared_ptr<Event>& exited() const { return exited_; }

  /// Signals the leader through its pidfd and the rest of its group.
  void signal_group(int sig) {
    std::lock_guard lock(m_);
    if (reaped_) return;
    ::syscall(SYS_pidfd_send_signal, pidfd_, sig, nullptr, 0);
    ::kill(-pid_, sig);
  }

  std::optional<ExitStatus> status() {
    std::lock_guard lock(m_);
    if (!reaped_) return std::nullopt;
    return status_;
  }

  /// Blocks until the child has ended, then reaps it. Runs on the reaper thread.
  void reap() {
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
      detail::guard_remove(pid_);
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

  /// Waits up to `limit` for the reaper; true when the child is reaped.
  bool wait_reaped(std::chrono::milliseconds limit) {
    std::unique_lock lock(m_);
    return reaped_cv_.wait_for(lock, limit, [this] { return reaped_; });
  }

 private:
  const pid_t pid_;
  const int pidfd_;
  std::mutex m_;
  std::condition_variable reaped_cv_;
  bool reaped_ = false;
  ExitStatus status_;
  std::shared_ptr<Event> exited_;
};

/// Reads stdout and stderr into lines. Everything here runs on `strand`,
/// so the sink is never called concurrently.
struct Readers : std::enable_shared_from_this<Readers> {
  explicit Readers(asio::any_io_executor ex) : strand(asio::make_strand(ex)), done(std::make_shared<Event>()) {}

  asio::strand<asio::any_io_executor> strand;
  std::shared_ptr<Event> done;
  LineSink sink;
  size_t max_output = 0;  // 0: keep nothing
  struct Side {
    std::unique_ptr<asio::posix::stream_descriptor> desc;
    std::string pending;
    std::string kept;
    bool truncated = false;
    bool open = false;
  } sides[2];
  int open_count = 0;
  // Guards `kept` and `truncated`: a reader abandoned after the drain bound
  // may still be finishing while the run collects its output.
  std::mutex kept_m;

  void start(Fd out, Fd err) {
    auto self = shared_from_this();
    Fd fds[2] = {std::move(out), std::move(err)};
    for (int i = 0; i < 2; ++i) {
      sides[i].desc = std::make_unique<asio::posix::stream_descriptor>(strand, fds[i].release());
      sides[i].open = true;
      ++open_count;
    }
    for (int i = 0; i < 2; ++i) {
      asio::co_spawn(strand, self->read(i), asio::detached);
    }
  }

  /// Closes what is still open (output held by a grandchild); on the strand.
  void abandon() {
    auto self = shared_from_this();
    asio::post(strand, [self] {
      for (auto& s : self->sides) {
        asio::error_code ec;
        if (s.desc) s.desc->close(ec);
      }
    });
  }

  asio::awaitable<void> read(int i) {
    auto self = shared_from_this();
    Side& side = sides[i];
    Stream stream = i == 0 ? Stream::Out : Stream::Err;
    std::vector<char> buf(kReadChunk);
    for (;;) {
      // GCC 12: no structured bindings of a co_await (lib/coroutines.hpp, rule 1).
      std::tuple<asio::error_code, size_t> got =
          co_await side.desc->async_read_some(asio::buffer(buf), asio::experimental::as_tuple(asio::use_awaitable));
      auto ec = std::get<0>(got);
      size_t n = std::get<1>(got);
      if (n > 0) take(side, stream, std::string_view(buf.data(), n));
      if (ec) break;
    }
    if (!side.pending.empty()) {
      emit(stream, side.pending);
      side.pending.clear();
    }
    asio::error_code ignored;
    side.desc->close(ignored);
    side.open = false;
    if (--open_count == 0) done->set();
  }

  void take(Side& side, Stream stream, std::string_view bytes) {
    if (max_output > 0) {
      std::lock_guard lock(kept_m);
      size_t room = side.kept.size() < max_output ? max_output - side.kept.size() : 0;
      side.kept.append(bytes.substr(0, room));
      if (bytes.size() > room) side.truncated = true;
    }
    if (!sink) return;
    size_t start = 0;
    while (start < bytes.size()) {
      size_t nl = bytes.find('\n', start);
      size_t end = nl == std::string_view::npos ? bytes.size() : nl;
      size_t room = kMaxLine - side.pending.size();
      if (end - start > room) {
        // Overlong: hand on exactly kMaxLine bytes and carry on with the rest.
        side.pending.append(bytes.substr(start, room));
        emit(stream, side.pending);
        side.pending.clear();
        start += room;
        continue;
      }
      side.pending.append(bytes.substr(start, end - start));
      if (nl == std::string_view::npos) break;
      if (!side.pending.empty() && side.pending.back() == '\r') side.pending.pop_back();
      emit(stream, side.pending);
      side.pending.clear();
      start = nl + 1;
    }
  }

  void emit(Stream stream, const std::string& raw) {
    try {
      sink(stream, utf8_lossy(raw));
    } catch (...) {
      // A failing sink must not stop the draining of the pipe.
    }
  }
};

// Pipes and /dev/null never take 0, 1 or 2 (when this process runs with
// those closed), so the child's dup2 onto them cannot clobber one another.
Fd above_stdio(int fd) {
  if (fd < 0 || fd > 2) return Fd(fd);
  Fd low(fd);
  return Fd(::fcntl(fd, F_DUPFD_CLOEXEC, 3));
}

int make_pipe(Fd& read_end, Fd& write_end) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return errno;
  read_end = above_stdio(p[0]);
  write_end = above_stdio(p[1]);
  if (!read_end.valid() || !write_end.valid()) return errno;
  return 0;
}

void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

std::vector<std::string> child_environment(const Spec& spec) {
  std::map<std::string, std::string> vars;
  if (!spec.clear_env) {
    for (char** e = environ; e && *e; ++e) {
      std::string_view entry(*e);
      size_t eq = entry.find('=');
      if (eq == std::string_view::npos) continue;
      vars.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
  }
  for (const auto& name : spec.unset_env) {
    if (!name.empty() && name.back() == '*') {
      std::string prefix = name.substr(0, name.size() - 1);
      for (auto it = vars.begin(); it != vars.end();) {
        it = it->first.starts_with(prefix) ? vars.erase(it) : std::next(it);
      }
    } else {
      vars.erase(name);
    }
  }
  for (const auto& [k, v] : spec.env) vars[k] = v;
  std::vector<std::string> out;
  out.reserve(vars.size());
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

struct Started {
  std::shared_ptr<Proc> proc;
  Fd out, err, in;
};

/// Starts the child; the error text on failure.
std::variant<Started, std::string> start_child(const Spec& spec) {
  ignore_sigpipe_once();
  auto env = child_environment(spec);
  std::string path_var = "/usr/local/bin:/usr/bin:/bin";
  for (const auto& e : env) {
    if (e.starts_with("PATH=")) path_var = e.substr(5);
  }
  std::string program = find_on_path(spec.program, path_var);
  if (program.empty()) return os_error_text(ENOENT);

  Fd out_r, out_w, err_r, err_w, in_r, in_w;
  if (int err = make_pipe(out_r, out_w)) return os_error_text(err);
  if (int err = make_pipe(err_r, err_w)) return os_error_text(err);
  if (spec.stdin_data) {
    if (int err = make_pipe(in_r, in_w)) return os_error_text(err);
  } else {
    in_r = above_stdio(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!in_r.valid()) return os_error_text(errno);
  }

  detail::SpawnArgs args;
  args.path = std::move(program);
  args.argv.push_back(spec.program);
  args.argv.insert(args.argv.end(), spec.args.begin(), spec.args.end());
  args.env = std::move(env);
  args.cwd = spec.cwd;
  args.in = in_r.get();
  args.out = out_w.get();
  args.err = err_w.get();
  pid_t pid = detail::spawn(args);
  if (pid < 0) return os_error_text(-pid);

  // Called directly: glibc 2.36 declares these without C linkage for C++.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    int err = errno;
    ::kill(-pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    detail::guard_remove(pid);
    return os_error_text(err);
  }
  Started s;
  s.proc = std::make_shared<Proc>(pid, pidfd);
  s.out = std::move(out_r);
  s.err = std::move(err_r);
  s.in = std::move(in_w);
  return s;
}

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

std::string find_on_path(const std::string& program, const std::string& path_var) {
  if (program.empty()) return {};
  if (program.find('/') != std::string::npos) return program;
  size_t start = 0;
  for (;;) {
    size_t colon = path_var.find(':', start);
    std::string dir = path_var.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + program;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {};
}

struct ChildHandle::Impl {
  asio::any_io_executor ex;
  std::shared_ptr<Proc> proc;
  std::shared_ptr<Readers> readers;
  std::chrono::milliseconds drain{500};
};

ChildHandle::ChildHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::variant<std::unique_ptr<ChildHandle>, std::string> ChildHandle::start(asio::any_io_executor ex, Spec spec,
                                                                           LineSink on_line, size_t keep) {
  auto started = start_child(spec);
  if (auto* err = std::get_if<std::string>(&started)) return *err;
  auto& s = std::get<Started>(started);
  auto impl = std::make_unique<Impl>();
  impl->ex = ex;
  impl->proc = s.proc;
  Registry::get().add(s.proc->pid(), s.proc, &asio::query(ex, asio::execution::context));
  start_reaper(impl->proc);
  impl->readers = std::make_shared<Readers>(ex);
  impl->readers->sink = std::move(on_line);
  impl->readers->max_output = keep;
  impl->readers->start(std::move(s.out), std::move(s.err));
  if (spec.stdin_data) asio::co_spawn(ex, write_stdin(std::move(s.in), std::move(*spec.stdin_data)), asio::detached);
  return std::unique_ptr<ChildHandle>(new ChildHandle(std::move(impl)));
}

std::variant<std::unique_ptr<ChildHandle>, std::string> ChildHandle::spawn(asio::any_io_executor ex, Spec spec,
                                                                           LineSink on_line) {
  return start(std::move(ex), std::move(spec), std::move(on_line), 0);
}

asio::awaitable<RunResult> run(Spec spec, Options options) {
  auto ex = co_await asio::this_coro::executor;
  auto made = ChildHandle::start(ex, std::move(spec), options.on_line, options.max_output);
  if (auto* err = std::get_if<std::string>(&made)) co_return *err;
  // The run's frame owns the child: a run abandoned before its end kills the group.
  std::unique_ptr<ChildHandle> child = std::move(std::get<std::unique_ptr<ChildHandle>>(made));
  std::shared_ptr<Proc> proc = child->impl_->proc;
  std::shared_ptr<Readers> readers = child->impl_->readers;
  if (options.stop) options.stop->attach([proc] { proc->signal_group(SIGKILL); });

  Output output;
  std::optional<Clock::duration> limit;
  if (options.timeout.count() > 0) limit = options.timeout;
  bool exited = co_await proc->exited()->wait(ex, limit);
  if (!exited) {
    output.timed_out = true;
    proc->signal_group(SIGKILL);
    co_await proc->exited()->wait(ex, std::nullopt);
  }
  if (options.stop) {
    options.stop->detach();
    output.stopped = !output.timed_out && options.stop->stopped();
  }
  if (!co_await readers->done->wait(ex, options.drain)) readers->abandon();
  co_await readers->done->wait(ex, options.drain);

  auto status = proc->status().value_or(ExitStatus{});
  output.exit_code = status.exit_code;
  output.signal = status.signal;
  {
    std::lock_guard lock(readers->kept_m);
    output.out = utf8_lossy(readers->sides[0].kept);
    output.err = utf8_lossy(readers->sides[1].kept);
    output.out_truncated = readers->sides[0].truncated;
    output.err_truncated = readers->sides[1].truncated;
  }
  co_return output;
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

void StopSource::stop() {
  std::function<void()> kill;
  {
    std::lock_guard lock(m_);
    stopped_ = true;
    kill = kill_;
  }
  if (kill) kill();
}

bool StopSource::stopped() const {
  std::lock_guard lock(m_);
  return stopped_;
}

void StopSource::attach(std::function<void()> kill) {
  bool now;
  {
    std::lock_guard lock(m_);
    kill_ = kill;
    now = stopped_;
  }
  if (now) kill();
}

void StopSource::detach() {
  std::lock_guard lock(m_);
  kill_ = nullptr;
}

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
