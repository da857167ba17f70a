/*
 * Checks how compiler output lines become download progress events. A sink is made for one window;
 * each line passed to scan is matched against a fixed prefix, and a match with a file name raises
 * a shared counter and sends an event with the new count. The fixture reads those events back from
 * the fake host.
 */
#include "latex/progress.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/test_app.hpp"

namespace oskel::latex {
namespace {

// env is declared before app, so it is built first and destroyed last, and the app lives wholly
// within it.
class ProgressTest : public ::testing::Test {
 protected:
  testing::TestEnv env;
  testing::TestApp app;

  // Filters the host's record by event name and returns copies in recorded order, so other events
  // cannot disturb the counts.
  std::vector<host::FakeHost::Event> progress_events() {
    std::vector<host::FakeHost::Event> out;
    for (auto& e : app.host().events())
      if (e.name == kCompileProgressEvent) out.push_back(e);
    return out;
  }
};

// An empty result means "no download". It covers both a line without the exact prefix and a prefix
// followed by nothing but white space, so neither is counted.
TEST(DownloadedFile, RecognisesOnlyTheExactPrefix) {
  struct Case {
    const char* line;
    const char* file;
  } cases[] = {
      {"note: downloading latex.fmt", "latex.fmt"},
      {"note: downloading /bundle/tex/amsmath.sty", "/bundle/tex/amsmath.sty"},
      {"note: downloading first second", "first"},
      {"note: downloading \t  spaced.sty  ", "spaced.sty"},
      {"note: downloading a\u3000b", "a"},  // Unicode white space separates words
      {"note: downloading ", ""},
      {"note: downloading    ", ""},
      {"Note: downloading x.sty", ""},
      {"note:  downloading x.sty", ""},
      {" note: downloading x.sty", ""},
      {"note: downloading", ""},
      {"warning: downloading x.sty", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ProgressSink::downloaded_file(c.line), c.file) << c.line;
}

TEST_F(ProgressTest, CopiesShareOneCounterAndEventsGoToTheWindow) {
  ProgressSink sink(app.app(), "main");
  ProgressSink copy = sink;
  sink.scan("note: downloading a.sty");
  sink.scan("note: downloading   ");  // counts nothing
  copy.scan("note: downloading b.sty extra");
  sink.scan("plain output");
  auto events = progress_events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].window, "main");
  EXPECT_EQ(events[0].payload, R"({"downloaded":1,"file":"a.sty"})");
  EXPECT_EQ(events[1].payload, R"({"downloaded":2,"file":"b.sty"})");

  // A sink built anew, unlike a copy, starts its own count at 1.
  ProgressSink fresh(app.app(), "other");
  fresh.scan("note: downloading c.sty");
  EXPECT_EQ(progress_events().back().payload, R"({"downloaded":1,"file":"c.sty"})");
  EXPECT_EQ(progress_events().back().window, "other");
}

// The lambda holds its own copy of the sink, and that copy is const, so scan has to be callable on
// a const object.
TEST_F(ProgressTest, ConcurrentReadersGetDistinctCounts) {
  ProgressSink sink(app.app(), "main");
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t)
    readers.emplace_back([sink] {
      for (int i = 0; i < 250; ++i) sink.scan("note: downloading f" + std::to_string(i));
    });
  for (auto& r : readers) r.join();
  EXPECT_EQ(sink.downloaded(), 1000u);
  // Four threads with 250 lines each make 1000 events. Two threads that read the same count would
  // send the same number twice and leave the set smaller than 1000.
  std::set<int> seen;
  for (auto& e : progress_events()) seen.insert(json::parse(e.payload)["downloaded"].get<int>());
  EXPECT_EQ(seen.size(), 1000u);
  EXPECT_EQ(*seen.rbegin(), 1000);
}

}  // namespace
}  // namespace oskel::latex
