/*
 * Pins down the application's command table: the full set of names and, for each, whether its
 * handler runs inline or as a task. The two name sets are the expected contents, and one freshly
 * built table is held against them through lookups and a total count. No application is started
 * and no handler is called.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/dispatcher.hpp"
#include "app/command_table.hpp"

namespace oskel {
namespace {

// The page relies on every one of these names; the inline ones run on the
// main thread, everything else as a task (the reveals too: a file manager
// that takes its time must not freeze the window).
TEST(CommandTable, HoldsEveryCommandWithItsExecutionKind) {
  const std::set<std::string> inline_commands = {"project_default_base_dir", "project_rename", "project_create_file",
                                                 "project_create_folder", "project_ssh_hosts"};
  const std::set<std::string> task_commands = {
      "host_read_dropped_file",  "engine_state",           "engine_connection",
      "engine_restart",          "project_open",           "project_open_root",
      "project_create",          "project_choose_base_dir", "project_tree",
      "project_read",            "project_write",          "project_write_session_file",
      "project_search",          "project_seed_files",     "project_trash",
      "project_read_synctex",    "latex_compile",          "project_save_version",
      "project_list_versions",   "project_version_diff",   "project_version_file",
      "project_version_file_before", "project_restore_version", "library_pick_pdfs",
      "library_attach_pdf",      "library_store_pdf",      "library_read_pdf",
      "library_read_pdf_range",  "library_stat_pdf",
      "library_remove_pdfs",     "library_clear_store",    "library_save_text_file",
      "library_translate_pdf",   "project_reveal",         "project_reveal_path"};
  CommandTable table = build_command_table();
  auto names = table.names();
  // The lookups below find a missing or renamed command; this total finds an added one that
  // neither set lists. 5 inline and 35 task names make 40, so a new command needs its name in a
  // set and a higher number here.
  EXPECT_EQ(names.size(), 40u);
  for (const auto& name : inline_commands) {
    const Command* c = table.find(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_TRUE(c->sync && !c->async) << name << " must run inline";
  }
  for (const auto& name : task_commands) {
    const Command* c = table.find(name);
    ASSERT_NE(c, nullptr) << name;
    EXPECT_TRUE(c->async && !c->sync) << name << " must run as a task";
  }
  EXPECT_EQ(table.find("Project_read"), nullptr) << "names compare case-sensitively";
  // A prefix of a real name, here project_read without its last letter, must not match.
  EXPECT_EQ(table.find("project_rea"), nullptr);
}

}  // namespace
}  // namespace oskel
