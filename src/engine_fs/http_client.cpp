#include "engine_fs/http_client.hpp"

#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <vector>

#include "lib/process.hpp"

namespace oskel::engine {

namespace {

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A burst of requests shares a bounded set of kept-alive connections; the
// rest wait in curl's queue (their time limit runs while they wait). More
// connections than this would only overflow the engine's listen backlog.
// Enough stay open that slow requests (translations) do not hold up others.
constexpr long kMaxHostConnections = 32;
constexpr long kMaxTotalConnections = 32;
constexpr long kMaxCachedConnections = 32;
constexpr size_t kMaxIdleHandles = 32;

size_t on_body(char* data, size_t size, size_t n, void* user) {
  auto* out = static_cast<std::string*>(user);
  size_t bytes = size * n;
  if (out->size() + bytes > HttpClient::kMaxBody) return 0;  // aborts the transfer
  out->append(data, bytes);
  return bytes;
}

/// One request in flight; owned by the engine while curl works on it.
struct Transfer {
  CURL* easy = nullptr;
  HttpRequest request;
  HttpResponse response;
  curl_slist* headers = nullptr;
  std::function<void(HttpResponse)> done;
};

/// A socket curl asked us to watch. Curl opens and closes it; we only wait
/// on it, and let go of it before curl closes it.
///
/// Readable is learnt by peeking one byte, not with a plain wait: asio
/// re-registers the socket with the kernel on every plain wait (one
/// epoll_ctl per request, which also wakes the thread in epoll_wait
/// because the socket is writable), whereas a peek first tries at once and
/// then waits on the registration the socket already has.
struct Watched {
  std::unique_ptr<asio::generic::stream_protocol::socket> socket;
  int want = 0;  // CURL_POLL_IN / CURL_POLL_OUT bits
  bool reading = false;
  bool writing = false;
  char peeked = 0;
};

}  // namespace

// Invariant: everything here is touched only on `strand` (or, at shutdown,
// by the one thread closing the context), so curl's multi handle, which is
// not thread-safe, is never used concurrently.
struct HttpClient::Engine : std::enable_shared_from_this<HttpClient::Engine> {
  explicit Engine(asio::any_io_executor ex) : strand(asio::make_strand(ex)), timer(strand) {
    global_init_once();
    multi = curl_multi_init();
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, on_socket);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, on_timer);
    curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, kMaxCachedConnections);
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxHostConnections);
    curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, kMaxTotalConnections);
  }

  ~Engine() { close(); }

  asio::strand<asio::any_io_executor> strand;
  asio::steady_timer timer;
  CURLM* multi = nullptr;
  std::map<curl_socket_t, std::shared_ptr<Watched>> watched;
  std::set<Transfer*> active;
  std::vector<CURL*> idle;
  std::atomic_bool closed = false;
  // Curl asked for a timeout action as soon as possible (run_due_actions).
  bool due_now = false;
  // Curl's timer (on_timer): its deadline, and the asio wait in flight.
  std::optional<std::chrono::steady_clock::time_point> due_at;
  bool timer_waiting = false;
  std::chrono::steady_clock::time_point timer_until;
  uint64_t timer_generation = 0;

  void start(std::unique_ptr<Transfer> t) {
    if (closed) return;
    CURL* c = nullptr;
    if (!idle.empty()) {
      c = idle.back();  // reset when it was put back
      idle.pop_back();
    } else {
      c = curl_easy_init();
    }
    if (!c) {
      t->response.error = "cannot create an HTTP handle";
      t->done(std::move(t->response));
      return;
    }
    t->easy = c;
    const HttpRequest& req = t->request;
    curl_easy_setopt(c, CURLOPT_URL, req.url.c_str());
    // Environment proxy variables must never divert a loopback request.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(req.timeout.count()));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.timeout.count()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t->response.body);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, on_close_socket);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, this);
    for (const auto& [k, v] : req.headers) t->headers = curl_slist_append(t->headers, (k + ": " + v).c_str());
    // No "Expect: 100-continue" round trip for larger bodies.
    t->headers = curl_slist_append(t->headers, "Expect:");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, t->headers);
    if (req.body) {
      curl_easy_setopt(c, CURLOPT_POST, 1L);
      curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
      curl_easy_setopt(c, CURLOPT_POSTFIELDS, req.body->data());
    }
    if (req.method != "GET" && req.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    curl_easy_setopt(c, CURLOPT_PRIVATE, t.get());
    Transfer* raw = t.release();  // the multi handle's now; taken back in finish()
    active.insert(raw);
    if (curl_multi_add_handle(multi, c) != CURLM_OK) {
      finish(raw, CURLE_FAILED_INIT);
      return;
    }
    // Adding asks for an action at once (a zero timeout): done here, so the
    // request goes out on this thread instead of after a trip through the
    // timer queue.
    run_due_actions();
  }

  void finish(Transfer* raw, CURLcode rc) {
    active.erase(raw);
    std::unique_ptr<Transfer> t(raw);
    CURL* c = t->easy;
    HttpResponse res = std::move(t->response);
    if (rc == CURLE_OK) {
      res.outcome = HttpResponse::Outcome::Answered;
      curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &res.status);
    } else {
      res.outcome = rc == CURLE_OPERATION_TIMEDOUT ? HttpResponse::Outcome::TimedOut : HttpResponse::Outcome::Failed;
      res.error = curl_easy_strerror(rc);
      res.body.clear();
    }
    curl_slist_free_all(t->headers);
    if (idle.size() < kMaxIdleHandles) {
      curl_easy_reset(c);
      idle.push_back(c);
    } else {
      curl_easy_cleanup(c);
    }
    auto done = std::move(t->done);
    done(std::move(res));
  }

  void collect() {
    int left = 0;
    while (CURLMsg* m = curl_multi_info_read(multi, &left)) {
      if (m->msg != CURLMSG_DONE) continue;
      CURL* c = m->easy_handle;
      CURLcode rc = m->data.result;
      Transfer* t = nullptr;
      curl_easy_getinfo(c, CURLINFO_PRIVATE, &t);
      curl_multi_remove_handle(multi, c);
      if (t) finish(t, rc);
    }
  }

  void act(curl_socket_t s, int events) {
    if (closed) return;
    int running = 0;
    curl_multi_socket_action(multi, s, events, &running);
    collect();
    run_due_actions();
  }

  /// The timeout actions curl asked for with a zero timeout, run now (curl
  /// may not be re-entered from its timer callback, so they wait until the
  /// call that asked returns).
  void run_due_actions() {
    while (due_now && !closed) {
      due_now = false;
      int running = 0;
      curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
      collect();
    }
  }

  void arm(curl_socket_t s, const std::shared_ptr<Watched>& w) {
    auto self = shared_from_this();
    if ((w->want & CURL_POLL_IN) && !w->reading) {
      w->reading = true;
      w->socket->async_receive(asio::buffer(&w->peeked, 1), asio::socket_base::message_peek,
                               asio::bind_executor(strand, [self, s, w](const asio::error_code& ec, size_t) {
                                 w->reading = false;
                                 // The end of the stream or an error is readable too: curl
                                 // reads it and learns what happened.
                                 bool let_go = ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor;
                                 self->ready(s, w, let_go, CURL_POLL_IN, CURL_CSELECT_IN);
                               }));
    }
    if ((w->want & CURL_POLL_OUT) && !w->writing) {
      w->writing = true;
      w->socket->async_wait(asio::socket_base::wait_write,
                            asio::bind_executor(strand, [self, s, w](const asio::error_code& ec) {
                              w->writing = false;
                              self->ready(s, w, static_cast<bool>(ec), CURL_POLL_OUT, CURL_CSELECT_OUT);
                            }));
    }
  }

  void ready(curl_socket_t s, const std::shared_ptr<Watched>& w, bool let_go, int poll, int select) {
    // Let go of (or closed meanwhile): nothing to do. Not wanted any more:
    // the wait simply ends.
    if (let_go || closed || !w->socket) return;
    if (w->want & poll) act(s, select);
    auto it = watched.find(s);
    if (it != watched.end() && it->second == w && w->socket) arm(s, w);
  }

  static int on_socket(CURL*, curl_socket_t s, int what, void* user, void*) {
    auto* self = static_cast<Engine*>(user);
    auto it = self->watched.find(s);
    if (what == CURL_POLL_REMOVE) {
      if (it != self->watched.end()) it->second->want = 0;
      return 0;
    }
    if (it == self->watched.end()) {
      auto w = std::make_shared<Watched>();
      sockaddr_storage addr{};
      socklen_t len = sizeof addr;
      int family = ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0 ? addr.ss_family : AF_INET;
      w->socket = std::make_unique<asio::generic::stream_protocol::socket>(self->strand);
      asio::error_code ec;
      w->socket->assign(asio::generic::stream_protocol(family, IPPROTO_TCP), s, ec);
      if (ec) return -1;  // curl fails the transfers on this socket
      it = self->watched.emplace(s, std::move(w)).first;
    }
    it->second->want = what;
    self->arm(s, it->second);
    return 0;
  }

  static int on_close_socket(void* user, curl_socket_t s) {
    auto* self = static_cast<Engine*>(user);
    auto it = self->watched.find(s);
    if (it != self->watched.end()) {
      // Let go before curl's close: pending waits end as cancelled.
      asio::error_code ignored;
      it->second->socket->release(ignored);
      it->second->socket.reset();
      self->watched.erase(it);
    }
    return ::close(s);
  }

  // Curl keeps one timer and moves it on every request (its whole time
  // limit, then none). Only an earlier deadline re-arms the asio timer; a
  // later or cleared one leaves the pending wait alone, which on waking
  // re-arms for the deadline then set or does nothing. Each request thus
  // costs no timer cancellation (a completion handler of its own) and no
  // timerfd update.
  static int on_timer(CURLM*, long timeout_ms, void* user) {
    auto* self = static_cast<Engine*>(user);
    // One timer: each call replaces the one before.
    self->due_now = false;
    self->due_at.reset();
    if (timeout_ms < 0) return 0;
    if (timeout_ms == 0) {
      // Curl may not be re-entered from here: run_due_actions does it.
      self->due_now = true;
      return 0;
    }
    auto at = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    self->due_at = at;
    if (!self->timer_waiting || at < self->timer_until) self->arm_timer(at);
    return 0;
  }

  void arm_timer(std::chrono::steady_clock::time_point at) {
    timer_waiting = true;
    timer_until = at;
    uint64_t armed = ++timer_generation;
    timer.expires_at(at);  // a pending wait ends as cancelled and is ignored
    timer.async_wait(asio::bind_executor(strand, [w = weak_from_this(), armed](const asio::error_code& ec) {
      auto e = w.lock();
      if (!e || armed != e->timer_generation) return;
      e->timer_waiting = false;
      if (ec || e->closed || !e->due_at) return;
      if (std::chrono::steady_clock::now() < *e->due_at) {
        e->arm_timer(*e->due_at);
        return;
      }
      e->due_at.reset();
      e->act(CURL_SOCKET_TIMEOUT, 0);
    }));
  }

  /// Ends every transfer unanswered (their waiters are dropped) and closes
  /// every connection.
  void close() {
    if (closed.exchange(true)) return;
    timer.cancel();
    for (Transfer* t : active) {
      curl_multi_remove_handle(multi, t->easy);
      curl_easy_cleanup(t->easy);
      curl_slist_free_all(t->headers);
      delete t;
    }
    active.clear();
    // Closes the kept connections through on_close_socket.
    curl_multi_cleanup(multi);
    multi = nullptr;
    for (CURL* c : idle) curl_easy_cleanup(c);
    idle.clear();
    for (auto& [s, w] : watched)
      if (w->socket) {
        asio::error_code ignored;
        w->socket->release(ignored);
      }
    watched.clear();
  }
};

HttpClient::HttpClient(asio::any_io_executor ex) : engine_(std::make_shared<Engine>(std::move(ex))) {}

HttpClient::~HttpClient() {
  // On the strand, after whatever is queued there; the engine keeps itself.
  if (!engine_->closed) asio::dispatch(engine_->strand, [e = engine_] { e->close(); });
}

void HttpClient::close_now() { engine_->close(); }

// Not a coroutine: the request is moved into the initiation, so nothing
// refers to this call's parameters once it returns.
asio::awaitable<HttpResponse> HttpClient::send(HttpRequest request) {
  return asio::async_initiate<decltype(asio::use_awaitable), void(HttpResponse)>(
      [engine = engine_, request = std::move(request)](auto handler) mutable {
        using Handler = decltype(handler);
        asio::any_io_executor ex = asio::get_associated_executor(handler);
        auto life = process::Liveness::of(ex);
        auto t = std::make_unique<Transfer>();
        t->request = std::move(request);
        auto held = std::make_shared<std::optional<Handler>>(std::move(handler));
        t->done = [held, ex, life](HttpResponse res) {
          if (!*held) return;
          // Called on the strand's thread once curl is done with the
          // request: the caller resumes next on this same thread.
          life->defer(ex, [h = std::move(**held), res = std::move(res)]() mutable { std::move(h)(std::move(res)); });
          held->reset();
        };
        asio::dispatch(engine->strand, [engine, t = std::move(t)]() mutable { engine->start(std::move(t)); });
      },
      asio::use_awaitable);
}

namespace {
// One client per io_context (every runtime here is one), closed when the
// context shuts down. The client is made inside this service's constructor,
// so the services it uses (strand, timer, socket, reactor) exist before
// this one and shut down after it.
class ClientService : public asio::execution_context::service {
 public:
  static asio::execution_context::id id;
  explicit ClientService(asio::execution_context& ctx)
      : asio::execution_context::service(ctx), client_(executor_of(ctx)) {
    asio::generic::stream_protocol::socket make_service(static_cast<asio::io_context&>(ctx));
  }
  HttpClient& client() { return client_; }
  void shutdown() override { client_.close_now(); }

 private:
  static asio::any_io_executor executor_of(asio::execution_context& ctx) {
    return static_cast<asio::io_context&>(ctx).get_executor();
  }
  HttpClient client_;
};
asio::execution_context::id ClientService::id;
}  // namespace

HttpClient& shared_engine_client(const asio::any_io_executor& ex) {
  return asio::use_service<ClientService>(asio::query(ex, asio::execution::context)).client();
}

}  // namespace oskel::engine
