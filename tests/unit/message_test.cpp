/*
 * Checks the canonical form of field names, through both the copying `canonical` and the in-place
 * `canonicalize`, and the choice of address family for listening.
 */
#include "launcher/http/message.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/http/server.h"

namespace bare::http {
namespace {

TEST(FieldName, CanonicalOnlyWhenEveryByteIsATokenCharacter) {
  // When every byte is a token character, the first byte and each byte after a '-' are upper-cased
  // and all others lower-cased. For example, "x_y.z" gives "X_y.z", since only '-' starts a new
  // word.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"content-type", "Content-Type"},
      {"CONTENT-TYPE", "Content-Type"},
      {"hOST", "Host"},
      {"x-forwarded-for", "X-Forwarded-For"},
      {"www-authenticate", "Www-Authenticate"},
      {"-a", "-A"},
      {"a--b", "A--B"},
      {"a-", "A-"},
      {"1st-name", "1st-Name"},
      {"x_y.z", "X_y.z"},
      {"!#$%&'*+-.^_`|~x", "!#$%&'*+-.^_`|~x"},
      {"a-!b", "A-!b"},
      {"", ""},
      // Anything else stays exactly as it came.
      {"foo bar", "foo bar"},
      {"foo:bar", "foo:bar"},
      {"x-a\t", "x-a\t"},
      {"caf\xC3\xA9-x", "caf\xC3\xA9-x"},
      {"x\x7fy", "x\x7fy"},
      {"x{y}", "x{y}"},
      {"x\"y", "x\"y"},
      {"x/y", "x/y"},
  };
  for (const auto& [name, canonical_name] : cases) {
    SCOPED_TRACE(std::string(name));
    EXPECT_EQ(canonical(name), canonical_name);
    std::string in_place(name);
    // The in-place form on the same bytes must give exactly the copying result.
    canonicalize(in_place.data(), in_place.size());
    EXPECT_EQ(in_place, canonical_name);
  }
}

TEST(ListenFamily, DualStackWhenMappedAddressesWorkOrThereIsNoIpv4) {
  struct Case {
    bool ipv4_possible;
    bool ipv4_mapped_possible;
    ListenFamily family;
  };
  // IPv4 alone is chosen only when IPv4 is possible and mapped addresses are not. Every other
  // combination listens dual-stack on IPv6.
  const std::vector<Case> cases = {
      {true, true, ListenFamily::kDualStackIpv6},
      {true, false, ListenFamily::kIpv4},
      {false, true, ListenFamily::kDualStackIpv6},
      {false, false, ListenFamily::kDualStackIpv6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ipv4_possible) + " " + std::to_string(c.ipv4_mapped_possible));
    EXPECT_EQ(choose_listen_family(c.ipv4_possible, c.ipv4_mapped_possible), c.family);
  }
}

}  // namespace
}  // namespace bare::http
