// Output and runs to completion: the readers that split a child's stdout and
// stderr into lines and keep a bounded copy, `run` with its time limit and
// drain bound, and the stop source that ends a run early.
#include <signal.h>

#include <tuple>

#include <asio/experimental/as_tuple.hpp>

#include "lib/process_detail.hpp"
#include "lib/text.hpp"

namespace oskel::process {

namespace detail {
namespace {
// A line without a line feed is handed on once it reaches this size, so a
// child that never ends its lines cannot grow our memory.
constexpr size_t kMaxLine = 1024 * 1024;
constexpr size_t kReadChunk = 8192;
}  // namespace

Readers::Readers(asio::any_io_executor ex) : strand(asio::make_strand(ex)), done(std::make_shared<Event>()) {}

void Readers::start(Fd out, Fd err) {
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

void Readers::abandon() {
  auto self = shared_from_this();
  asio::post(strand, [self] {
    for (auto& s : self->sides) {
      asio::error_code ec;
      if (s.desc) s.desc->close(ec);
    }
  });
}

asio::awaitable<void> Readers::read(int i) {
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

void Readers::take(Side& side, Stream stream, std::string_view bytes) {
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

void Readers::emit(Stream stream, const std::string& raw) {
  try {
    sink(stream, utf8_lossy(raw));
  } catch (...) {
    // A failing sink must not stop the draining of the pipe.
  }
}

}  // namespace detail

asio::awaitable<RunResult> run(Spec spec, Options options) {
  auto ex = co_await asio::this_coro::executor;
  auto made = ChildHandle::start(ex, std::move(spec), options.on_line, options.max_output);
  if (auto* err = std::get_if<std::string>(&made)) co_return *err;
  // The run's frame owns the child: a run abandoned before its end kills the group.
  std::unique_ptr<ChildHandle> child = std::move(std::get<std::unique_ptr<ChildHandle>>(made));
  std::shared_ptr<detail::Proc> proc = child->impl_->proc;
  std::shared_ptr<detail::Readers> readers = child->impl_->readers;
  if (options.stop) options.stop->attach([proc] { proc->signal_group(SIGKILL); });

  Output output;
  std::optional<detail::Clock::duration> limit;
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
    output.out = options.raw_out ? readers->sides[0].kept : utf8_lossy(readers->sides[0].kept);
    output.err = utf8_lossy(readers->sides[1].kept);
    output.out_truncated = readers->sides[0].truncated;
    output.err_truncated = readers->sides[1].truncated;
  }
  co_return output;
}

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

}  // namespace oskel::process
