#include "engine_fs/http_client.hpp"

#include <curl/curl.h>

#include <mutex>

#include "lib/process.hpp"

namespace oskel::engine {

namespace {

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Handle {
  CURL* curl = nullptr;
  Handle() { curl = curl_easy_init(); }
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* out = static_cast<std::string*>(user);
  size_t bytes = size * n;
  if (out->size() + bytes > HttpClient::kMaxBody) return 0;  // aborts the transfer
  out->append(data, bytes);
  return bytes;
}

HttpResponse perform(const HttpRequest& req) {
  // One handle per pool thread: reset keeps its connection cache.
  thread_local Handle handle;
  HttpResponse res;
  CURL* c = handle.curl;
  if (!c) {
    res.error = "cannot create an HTTP handle";
    return res;
  }
  curl_easy_reset(c);
  curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
  // Environment proxy variables must never divert a loopback request.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.timeout.count()));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &res.body);
  curl_slist* headers = nullptr;
  for (const auto& [k, v] : req.headers) headers = curl_slist_append(headers, (k + ": " + v).c_str());
  // No "Expect: 100-continue" round trip for larger bodies.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  if (req.body) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body->data());
  }
  if (req.method != "GET" && req.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
  CURLcode rc = curl_easy_perform(c);
  curl_slist_free_all(headers);
  if (rc == CURLE_OK) {
    res.outcome = HttpResponse::Outcome::Answered;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &res.status);
  } else {
    res.outcome = rc == CURLE_OPERATION_TIMEDOUT ? HttpResponse::Outcome::TimedOut : HttpResponse::Outcome::Failed;
    res.error = curl_easy_strerror(rc);
    res.body.clear();
  }
  // Keep the handle from pointing at this call's buffers.
  curl_easy_setopt(c, CURLOPT_WRITEDATA, nullptr);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, nullptr);
  return res;
}

}  // namespace

HttpClient::HttpClient(unsigned threads) : pool_(threads) { global_init_once(); }

HttpClient::~HttpClient() {
  pool_.stop();
  pool_.join();
}

// Not a coroutine: the request is moved into the initiation, so nothing
// refers to this call's parameters once it returns.
asio::awaitable<HttpResponse> HttpClient::send(HttpRequest request) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(HttpResponse)>(
      [this, request = std::move(request)](auto handler) mutable {
        // Taken here, on the caller's thread, while its runtime surely runs.
        asio::any_io_executor ex = asio::get_associated_executor(handler);
        auto life = process::Liveness::of(ex);
        asio::post(pool_, [request = std::move(request), handler = std::move(handler), ex, life]() mutable {
          HttpResponse res = perform(request);
          life->post(ex, [handler = std::move(handler), res = std::move(res)]() mutable {
            std::move(handler)(std::move(res));
          });
        });
      },
      asio::use_awaitable);
}

HttpClient& shared_engine_client() {
  // Built once, even when several requests start together; lives to exit.
  static HttpClient* client = new HttpClient(16);
  return *client;
}

}  // namespace oskel::engine
