#pragma once
// Scratch folders and file writing shared by the benchmarks.
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace oskel::bench {

/// A fresh folder under the system's temporary folder, removed at the end.
struct Scratch {
  std::filesystem::path dir;
  Scratch() {
    std::random_device rd;
    dir = std::filesystem::temp_directory_path() / ("oskel-bench-" + std::to_string(rd()));
    std::filesystem::create_directories(dir);
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

/// Writes `text` as the whole file, creating the folders above it.
inline void write_file(const std::filesystem::path& p, const std::string& text) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace oskel::bench
