/*
 * Tests the parts a request line is checked with: splitting it into method, target and version,
 * reading the version numbers, and turning a target into its decoded path according to the method.
 * Each test runs a table of cases under SCOPED_TRACE.
 */
#include "launcher/http/request_line.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace bare::http {
namespace {

TEST(RequestLine, CutAtTheFirstBlankAndTheNextOne) {
  struct Case {
    std::string_view line;
    bool ok;
    std::string_view method, target, version;
  };
  // Only blanks cut the line; tabs stay inside the parts. Everything after the second blank,
  // further blanks included, is the version, so "a b c d" gives version "c d". Fewer than two
  // blanks fail.
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1", true, "GET", "/", "HTTP/1.1"},
      {" / HTTP/1.1", true, "", "/", "HTTP/1.1"},
      {"GET  HTTP/1.1", true, "GET", "", "HTTP/1.1"},
      {"GET / HTTP/1.1 ", true, "GET", "/", "HTTP/1.1 "},
      {"a b c d", true, "a", "b", "c d"},
      {"G\tT /\t HTTP/1.1", true, "G\tT", "/\t", "HTTP/1.1"},
      {"GET /", false, {}, {}, {}},
      {"GET", false, {}, {}, {}},
      {"", false, {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.line));
    RequestLine parts;
    ASSERT_EQ(split_request_line(c.line, parts), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(parts.method, c.method);
    EXPECT_EQ(parts.target, c.target);
    EXPECT_EQ(parts.version, c.version);
  }
}

TEST(RequestLine, VersionIsHttpSlashMajorDotMinor) {
  struct Case {
    std::string_view text;
    bool ok;
    int major, minor;
  };
  // The cases expect "HTTP/" in exactly that case, then two dot-separated numbers with nothing
  // after them. Each number may have one sign and any leading zeros and may be at most 1,000,000:
  // 1000000 passes and 1000001 fails. A negative zero passes, while -1 fails.
  const std::vector<Case> cases = {
      {"HTTP/1.1", true, 1, 1},
      {"HTTP/1.0", true, 1, 0},
      {"HTTP/1.2", true, 1, 2},
      {"HTTP/1.10", true, 1, 10},
      {"HTTP/01.01", true, 1, 1},
      {"HTTP/000000000000000000000001.1", true, 1, 1},
      {"HTTP/+1.+1", true, 1, 1},
      {"HTTP/1.-0", true, 1, 0},
      {"HTTP/-0.9", true, 0, 9},
      {"HTTP/0.9", true, 0, 9},
      {"HTTP/2.0", true, 2, 0},
      {"HTTP/3.0", true, 3, 0},
      {"HTTP/1.1000000", true, 1, 1'000'000},
      {"HTTP/1000000.0", true, 1'000'000, 0},
      {"HTTP/1.1000001", false, 0, 0},
      {"HTTP/1000001.1", false, 0, 0},
      {"HTTP/1.99999999999999999999", false, 0, 0},
      {"HTTP/1.-1", false, 0, 0},
      {"HTTP/-1.1", false, 0, 0},
      {"HTTP/1.+", false, 0, 0},
      {"HTTP/+-1.1", false, 0, 0},
      {"HTTP/1", false, 0, 0},
      {"HTTP/1.", false, 0, 0},
      {"HTTP/.1", false, 0, 0},
      {"HTTP/1.1.1", false, 0, 0},
      {"HTTP/1.1 ", false, 0, 0},
      {"HTTP/ 1.1", false, 0, 0},
      {"HTTP/1.0x", false, 0, 0},
      {"HTTP/1.1\r", false, 0, 0},
      {"http/1.1", false, 0, 0},
      {"Http/1.1", false, 0, 0},
      {"HTTPS/1.1", false, 0, 0},
      {"HTTP1.1", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    // Seeded with -7, so a success that leaves either number unwritten shows up; the numbers are
    // compared only on success.
    int major = -7;
    int minor = -7;
    ASSERT_EQ(parse_version(c.text, major, minor), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
  }
}

struct TargetCase {
  std::string_view method;
  std::string_view target;
  bool ok;
  // Decoded, without the query.
  std::string_view path;  // decoded, without the query
};

void check_targets(const std::vector<TargetCase>& cases) {
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " [" + std::string(c.target) + "]");
    // Seeded with text a success must replace. For example, "a:b" must give an empty path rather
    // than "left over".
    Text path = "left over";
    ASSERT_EQ(parse_target(c.method, c.target, path), c.ok);
    if (c.ok) {
      EXPECT_EQ(path, c.path);
    }
  }
}

TEST(RequestTarget, OriginFormAsteriskAndScheme) {
  using namespace std::string_view_literals;
  // In origin form the path is decoded up to the first '?', and the query is not checked, so "%zz"
  // after '?' passes. '#' stays in the path, and a bad or short escape in the path fails. A lone
  // "*" passes. Otherwise a scheme is expected: a letter, then letters, digits, '+', '-' or '.',
  // then ':'. For an absolute "http" target, the path after the authority is decoded, and it is
  // empty when there is none.
  check_targets({
      {"GET", "/", true, "/"},
      {"GET", "/a/b?x=1&y", true, "/a/b"},
      {"GET", "/a%2Fb", true, "/a/b"},
      {"GET", "/%00", true, "/\0"sv},
      {"GET", "/%e2%87%9B", true, "/\xE2\x87\x9B"},
      {"GET", "/a%20b?q=%zz", true, "/a b"},
      {"GET", "/?", true, "/"},
      {"GET", "/#frag", true, "/#frag"},
      {"GET", "/a\x01\x7f" "b", true, "/a\x01\x7f" "b"},
      {"GET", "//h/p", true, "//h/p"},
      {"GET", "/%zz", false, {}},
      {"GET", "/%4", false, {}},
      {"GET", "/%", false, {}},
      {"GET", "/a%4g", false, {}},
      {"GET", "*", true, "*"},
      {"OPTIONS", "*", true, "*"},
      {"GET", "**", false, {}},
      {"GET", "", false, {}},
      {"GET", "foo", false, {}},
      {"GET", ":x", false, {}},
      {"GET", "1a:b", false, {}},
      {"GET", "+a:b", false, {}},
      {"GET", "a b:c", false, {}},
      {"GET", "a/b:c", false, {}},
      {"GET", "a:b", true, ""},
      {"GET", "a:", true, ""},
      {"GET", "a:%zz", true, ""},
      {"GET", "host:443", true, ""},
      {"GET", "x+y-z.w:b", true, ""},
      {"GET", "http:/%zz", false, {}},
      {"GET", "http://h", true, ""},
      {"GET", "http://h?x=/y", true, ""},
      {"GET", "HTTP://h/", true, "/"},
      {"GET", "http://h/p%41?q=%zz", true, "/pA"},
      {"GET", "http://h/%zz", false, {}},
      {"GET", "http://", true, ""},
  });
}

TEST(RequestTarget, AuthorityOfAnAbsoluteTarget) {
  // In a host, a control byte or any of { } | ^ ` fails, and escapes must have two hex digits. By
  // the cases, "%25" and escapes from "%80" up pass, while "%41" and "%7F" fail. Before the last
  // '@', "%41" and braces pass. A bracketed host must close and be followed by ':' with digits or
  // nothing, or by the path.
  check_targets({
      {"GET", "http://a:x/", true, "/"},
      {"GET", "http://a{b}/", false, {}},
      {"GET", "http://a|b/", false, {}},
      {"GET", "http://a^b/", false, {}},
      {"GET", "http://a`b/", false, {}},
      {"GET", "http://a\x01/", false, {}},
      {"GET", "http://!\"$&'()*+,-.:;<=>[]_~az09AZ/", true, "/"},
      {"GET", "http://caf\xC3\xA9/", true, "/"},
      {"GET", "http://caf%C3%A9/", true, "/"},
      {"GET", "http://a%25b/", true, "/"},
      {"GET", "http://a%41/", false, {}},
      {"GET", "http://a%7F/", false, {}},
      {"GET", "http://a%80/", true, "/"},
      {"GET", "http://a%zz/", false, {}},
      {"GET", "http://a%8/", false, {}},
      {"GET", "http://u:p@h/", true, "/"},
      {"GET", "http://u%41@h/", true, "/"},
      {"GET", "http://u%zz@h/", false, {}},
      {"GET", "http://u{}@h/", true, "/"},
      {"GET", "http://a@b@h/", true, "/"},
      {"GET", "http://u@h{/", false, {}},
      {"GET", "http://[::1]/", true, "/"},
      {"GET", "http://[::1]:8080/", true, "/"},
      {"GET", "http://[::1]:/", true, "/"},
      {"GET", "http://u@[::1]:80/", true, "/"},
      {"GET", "http://[::1/", false, {}},
      {"GET", "http://[::1]x/", false, {}},
      {"GET", "http://[::1]:8x/", false, {}},
      {"GET", "http://[::1]%41/", false, {}},
      {"GET", "http://[::1]]/", true, "/"},
  });
}

TEST(RequestTarget, ZoneOfABracketedHost) {
  // After "%25" inside brackets, the cases accept escapes such as "%65", "%20" and "%25" in the
  // zone but refuse "%00", "%7B" and "%C3%A9", as well as a bare '{'.
  check_targets({
      {"GET", "http://[fe80::1%25en0]/", true, "/"},
      {"GET", "http://[fe80::1%25en0]:80/", true, "/"},
      {"GET", "http://[fe80::1%25%65n0]/", true, "/"},
      {"GET", "http://[fe80::1%25a%20b]/", true, "/"},
      {"GET", "http://[fe80::1%25a%25b]/", true, "/"},
      {"GET", "http://[fe80::1%25a%00]/", false, {}},
      {"GET", "http://[fe80::1%25a%7B]/", false, {}},
      {"GET", "http://[fe80::1%25a%C3%A9]/", false, {}},
      {"GET", "http://[fe80::1%25a%zz]/", false, {}},
      {"GET", "http://[fe80::1%25a{]/", false, {}},
      // Outside the zone an ASCII byte may not be escaped.
      {"GET", "http://[fe80::1%41%25en0]/", false, {}},
      {"GET", "http://[fe80::1%41]/", false, {}},
      {"GET", "http://[fe80::1%C3]/", true, "/"},
  });
}

TEST(RequestTarget, ConnectTakesAnAuthority) {
  // With CONNECT, any authority, even an empty one, "*" or one followed by "?x", gives an empty
  // path. A target beginning with '/' is still decoded as a path. Invalid bytes in the authority
  // fail, and lower-case "connect" gets no such treatment.
  check_targets({
      {"CONNECT", "host:443", true, ""},
      {"CONNECT", "", true, ""},
      {"CONNECT", "[::1]:443", true, ""},
      {"CONNECT", "*", true, ""},
      {"CONNECT", "host:443?x", true, ""},
      {"CONNECT", "h{st:443", false, {}},
      {"CONNECT", "[::1:443", false, {}},
      {"CONNECT", "/p%41", true, "/pA"},
      {"CONNECT", "/%zz", false, {}},
      {"CONNECT", "a:b{", false, {}},
      // Only the method exactly "CONNECT" takes an authority.
      {"GET", "a:b{", true, ""},
      {"connect", "", false, {}},
      {"connect", "[::1]:443", false, {}},
  });
}

}  // namespace
}  // namespace bare::http
