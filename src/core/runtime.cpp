#include "core/runtime.hpp"

#include <algorithm>

#include "lib/process.hpp"

namespace oskel {

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : guard_(asio::make_work_guard(io_)), blocking_(std::max(1u, blocking_threads)) {
  if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { stop(); }

void Runtime::stop() {
  guard_.reset();
  io_.stop();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  workers_.clear();
  // Then every child still running, once no task can start another: none of
  // them outlives the runtime (a compile abandoned at quit, say).
  process::kill_all_children(io_, std::chrono::seconds(2));
  blocking_.stop();
  blocking_.join();
}

}  // namespace oskel
