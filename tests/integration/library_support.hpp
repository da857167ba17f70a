/*
 * Builds input PDFs for engine tests and polls an application until its engine reaches a wanted
 * state. make_pdf collects numbered objects in a sorted map, writes them while noting byte
 * offsets, and turns the offsets into the cross-reference table. wait_engine repeats the
 * engine_state command through a TestApp. The two share no state; a test waits for "ready" before
 * it relies on the engine.
 */
#pragma once
// Shared by the library's integration tests: an application with the real
// stand-in engine, and small PDFs written byte by byte.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "support/files.hpp"
#include "support/test_app.hpp"

namespace oskel::testing {

/// An uncompressed PDF with one text line per page.
inline std::string make_pdf(const std::vector<std::string>& pages) {
  std::map<int, std::string> objs;
  objs[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  // Objects 1 and 2 are the catalog and the page tree, page i is 3 + 2i and its content the number
  // after. Two pages take 3 to 6, and the font gets 7.
  int font = 3 + 2 * static_cast<int>(pages.size());
  std::string kids;
  for (size_t i = 0; i < pages.size(); ++i) {
    int page = 3 + 2 * static_cast<int>(i), content = page + 1;
    kids += (kids.empty() ? "" : " ") + std::to_string(page) + " 0 R";
    // The text goes in unescaped, so it must hold no unbalanced parentheses and no backslashes.
    std::string ops = "BT /F1 12 Tf 72 720 Td (" + pages[i] + ") Tj ET";
    objs[page] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(content) +
                 " 0 R /Resources << /Font << /F1 " + std::to_string(font) + " 0 R >> >> >>";
    objs[content] = "<< /Length " + std::to_string(ops.size()) + " >>\nstream\n" + ops + "\nendstream";
  }
  objs[2] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages.size()) + " >>";
  objs[font] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  std::string out = "%PDF-1.4\n";
  std::map<int, size_t> offsets;
  for (const auto& [n, body] : objs) {
    offsets[n] = out.size();
    out += std::to_string(n) + " 0 obj\n" + body + "\nendobj\n";
  }
  size_t xref = out.size();
  // The count includes entry 0, the head of the free list. One unbroken section works because the
  // numbers run from 1 without gaps.
  out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (const auto& [n, off] : offsets) {
    char line[32];
    // Each entry must be exactly 20 bytes, which is why a space precedes the newline.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

/// Waits until `engine_state` reports the wanted status (and a generation
/// past `after`, when given).
inline json wait_engine(TestApp& app, const std::string& status, uint64_t after = 0,
                        std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  json state;
  while (std::chrono::steady_clock::now() < deadline) {
    Reply r = app.call("engine_state");
    if (!r.is_error()) {
      state = json::parse(r.body);
      // A missing generation counts as 0 and never passes, since the comparison is strict even
      // when `after` is 0.
      if (state.is_object() && state.value("status", "") == status && state.value("generation", 0u) > after)
        return state;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A timeout is a non-fatal failure. The caller gets the last state seen, or null if no call
  // succeeded.
  ADD_FAILURE() << "engine did not reach " << status << "; last state " << state.dump();
  return state;
}

}  // namespace oskel::testing
