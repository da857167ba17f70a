/*
 * Checks both ends of the open-file dialog: how JSON arguments become dialog options, and how the
 * user's answer becomes the JSON reply. The second part uses a fake host, which must be given its
 * answer before the dialog runs and drained before the reply is read.
 */
#include "host/open_dialog_plugin.hpp"

#include <gtest/gtest.h>

#include "host/fake/fake_host.hpp"

namespace oskel {
namespace {

TEST(OpenDialogPlugin, OptionsTakeOnlyWellTypedFields) {
  // Bad parts are dropped one by one without refusing the whole request. The number 3 leaves the
  // extension list, and the filter without extensions and the bare 7 go entirely, so one filter of
  // three remains.
  auto o = open_dialog_options(json::parse(R"({"title": "Attach files", "multiple": true, "directory": false,
      "defaultPath": "/home/u", "filters": [{"name": "PDF", "extensions": ["pdf", 3]}, {"name": "none", "extensions": []}, 7]})"));
  EXPECT_EQ(o.title, "Attach files");
  EXPECT_TRUE(o.multiple);
  EXPECT_FALSE(o.directory);
  EXPECT_EQ(o.start_dir, "/home/u");
  ASSERT_EQ(o.filters.size(), 1u);
  EXPECT_EQ(o.filters[0].extensions, std::vector<std::string>{"pdf"});

  // Wrong types give the defaults and are not converted: neither "yes" nor 1 counts as true.
  auto loose = open_dialog_options(json::parse(R"({"title": 5, "multiple": "yes", "directory": 1, "filters": "pdf"})"));
  EXPECT_EQ(loose.title, "");
  EXPECT_FALSE(loose.multiple);
  EXPECT_FALSE(loose.directory);
  EXPECT_TRUE(loose.filters.empty());
}

// The multiple flag decides the shape of the reply, not the number of paths: when set, even a
// single path comes back in an array, and when unset the first path comes back as a plain string.
// An empty selection replies null, like a cancelled dialog.
TEST(OpenDialogPlugin, RepliesNullOneOrAllPaths) {
  struct Case {
    const char* answer;
    bool multiple;
    const char* reply;
  } cases[] = {
      {"null", true, "null"},
      {"[]", true, "null"},
      {R"("/a.pdf")", true, R"(["/a.pdf"])"},
      {R"(["/a.pdf", "/b.png"])", true, R"(["/a.pdf","/b.png"])"},
      {R"(["/a.pdf", "/b.png"])", false, R"("/a.pdf")"},
      {R"("/a.pdf")", false, R"("/a.pdf")"},
  };
  for (const auto& c : cases) {
    // A new host for each case keeps the dialog count below at one.
    host::FakeHost host;
    host.queue_dialog_answer(json::parse(c.answer));
    std::optional<Reply> got;
    run_open_dialog_plugin(host, json{{"title", "Attach files"}, {"multiple", c.multiple}}, [&](Reply r) { got = std::move(r); });
    host.drain();
    ASSERT_TRUE(got.has_value()) << c.answer;
    EXPECT_EQ(got->kind, Reply::Kind::Json) << c.answer;
    EXPECT_EQ(got->body, c.reply) << c.answer;
    ASSERT_EQ(host.dialogs().size(), 1u);
    EXPECT_EQ(host.dialogs()[0]["title"], "Attach files");
    EXPECT_EQ(host.dialogs()[0]["multiple"], c.multiple);
  }
}

}  // namespace
}  // namespace oskel
