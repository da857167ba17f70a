// The web context and the page's own scheme: the packaged front end served
// from the embedded table, with bridge and test paths handed on.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "host/gtk/gtk_host_impl.hpp"
#include "lib/paths.hpp"

namespace oskel::host {

// Answers the request with the whole body in memory. The caller's reference to the request is left
// alone, so whoever took an extra one must release it afterwards.
void finish_request(WebKitURISchemeRequest* request, int status, std::string_view content_type, std::string body,
                    Headers extra) {
  // The body moves to the heap because WebKit reads the stream after this function returns. The
  // GBytes wraps the string without copying, and its free function deletes the string when the
  // last reference goes.
  auto* owned = new std::string(std::move(body));
  const gint64 length = static_cast<gint64>(owned->size());
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  std::string ct(content_type);
  webkit_uri_scheme_response_set_content_type(response, ct.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", ct.c_str());
  soup_message_headers_replace(headers, "Cache-Control", "no-store");
  // Applied after the defaults and with replace, so an extra header of the same name overrides
  // Content-Type or Cache-Control instead of being sent twice.
  for (const auto& [k, v] : extra) soup_message_headers_replace(headers, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// Maps the root to the index page. A missing asset table, an unknown path and a failed
// decompression all end in the same 404.
void GtkHost::Impl::serve_asset(WebKitURISchemeRequest* request, std::string path) {
  if (path.empty() || path == "/") path = "/index.html";
  const EmbeddedAsset* asset = config.assets ? config.assets->find(path) : nullptr;
  std::string data;
  if (!asset || !decompress_asset(*asset, data)) {
    finish_request(request, 404, "text/plain; charset=utf-8", "not found: " + path);
    return;
  }
  // The policy travels with each asset that is found, so the page gets it from the response
  // headers.
  finish_request(request, 200, content_type_for(path), std::move(data),
                 {{"Content-Security-Policy", config.content_security_policy}});
}

void GtkHost::Impl::on_scheme_request(WebKitURISchemeRequest* request) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  // The bridge prefixes are tested first; otherwise a command would be looked up as an asset and
  // get a 404.
  if (path.starts_with(kIpcPrefix) || path.starts_with(kTestPrefix)) {
    serve_bridge(request, path);
    return;
  }
  serve_asset(request, std::move(path));
}

// Builds the context that the web views share settings through. The scheme handler receives a bare
// pointer to this object, so the object must outlive any request the context can still deliver.
void GtkHost::Impl::init_context() {
  std::string data = (app_data_dir() / "webview").string();
  std::string cache = (app_data_dir() / "webview-cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new("base-data-directory", data.c_str(),
                                                                      "base-cache-directory", cache.c_str(), nullptr);
  context = webkit_web_context_new_with_website_data_manager(manager);
  // The context holds its own reference to the manager.
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  std::vector<std::string> langs;
  // An unset or empty LANG and the C and POSIX locales name no language, so only the en-US
  // fallback remains. Otherwise "de_DE.UTF-8" is cut at the dot to "de_DE" and becomes "de-DE",
  // giving the list de-DE, en-US.
  if (const char* lang = std::getenv("LANG"); lang && *lang && std::strcmp(lang, "C") != 0 &&
                                              std::strncmp(lang, "C.", 2) != 0 && std::strcmp(lang, "POSIX") != 0) {
    std::string l(lang);
    l = l.substr(0, l.find_first_of(".@"));
    std::replace(l.begin(), l.end(), '_', '-');
    langs.push_back(l);
  }
  langs.push_back("en-US");
  // Pointers are gathered only once langs is complete, because a further push_back could move the
  // strings and leave them dangling. The list must end in a null pointer.
  std::vector<const char*> ptrs;
  for (auto& l : langs) ptrs.push_back(l.c_str());
  ptrs.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context, ptrs.data());
  webkit_web_context_register_uri_scheme(
      context, config.scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) { static_cast<Impl*>(data)->on_scheme_request(request); },
      this, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(sec, config.scheme.c_str());
  // Secure registration makes pages of this scheme count as a secure context; the CORS one lets
  // cross-origin rules apply to its requests instead of ruling the scheme out.
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, config.scheme.c_str());
}

}  // namespace oskel::host
