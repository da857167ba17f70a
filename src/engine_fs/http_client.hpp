#pragma once
// Plain HTTP to the engine on the loopback address: libcurl's multi
// interface driven by the asio event loop, with every proxy switched off. No
// thread waits on a request: each one's time limit counts from the call,
// however many are in flight, and connections are kept and reused.
#include <asio.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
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
  /// Connection and whole request, counted from the call.
  std::chrono::milliseconds timeout{30'000};
};

class HttpClient {
 public:
  /// Transfers run on a strand of `ex`, which must outlive the client.
  explicit HttpClient(asio::any_io_executor ex);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  /// Sends the request; the caller resumes on its own executor.
  asio::awaitable<HttpResponse> send(HttpRequest request);

  /// Drops every request in flight unanswered and closes every connection,
  /// here and now. Only while nothing runs on the executor (its shutdown).
  void close_now();

  /// Largest reply body accepted; a bigger one fails the request.
  static constexpr size_t kMaxBody = 256 * 1024 * 1024;

  struct Engine;

 private:
  std::shared_ptr<Engine> engine_;
};

/// The client all engine requests of one runtime share: one per execution
/// context, made on first use and closed when the context shuts down.
HttpClient& shared_engine_client(const asio::any_io_executor& ex);

}  // namespace oskel::engine
