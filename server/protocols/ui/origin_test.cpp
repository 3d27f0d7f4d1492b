#include "server/protocols/ui/origin.h"

#include <optional>
#include <string_view>

#include <gtest/gtest.h>

namespace korvane::protocols::ui {
namespace {

struct OriginCase {
  std::optional<std::string_view> origin;
  std::optional<std::string_view> host;
  bool allowed;
};

TEST(OriginAllowed, FollowsTheRulesInOrder) {
  const OriginCase cases[] = {
      // No Origin: programs other than browsers.
      {std::nullopt, std::nullopt, true},
      {std::nullopt, "evil.example", true},
      // The desktop window's page: exact scheme, nothing after it examined.
      {"korvane://localhost", std::nullopt, true},
      {"korvane://evil.example/x", std::nullopt, true},
      {"KORVANE://evil.example", std::nullopt, false},
      {"korvanex://evil.example", std::nullopt, false},
      {"korvane:evil.example", std::nullopt, false},
      // What browsers send for pages without an origin of their own.
      {"null", std::nullopt, false},
      // localhost and *.localhost, any scheme, port and letter case.
      {"http://localhost", std::nullopt, true},
      {"http://LocalHost:5173", std::nullopt, true},
      {"https://app.localhost/path", std::nullopt, true},
      {"ws://a.b.LOCALHOST:1", std::nullopt, true},
      {"http://.localhost", std::nullopt, true},
      {"http://localhost.", std::nullopt, false},
      {"http://mylocalhost", std::nullopt, false},
      {"http://user@localhost", std::nullopt, false},
      {"localhost", std::nullopt, true},
      // Loopback literals.
      {"http://127.0.0.1:9001", std::nullopt, true},
      {"file://127.1.2.3", std::nullopt, true},
      {"http://[::1]:9001", std::nullopt, true},
      {"127.0.0.1", std::nullopt, true},
      {"http://[::1", std::nullopt, true},  // no closing bracket: judged on everything after "["
      {"http://[", std::nullopt, false},    // empty host name
      {"http://", std::nullopt, false},
      // Not literals at all.
      {"http://127.1", std::nullopt, false},
      {"http://0177.0.0.1", std::nullopt, false},
      {"http://127.0.0.01", std::nullopt, false},
      {"http://127.0.0.256", std::nullopt, false},
      {"http://[fe80::1%eth0]", "[fe80::1%eth0]", false},
      // Other addresses: only a page of this very server (Origin after "://" equals Host).
      {"http://192.168.1.20:9001", "192.168.1.20:9001", true},
      {"http://[FE80::1]:9001", "[fe80::1]:9001", true},
      {"http://[::ffff:127.0.0.1]:9001", "[::ffff:127.0.0.1]:9001", true},
      {"http://[::ffff:127.0.0.1]:9001", "127.0.0.1:9001", false},
      {"http://192.168.1.20:9001", "192.168.1.20", false},
      {"http://192.168.1.20:9001", std::nullopt, false},
      {"http://192.168.1.20:9001", "192.168.1.20:9002", false},
      {"http://192.168.1.20:9001/x", "192.168.1.20:9001", false},
      {"192.168.1.20", "192.168.1.20", false},
      // Every other name.
      {"http://evil.example", "evil.example", false},
      {"https://example.org:443", "127.0.0.1:9001", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(origin_allowed(c.origin, c.host), c.allowed)
        << "origin " << c.origin.value_or("(none)") << ", host " << c.host.value_or("(none)");
  }
}

TEST(ReadableHeaderValue, OnlyTabAndVisibleAscii) {
  EXPECT_EQ(readable_header_value("http://a\tb ~"), "http://a\tb ~");
  EXPECT_EQ(readable_header_value(""), "");
  EXPECT_EQ(readable_header_value("http://caf\xC3\xA9.example"), std::nullopt);
  EXPECT_EQ(readable_header_value("http://a\x01"), std::nullopt);
  EXPECT_EQ(readable_header_value("http://a\x7F"), std::nullopt);
  EXPECT_EQ(readable_header_value(std::string_view("a\0b", 3)), std::nullopt);
}

}  // namespace
}  // namespace korvane::protocols::ui
