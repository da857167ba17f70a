#pragma once
// The compiled-in application configuration and the embedded front end.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace oskel {

/// One packaged front-end file: a brotli stream and its decompressed size.
struct EmbeddedAsset {
  std::string_view path;
  std::string_view brotli;
  size_t size = 0;
};

/// Read-only table of packaged files, sorted by path, built with the program.
struct EmbeddedAssets {
  const EmbeddedAsset* begin = nullptr;
  size_t count = 0;
  /// Exact lookup of a key beginning with "/"; null when absent.
  const EmbeddedAsset* find(std::string_view path) const;
};

/// The table generated at build time.
const EmbeddedAssets& embedded_assets();

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "Oskel";
  int width = 1280;
  int height = 800;
  int min_width = 960;
  int min_height = 640;
  uint8_t background[4] = {0x1C, 0x1C, 0x1E, 0xFF};
  bool resizable = true;
  bool drag_drop = true;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

struct AppConfig {
  std::string product_name;
  std::string identifier;
  std::string version;
  std::vector<WindowConfig> windows;
  /// The policy sent with every page in a "Content-Security-Policy" header.
  std::string content_security_policy;
  /// Address patterns (scheme://host/path, "*" wildcards, no port) the page
  /// reaches without CORS checks: the local engine, whose bearer header would
  /// otherwise cost a preflight for every distinct address.
  std::vector<std::string> cors_exempt_urls;
  /// The scheme the pages are served under; the page origin is <scheme>://localhost.
  std::string scheme;
  UpdaterConfig updater;
  const EmbeddedAssets* assets = nullptr;
};

/// Builds the whole configuration from constants; reads no file.
AppConfig generated_context(const EmbeddedAssets& assets);

/// Content type for a served path, from its extension.
std::string_view content_type_for(std::string_view path);

/// Whether the opener may hand `url` to the system: mail, telephone and web
/// addresses only (scheme compared without case).
bool opener_allows(std::string_view url);

}  // namespace oskel

namespace oskel {
/// Decompresses one packaged file; false when the stream is damaged.
bool decompress_asset(const EmbeddedAsset& asset, std::string& out);
}  // namespace oskel
