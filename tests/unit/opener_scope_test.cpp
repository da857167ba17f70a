/*
 * Runs a table of addresses through opener_allows: http, https, mailto and tel pass, even with the
 * scheme in capitals, while other schemes, malformed text and a leading space are refused.
 */
#include <gtest/gtest.h>

#include "config/app_config.hpp"

namespace oskel {
namespace {

TEST(OpenerScope, OnlyMailTelephoneAndWebAddresses) {
  const std::pair<std::string_view, bool> cases[] = {
      {"https://example.org/paper", true},
      {"http://127.0.0.1:8080/", true},
      {"HTTPS://EXAMPLE.ORG", true},
      {"mailto:someone@example.org", true},
      {"tel:+4930123456", true},
      {"file:///etc/passwd", false},
      {"smb://server/share", false},
      {"javascript:alert(1)", false},
      {"oskel://localhost/index.html", false},
      {"ftp://example.org", false},
      {"https:/one-slash", false},
      {"http", false},
      {"", false},
      {" https://leading-space.org", false},
  };
  // A failed row does not end the loop, and the address printed tells which one broke.
  for (const auto& [url, allowed] : cases) EXPECT_EQ(opener_allows(url), allowed) << url;
}

}  // namespace
}  // namespace oskel
