#pragma once
// Plain HTTP to the engine on the loopback address: libcurl with every proxy
// switched off, run on threads of its own so a slow engine never occupies the
// runtime's workers. Each thread keeps its own handle, so connections are
// reused.
#include <asio.hpp>
#include <chrono>
#include <map>
#include <optional>
#include <memory>
#include <string>

namespace oskel::engine {

struct HttpResponse {
  enum class Outcome { Answered, TimedOut, Failed };
  Outcome outcome = Outcome::Failed;
  long status = 0;
  std::string body;
  /// Transport error text when not answered.
  std::string error;
  bool answered() const { return outcome == Outcome::Answered; }
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::map<std::string, std::string> headers;
  /// Sent when present (POST bodies).
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{30'000};
};

class HttpClient {
 public:
  /// `threads`: how many requests may be in flight at once.
  explicit HttpClient(unsigned threads);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  /// Sends the request; the caller resumes on its own executor.
  asio::awaitable<HttpResponse> send(HttpRequest request);

  /// Largest reply body accepted; a bigger one fails the request.
  static constexpr size_t kMaxBody = 256 * 1024 * 1024;

 private:
  asio::thread_pool pool_;
};

/// The client all engine requests share, built on first use.
HttpClient& shared_engine_client();

}  // namespace oskel::engine
