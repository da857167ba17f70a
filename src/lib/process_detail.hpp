#pragma once
// The parts the process module's units share: the child (`Proc`), its
// output readers, the awaitable event both complete, and starting. Internal
// to lib/process*.cpp; callers use lib/process.hpp.
#include <sys/types.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/process.hpp"

namespace oskel::process::detail {

using Clock = std::chrono::steady_clock;

/// A one-way flag that coroutines can await, set from any thread.
class Event : public std::enable_shared_from_this<Event> {
 public:
  void set();
  bool is_set();
  /// True once set; false when `limit` passed first (no limit waits for ever).
  asio::awaitable<bool> wait(asio::any_io_executor ex, std::optional<Clock::duration> limit);

 private:
  std::mutex m_;
  bool set_ = false;
  std::vector<std::function<void()>> waiters_;
};

/// The child itself. Invariant: the process group is signalled only while
/// the leader is not yet reaped (a zombie still holds its id), so the id
/// cannot have been reused; `m_` orders signalling against reaping.
class Proc {
 public:
  Proc(pid_t pid, int pidfd);
  ~Proc();

  pid_t pid() const { return pid_; }
  const std::shared_ptr<Event>& exited() const { return exited_; }

  /// Signals the leader through its pidfd and the rest of its group.
  void signal_group(int sig);
  std::optional<ExitStatus> status();
  /// Blocks until the child has ended, then reaps it. Runs on the reaper thread.
  void reap();
  /// Waits up to `limit` for the reaper; true when the child is reaped.
  bool wait_reaped(std::chrono::milliseconds limit);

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
  explicit Readers(asio::any_io_executor ex);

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

  void start(Fd out, Fd err);
  /// Closes what is still open (output held by a grandchild); on the strand.
  void abandon();

 private:
  asio::awaitable<void> read(int i);
  void take(Side& side, Stream stream, std::string_view bytes);
  void emit(Stream stream, const std::string& raw);
};

struct Started {
  std::shared_ptr<Proc> proc;
  Fd out, err, in;
};

/// Starts the child; the error text on failure.
std::variant<Started, std::string> start_child(const Spec& spec);

}  // namespace oskel::process::detail

namespace oskel::process {

struct ChildHandle::Impl {
  asio::any_io_executor ex;
  std::shared_ptr<detail::Proc> proc;
  std::shared_ptr<detail::Readers> readers;
  std::chrono::milliseconds drain{500};
};

}  // namespace oskel::process
