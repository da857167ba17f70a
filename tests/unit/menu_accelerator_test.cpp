/*
 * Feeds tables of shortcut texts to parse_accelerator, which splits them at plus signs into
 * modifier flags and a single key name, and gives an empty result for text it refuses.
 */
#include "host/accelerator.hpp"

#include <gtest/gtest.h>

namespace oskel::menu {
namespace {

TEST(MenuAccelerator, ParsesModifiersAndKeys) {
  struct Case {
    const char* text;
    Accelerator expect;
  };
  // The flags stand for ctrl, alt, shift and super, in that order. Letters come out in lower case
  // and punctuation as a word, so "B" gives "b" and "," gives "comma". In "Ctrl++" the second plus
  // is the key itself, and a repeated modifier changes nothing.
  const Case cases[] = {
      {"CmdOrCtrl+,", {true, false, false, false, "comma"}},
      {"CmdOrCtrl+Alt+B", {true, true, false, false, "b"}},
      {"CmdOrCtrl+=", {true, false, false, false, "equal"}},
      {"CmdOrCtrl+-", {true, false, false, false, "minus"}},
      {"CmdOrCtrl+/", {true, false, false, false, "slash"}},
      {"CmdOrCtrl+0", {true, false, false, false, "0"}},
      {"CommandOrControl+Shift+n", {true, false, true, false, "n"}},
      {"cmdorctrl+k", {true, false, false, false, "k"}},
      {"Ctrl++", {true, false, false, false, "plus"}},
      {"Ctrl+Plus", {true, false, false, false, "plus"}},
      {"Option+Super+F11", {false, true, false, true, "F11"}},
      {"F24", {false, false, false, false, "F24"}},
      {"Ctrl+Enter", {true, false, false, false, "Return"}},
      {"Shift+PageDown", {false, false, true, false, "Page_Down"}},
      {"Ctrl+Ctrl+[", {true, false, false, false, "bracketleft"}},
  };
  for (const auto& c : cases) {
    auto got = parse_accelerator(c.text);
    ASSERT_TRUE(got) << c.text;
    EXPECT_EQ(*got, c.expect) << c.text << " gave key " << got->key;
  }
}

TEST(MenuAccelerator, RefusesMalformedText) {
  // Exactly one key is required and it must come last, so "CmdOrCtrl" and "A+Ctrl" both fail.
  // Function keys run from F1 to F24, and spaces are not trimmed.
  for (const char* text : {"", "+", "CmdOrCtrl", "CmdOrCtrl+", "Ctrl+A+B", "A+Ctrl", "Hyper+K", "Ctrl++K",
                           "Ctrl+F0", "Ctrl+F25", "Ctrl+F1x", "Ctrl+é", "Ctrl+Tabs", "Ctrl + K", "Ctrl+Alt"}) {
    EXPECT_FALSE(parse_accelerator(text)) << "'" << text << "'";
  }
}

}  // namespace
}  // namespace oskel::menu
