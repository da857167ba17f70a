/*
 * Supplies the application's built-in settings and serves its packaged front-end files. The
 * configuration is filled from constants and carries a pointer to the asset table; a lookup by
 * path in that table yields an entry that can then be decompressed and labelled with a content
 * type taken from its extension. A separate prefix check decides which addresses may be opened
 * outside the application.
 */
#include "config/app_config.hpp"

#include <algorithm>
#include <cctype>

namespace oskel {

// Binary search, so the table must be sorted by path in byte order. lower_bound stops at the first
// entry not less than the key, hence the equality test: looking for "/b" among "/a" and "/c" lands
// on "/c" and gives null. An empty table gives null too.
const EmbeddedAsset* EmbeddedAssets::find(std::string_view path) const {
  const EmbeddedAsset* end = begin + count;
  const EmbeddedAsset* it =
      std::lower_bound(begin, end, path, [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
  return (it != end && it->path == path) ? it : nullptr;
}

AppConfig generated_context(const EmbeddedAssets& assets) {
  AppConfig c;
  c.product_name = "Oskel";
  c.identifier = "com.oskel.desktop";
  c.version = "0.1.0";
  c.scheme = "oskel";
  c.windows.push_back(WindowConfig{});
  // One policy for the page: the engine on any loopback port, WebSockets to a
  // user-chosen collaboration server, blob workers and images for PDF rendering.
  // Inline scripts stay blocked.
  c.content_security_policy =
      "default-src 'self'; "
      "connect-src 'self' http://127.0.0.1:* http://localhost:* ws: wss: https: blob: data:; "
      "img-src 'self' data: blob: https:; "
      "style-src 'self' 'unsafe-inline'; "
      "script-src 'self'; "
      "worker-src 'self' blob:; "
      "font-src 'self' data:; "
      "media-src 'self' blob: data:";
  // The engine listens on loopback only; its token still guards every request.
  c.cors_exempt_urls = {"http://127.0.0.1/*", "http://localhost/*"};
  c.updater.endpoints = {"https://releases.oskel.app/desktop/latest.json"};
  c.updater.pubkey =
      "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDBERUI5RTY2RDY5ODQ2NjkKUldRTjY1NW0xcGhHYVlBVEhq"
      "L24wNWNCUzhOajRZaGVSY3l5Lzk1SThKV3NtZVFSUXIyMDZ4SnEK";
  // Only the address is kept, so the table must outlive the configuration and its copies.
  c.assets = &assets;
  return c;
}

// Takes what follows the last dot, so "/app.min.js" counts as "js". The comparison is
// case-sensitive: "/A.PNG" falls through to the binary type, as does a path without a dot. The
// returned views point at literals and stay valid.
std::string_view content_type_for(std::string_view path) {
  auto ext_pos = path.rfind('.');
  std::string_view ext = ext_pos == std::string_view::npos ? "" : path.substr(ext_pos + 1);
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "js" || ext == "mjs") return "text/javascript; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "json" || ext == "map") return "application/json";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "png") return "image/png";
  if (ext == "woff2") return "font/woff2";
  if (ext == "woff") return "font/woff";
  if (ext == "ttf") return "font/ttf";
  if (ext == "pfb" || ext == "bcmap") return "application/octet-stream";
  if (ext == "wasm") return "application/wasm";
  if (ext == "txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

bool opener_allows(std::string_view url) {
  static constexpr std::string_view kScope[] = {"mailto:", "tel:", "http://", "https://"};
  for (std::string_view prefix : kScope) {
    if (url.size() < prefix.size()) continue;
    bool same = true;
    for (size_t i = 0; i < prefix.size() && same; ++i)
      same = static_cast<char>(std::tolower(static_cast<unsigned char>(url[i]))) == prefix[i];
    if (same) return true;
  }
  return false;
}

}  // namespace oskel

#include <brotli/decode.h>

namespace oskel {

// The decoder writes into a fixed buffer, so the output is sized first. `decoded` goes in as the
// capacity and comes back as the bytes written; a stream that expands to more or less than the
// recorded size is refused. After a failure `out` still has its full length, so callers must check
// the result. A recorded size of zero succeeds without reading the stream.
bool decompress_asset(const EmbeddedAsset& asset, std::string& out) {
  out.resize(asset.size);
  size_t decoded = asset.size;
  if (asset.size == 0) return true;
  auto rc = BrotliDecoderDecompress(asset.brotli.size(), reinterpret_cast<const uint8_t*>(asset.brotli.data()),
                                    &decoded, reinterpret_cast<uint8_t*>(out.data()));
  return rc == BROTLI_DECODER_RESULT_SUCCESS && decoded == asset.size;
}

}  // namespace oskel
