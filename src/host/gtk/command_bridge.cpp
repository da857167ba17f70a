// The command bridge: the page POSTs `/__ipc/<name>` with the argument object
// as its body; the dispatcher (or a plugin route) answers exactly once, on
// the main thread. Only the application's own pages may call.
#include <cstdlib>
#include <cstring>

#include "host/gtk/gtk_host_impl.hpp"
#include "lib/text.hpp"

namespace oskel::host {

namespace {

// Reads synchronously until the stream ends, blocking the caller. A null stream gives an empty
// body.
std::string read_stream(GInputStream* stream) {
  std::string body;
  if (!stream) return body;
  char buf[65536];
  while (true) {
    gssize n = g_input_stream_read(stream, buf, sizeof buf, nullptr, nullptr);
    // Zero means the end and a negative count an error; either way the bytes read so far are
    // returned.
    if (n <= 0) break;
    body.append(buf, static_cast<size_t>(n));
  }
  return body;
}

void reply_error(WebKitURISchemeRequest* request, int status, std::string message) {
  finish_request(request, status, "text/plain; charset=utf-8", std::move(message), {{"X-Oskel-Reply", "error"}});
}

}  // namespace

// The X-Oskel-Reply header carries the kind of reply, so the page can tell JSON, raw bytes and an
// error apart. A failed command is a 400 whose body is the message text.
void reply_request(WebKitURISchemeRequest* request, Reply r) {
  switch (r.kind) {
    case Reply::Kind::Json:
      finish_request(request, 200, "application/json", std::move(r.body), {{"X-Oskel-Reply", "json"}});
      break;
    case Reply::Kind::Bytes:
      finish_request(request, 200, "application/octet-stream", std::move(r.body), {{"X-Oskel-Reply", "bytes"}});
      break;
    case Reply::Kind::Error:
      reply_error(request, 400, std::move(r.body));
      break;
  }
}

bool GtkHost::Impl::from_own_page(WebKitURISchemeRequest* request) const {
  WebKitWebView* v = webkit_uri_scheme_request_get_web_view(request);
  const char* uri = v ? webkit_web_view_get_uri(v) : nullptr;
  if (!uri || !std::string_view(uri).starts_with(origin + "/")) return false;
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
  const char* req_origin = h ? soup_message_headers_get_one(h, "Origin") : nullptr;
  // A request without an Origin header is accepted on the view's address alone; one that has the
  // header must match exactly.
  return !req_origin || origin == req_origin;
}

// The page check comes before the body is read and covers the test paths too. Those branch off
// before the POST check, so they accept other methods.
void GtkHost::Impl::serve_bridge(WebKitURISchemeRequest* request, const std::string& path) {
  if (!from_own_page(request)) {
    reply_error(request, 403, "commands are only accepted from the application's pages");
    return;
  }
  GInputStream* body_stream = webkit_uri_scheme_request_get_http_body(request);
  std::string body = read_stream(body_stream);
  if (body_stream) g_object_unref(body_stream);

  if (path.starts_with(kTestPrefix)) {
    serve_test(request, path, std::move(body));
    return;
  }
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!method || std::strcmp(method, "POST") != 0) {
    reply_error(request, 405, "commands must be POST");
    return;
  }
  // Decoding comes before the plugin test, so "plugin%3Aopen" is recognised as "plugin:open".
  std::string name = percent_decode(std::string_view(path).substr(std::strlen(kIpcPrefix)));
  // One reply, always finished on the main thread; the request lives until then.
  g_object_ref(request);
  // Paired with reply_arrived in the closure below. Each path from here must call respond exactly
  // once: never would leak the request reference, twice would release it too often.
  expect_reply();
  auto respond = [request](Reply r) {
    invoke_on_main([request, r = std::move(r)]() mutable {
      reply_arrived();
      reply_request(request, std::move(r));
      g_object_unref(request);
    });
  };
  if (name.starts_with("plugin:")) {
    plugin_command(name, body, std::move(respond));
    return;
  }
  // respond is copied, not moved, because the next line still needs it. A command hook that
  // returns false must not have answered, since the not-found error is then sent here.
  IncomingCall call{name, std::move(body), kMain, respond};
  if (!hooks.command || !hooks.command(std::move(call))) respond(Reply::error(command_not_found(name)));
}

// Bare endpoints for benchmarks, only with the test-control channel on.
void GtkHost::Impl::serve_test(WebKitURISchemeRequest* request, const std::string& path, std::string body) {
  if (!test_mode) {
    finish_request(request, 404, "text/plain; charset=utf-8", "not found");
    return;
  }
  if (path == "/__test/echo") {
    finish_request(request, 200, "application/json", std::move(body), {{"X-Oskel-Reply", "json"}});
    return;
  }
  if (path.starts_with("/__test/blob/")) {
    // A size of 300 gives the bytes 0 to 255 followed by 0 to 43. Text that is not a number parses
    // as 0 and gives an empty body.
    size_t size = std::strtoull(path.c_str() + std::strlen("/__test/blob/"), nullptr, 10);
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(i & 0xff);
    finish_request(request, 200, "application/octet-stream", std::move(data), {{"X-Oskel-Reply", "bytes"}});
    return;
  }
  finish_request(request, 404, "text/plain; charset=utf-8", "not found");
}

}  // namespace oskel::host
