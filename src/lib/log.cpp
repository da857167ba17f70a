/*
 * Builds one list of outputs, standard output if wanted and a size-limited file, and hands it to
 * every registered logger. `init` replaces the list and `get` creates loggers from it, both under
 * one mutex, so a logger created during `init` ends up with the new outputs in either order. A
 * record passes from its logger to each sink, whose own formatter makes the text.
 */
#include "lib/log.hpp"

#include "lib/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <vector>

namespace oskel::logging {

namespace fs = std::filesystem;

namespace {

// Supplies the level names for the pattern; critical has no case of its own and is written as
// ERROR.
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace: name = "TRACE"; break;
      case spdlog::level::debug: name = "DEBUG"; break;
      case spdlog::level::info: name = "INFO"; break;
      case spdlog::level::warn: name = "WARN"; break;
      default: name = "ERROR"; break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

// Each record is written whole with one write(2) on an O_APPEND descriptor.
class OneFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  OneFileSink(fs::path file, size_t limit) : file_(std::move(file)), limit_(limit) { open(); }
  ~OneFileSink() override {
    if (fd_ >= 0) ::close(fd_);
  }

 protected:
  // base_sink calls this with its mutex held, so `fd_` needs no lock here.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t buf;
    formatter_->format(msg, buf);
    // A file that could not be opened is tried again at each record; until that works, records are
    // dropped.
    if (fd_ < 0) open();
    if (fd_ < 0) return;
    struct stat st {};
    // With a limit of 40000, a file of 39990 bytes is moved aside before a record of 20. An empty
    // file takes even a record above the limit, since moving it would gain nothing.
    if (::fstat(fd_, &st) == 0 && st.st_size > 0 && static_cast<size_t>(st.st_size) + buf.size() > limit_) {
      ::close(fd_);
      fs::path previous = file_;
      previous += ".1";
      std::error_code ec;
      fs::rename(file_, previous, ec);
      // If the file cannot be moved it is deleted, so the size limit holds at the cost of the
      // older records.
      if (ec) fs::remove(file_, ec);
      open();
      if (fd_ < 0) return;
    }
    write_all(fd_, std::string_view(buf.data(), buf.size()));
  }
  // Nothing is buffered here, so there is nothing to flush.
  void flush_() override {}

 private:
  void open() { fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666); }

  fs::path file_;
  size_t limit_;
  int fd_ = -1;
};

std::mutex g_mutex;
std::vector<spdlog::sink_ptr> g_sinks;

}  // namespace

std::unique_ptr<spdlog::formatter> make_formatter() {
  auto f = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, std::string("\n"));
  // The flag is added before the pattern is set, because set_pattern compiles the pattern with the
  // flags known by then.
  f->add_flag<LevelFlag>('*').set_pattern("[%Y-%m-%d][%H:%M:%S][%*][%n] %v");
  return f;
}

std::shared_ptr<spdlog::sinks::sink> make_file_sink(const fs::path& file, size_t limit) {
  auto sink = std::make_shared<OneFileSink>(file, limit);
  sink->set_formatter(make_formatter());
  return sink;
}

void init(const fs::path& dir, const std::string& file_name, bool to_stdout) {
  std::vector<spdlog::sink_ptr> sinks;
  if (to_stdout) {
    auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    out->set_formatter(make_formatter());
    sinks.push_back(out);
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  sinks.push_back(make_file_sink(dir / file_name));
  std::lock_guard lock(g_mutex);
  g_sinks = sinks;
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& l) { l->sinks() = sinks; });
}

std::shared_ptr<spdlog::logger> get(const std::string& target) {
  std::lock_guard lock(g_mutex);
  if (auto existing = spdlog::get(target)) return existing;
  auto logger = std::make_shared<spdlog::logger>(target, g_sinks.begin(), g_sinks.end());
  logger->set_level(spdlog::level::info);
  logger->flush_on(spdlog::level::info);
  try {
    // Registering throws when the name is already taken, which code outside this mutex can cause;
    // the registered logger is then returned.
    spdlog::register_logger(logger);
  } catch (const spdlog::spdlog_ex&) {
    if (auto existing = spdlog::get(target)) return existing;
  }
  return logger;
}

}  // namespace oskel::logging
