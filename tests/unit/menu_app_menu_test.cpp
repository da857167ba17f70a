/*
 * Follows the application menu from its table to a click. app_menu_table lists the entries,
 * build_app_menu turns them into the bar handed to the host, and handle_menu_event receives the id
 * of the chosen item. The id ties these together: a "cmd:" id becomes a menu:command event for the
 * windows, a known "link:" id opens a web page, and other ids do nothing. The table and bar tests
 * need no application, while the event tests run one on a host that records events and calls.
 */
#include "menu/app_menu.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "lib/log.hpp"
#include "host/accelerator.hpp"
#include "support/test_app.hpp"

namespace oskel::menu {
namespace {

using Kind = host::MenuItem::Kind;

std::string shape(const std::vector<host::MenuItem>& items) {
  std::string out;
  for (const auto& i : items) {
    if (!out.empty()) out += " | ";
    switch (i.kind) {
      case Kind::Separator: out += "---"; break;
      case Kind::Standard: out += "std:" + i.id + (i.label.empty() ? "" : "=" + i.label); break;
      case Kind::Action: out += i.id + "=" + i.label + (i.accelerator.empty() ? "" : " [" + i.accelerator + "]"); break;
      case Kind::Submenu: out += "menu:" + i.label; break;
    }
  }
  return out;
}

TEST(AppMenuTable, HasTheSixSubmenusAndTheirEntries) {
  auto table = app_menu_table();
  std::vector<std::string> titles;
  std::vector<size_t> sizes;
  std::map<Kind, int> kinds;
  int links = 0;
  for (const auto& sub : table) {
    titles.push_back(sub.title);
    sizes.push_back(sub.entries.size());
    for (const auto& e : sub.entries) {
      // Links are also of kind Action, so they are told apart by the prefix of their id and kept
      // out of the count of 18 commands.
      if (e.item.kind == Kind::Action && e.item.id.rfind("link:", 0) == 0) ++links;
      else ++kinds[e.item.kind];
    }
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Oskel", "File", "Edit", "View", "Window", "Help"}));
  // The sizes add up to 49, as do the counts below (18 + 3 + 16 + 12), so adding or removing an
  // entry means changing both.
  EXPECT_EQ(sizes, (std::vector<size_t>{12, 4, 7, 16, 4, 6}));
  EXPECT_EQ(kinds[Kind::Action], 18);
  EXPECT_EQ(links, 3);
  EXPECT_EQ(kinds[Kind::Standard], 16);
  EXPECT_EQ(kinds[Kind::Separator], 12);
}

TEST(AppMenuTable, CommandItemsCarryTheirIdsLabelsAndAccelerators) {
  std::vector<std::string> got;
  for (const auto& sub : app_menu_table())
    for (const auto& e : sub.entries)
      if (e.item.kind == Kind::Action) {
        // Entries are collected in table order, so the comparison below also fixes their order. It
        // expects 21 lines: the 18 commands and the 3 links.
        got.push_back(e.item.id + " " + e.item.label + " [" + e.item.accelerator + "]");
        if (!e.item.accelerator.empty()) EXPECT_TRUE(parse_accelerator(e.item.accelerator)) << e.item.id;
        EXPECT_TRUE(e.item.children.empty());
      }
  const std::vector<std::string> expect = {
      "cmd:check-for-updates Check for Updates\u2026 []",
      "cmd:settings Settings\u2026 [CmdOrCtrl+,]",
      "cmd:new-manuscript New Manuscript\u2026 [CmdOrCtrl+N]",
      "cmd:open-manuscript Open Manuscript\u2026 [CmdOrCtrl+O]",
      "cmd:import-references Import References\u2026 [CmdOrCtrl+I]",
      "cmd:command-palette Command Palette\u2026 [CmdOrCtrl+K]",
      "cmd:nav-plan Go to Plan [CmdOrCtrl+1]",
      "cmd:nav-references Go to Library [CmdOrCtrl+2]",
      "cmd:nav-venues Go to Venues [CmdOrCtrl+3]",
      "cmd:nav-reviews Go to Reviews [CmdOrCtrl+4]",
      "cmd:nav-workspace Go to Workspace [CmdOrCtrl+5]",
      "cmd:toggle-left-panel Toggle Left Panel [CmdOrCtrl+B]",
      "cmd:toggle-right-panel Toggle Right Panel [CmdOrCtrl+Alt+B]",
      "cmd:zoom-reset Actual Size [CmdOrCtrl+0]",
      "cmd:zoom-in Zoom In [CmdOrCtrl+=]",
      "cmd:zoom-out Zoom Out [CmdOrCtrl+-]",
      "cmd:shortcuts Keyboard Shortcuts [CmdOrCtrl+/]",
      "cmd:setup-checklist Setup Checklist []",
      "link:feedback-suggest Suggest a Feature\u2026 []",
      "link:feedback-report Report an Issue\u2026 []",
      "link:docs Oskel Documentation []",
  };
  EXPECT_EQ(got, expect);
}

TEST(AppMenuTable, AcceleratorsAreDistinct) {
  std::map<std::string, std::string> seen;
  for (const auto& sub : app_menu_table())
    for (const auto& e : sub.entries) {
      if (e.item.accelerator.empty()) continue;
      auto acc = parse_accelerator(e.item.accelerator);
      ASSERT_TRUE(acc);
      // The key is built from the parsed form, so two spellings of one shortcut still collide.
      // "CmdOrCtrl+B" gives "100b" and "CmdOrCtrl+Alt+B" gives "110b".
      std::string key = std::to_string(acc->ctrl) + std::to_string(acc->alt) + std::to_string(acc->shift) + acc->key;
      // emplace leaves an existing entry alone, so on a repeat seen[key] still names the item that
      // took the shortcut first.
      EXPECT_TRUE(seen.emplace(key, e.item.id).second) << e.item.id << " repeats " << seen[key];
    }
}

TEST(CommandMenuItem, KeepsOnlyAcceleratorsThatParse) {
  struct Case {
    std::optional<std::string_view> accel;
    const char* expect;
  };
  // A shortcut that does not parse costs the item only its accelerator; the id and label checked
  // below stay the same in all four cases.
  const Case cases[] = {{std::nullopt, ""}, {"CmdOrCtrl+K", "CmdOrCtrl+K"}, {"CmdOrCtrl+Nope", ""}, {"", ""}};
  for (const auto& c : cases) {
    auto item = command_menu_item("palette", "Palette", c.accel);
    EXPECT_EQ(item.kind, Kind::Action);
    EXPECT_EQ(item.id, "cmd:palette");
    EXPECT_EQ(item.label, "Palette");
    EXPECT_EQ(item.accelerator, c.expect);
  }
}

TEST(BuildAppMenu, LeavesOutMacOnlyRolesWithoutStraySeparators) {
  auto bar = build_app_menu();
  ASSERT_EQ(bar.size(), 6u);
  for (const auto& sub : bar) EXPECT_EQ(sub.kind, Kind::Submenu);
  // Six of the table's twelve entries remain here. Separators whose neighbours were left out go
  // too, so no two stand side by side and none opens or closes the menu.
  EXPECT_EQ(shape(bar[0].children),
            "std:about=About Oskel | cmd:check-for-updates=Check for Updates\u2026 | --- | cmd:settings=Settings\u2026 [CmdOrCtrl+,] | --- | "
            "std:quit=Quit Oskel");
  EXPECT_EQ(shape(bar[1].children),
            "cmd:new-manuscript=New Manuscript\u2026 [CmdOrCtrl+N] | cmd:open-manuscript=Open Manuscript\u2026 [CmdOrCtrl+O] | --- | "
            "cmd:import-references=Import References\u2026 [CmdOrCtrl+I]");
  EXPECT_EQ(shape(bar[2].children), "std:undo | std:redo | --- | std:cut | std:copy | std:paste | std:select-all");
  EXPECT_EQ(shape(bar[4].children), "std:minimize | std:maximize | --- | std:close-window");
  // The other submenus have no left-out entries and come through whole.
  auto table = app_menu_table();
  // View and Help are compared with the table itself, whose entries the tests above already check,
  // instead of with a written-out line.
  for (size_t i : {3u, 5u}) {
    std::vector<host::MenuItem> items;
    for (const auto& e : table[i].entries) items.push_back(e.item);
    EXPECT_EQ(shape(bar[i].children), shape(items)) << table[i].title;
  }
}

class MenuEventTest : public ::testing::Test {
 protected:
  // Declared before the application so that it is constructed first and destroyed last.
  testing::TestEnv env;
  testing::TestApp app;
};

TEST_F(MenuEventTest, RoutesCommandsLinksAndIgnoresTheRest) {
  struct Case {
    const char* id;
    const char* event;     // payload of menu:command, or null
    const char* open_url;  // opened page, or null
  };
  // Prefixes are case-sensitive and need their colon: "cmd:" sends an empty name, while "cmd" is
  // ignored. A link id must match as a whole, so the trailing space in "link:docs " makes it
  // unknown. Payloads are JSON text, hence the inner quotes.
  const Case cases[] = {
      {"cmd:settings", "\"settings\"", nullptr},
      {"cmd:zoom-in", "\"zoom-in\"", nullptr},
      {"cmd:check-for-updates", "\"check-for-updates\"", nullptr},
      {"cmd:", "\"\"", nullptr},
      {"cmd", nullptr, nullptr},
      {"CMD:settings", nullptr, nullptr},
      {"link:docs", nullptr, "https://oskel.app/docs"},
      {"link:feedback-report", nullptr, "https://oskel.app/feedback"},
      {"link:feedback-suggest", nullptr, "https://oskel.app/feedback"},
      {"link:docs ", nullptr, nullptr},
      {"link:other", nullptr, nullptr},
      {"copy", nullptr, nullptr},
      {"about", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    // The host keeps its records across the cases, so each case compares the growth since this
    // point and not the totals.
    size_t events = app.host().events().size();
    size_t calls = app.host().calls().size();
    handle_menu_event(app.app(), c.id);
    auto ev = app.host().events();
    auto cl = app.host().calls();
    if (c.event) {
      // Stops the test before back() could be called on an empty list.
      ASSERT_EQ(ev.size(), events + 1) << c.id;
      EXPECT_EQ(ev.back().name, "menu:command");
      EXPECT_EQ(ev.back().window, "");  // every window
      EXPECT_EQ(ev.back().payload, c.event);
    } else {
      EXPECT_EQ(ev.size(), events) << c.id;
    }
    if (c.open_url) {
      ASSERT_EQ(cl.size(), calls + 1) << c.id;
      EXPECT_EQ(cl.back(), std::string("open_url ") + c.open_url);
    } else {
      EXPECT_EQ(cl.size(), calls) << c.id;
    }
  }
}

TEST_F(MenuEventTest, AFailedOpenIsLoggedAndNothingElse) {
  auto dir = env.root() / "logs";
  logging::init(dir, "Oskel.log", false);
  // Makes the host refuse to open pages, so the handler takes its failure path. The error then has
  // to appear in the log with both the address and the host's reason, and no event may reach the
  // windows.
  app.host().set_open_url_error("no browser");
  handle_menu_event(app.app(), "link:feedback-report");
  EXPECT_TRUE(app.host().events().empty());
  std::ifstream in(dir / "Oskel.log");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("[ERROR][oskel_desktop_lib::menu] [menu] failed to open https://oskel.app/feedback: "
                            "no browser\n"),
            std::string::npos)
      << text.str();
}

TEST_F(MenuEventTest, SetupInstallsTheMenuAndItsListener) {
  // An empty optional from setup() means success.
  ASSERT_EQ(app.setup(), std::nullopt);
  // This comparison covers just the six titles, because shape() does not descend into submenus.
  // The loop below compares the entries of each one.
  EXPECT_EQ(shape(app.host().menu()), shape(build_app_menu()));
  ASSERT_EQ(app.host().menu().size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(shape(app.host().menu()[i].children), shape(build_app_menu()[i].children));
  // Goes through the listener that setup installed, not through a direct call to handle_menu_event
  // as in the tests above.
  app.host().activate_menu_item("cmd:toggle-right-panel");
  app.host().activate_menu_item("link:docs");
  app.host().drain();
  std::vector<std::string> menu_events;  // other parts of the start-up send their own events
  for (const auto& e : app.host().events())
    if (e.name == "menu:command") menu_events.push_back(e.payload);
  // Exactly one event shows that the link click did not send a command as well.
  EXPECT_EQ(menu_events, std::vector<std::string>{"\"toggle-right-panel\""});
  auto calls = app.host().calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "open_url https://oskel.app/docs"), calls.end());
}

}  // namespace
}  // namespace oskel::menu
