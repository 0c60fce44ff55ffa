// The not-found answer, byte for byte, to every request that is read whole.
#include <string>
#include <vector>

#include "e2e_support.h"

namespace bare_e2e {
namespace {

class Answers : public LiveServerTest {};

struct Case {
  const char* name;
  std::string request;
  std::string expected;
  bool head = false;  // the request's method is exactly "HEAD": the answer has no body
};

// One request on a fresh connection. An HTTP/1.1 connection must then serve one more request,
// which also shows that nothing stray (a body after a "HEAD" answer, say) followed the answer.
void check(const Case& c) {
  SCOPED_TRACE(c.name);
  Client client;
  ASSERT_TRUE(client.connected());
  const std::time_t sent = std::time(nullptr);
  ASSERT_TRUE(client.send(c.request));
  EXPECT_TRUE(answer_is(client.read_answer(c.head), c.expected, sent));
  if (c.expected.starts_with("HTTP/1.1")) {
    EXPECT_TRUE(serves_another(client));
  } else {
    EXPECT_TRUE(client.nothing_more_within(300ms));
  }
}

std::string get(std::string_view target, std::string_view fields = "Host: a\r\n") {
  return "GET " + std::string(target) + " HTTP/1.1\r\n" + std::string(fields) + "\r\n";
}

TEST_F(Answers, NotFoundForEveryMethodTargetAndVersion) {
  const std::string body11 = not_found();
  const std::string head11 = not_found_head();
  const std::vector<Case> cases = {
      {"GET", get("/"), body11},
      {"HEAD has no body and dates before its type", "HEAD / HTTP/1.1\r\nHost: a\r\n\r\n",
       head11, true},
      // Only the method spelled exactly "HEAD" goes without a body.
      {"head in lower case", "head / HTTP/1.1\r\nHost: a\r\n\r\n", body11},
      {"Head in mixed case", "Head / HTTP/1.1\r\nHost: a\r\n\r\n", body11},
      {"POST without a body", "POST / HTTP/1.1\r\nHost: a\r\n\r\n", body11},
      {"PUT", "PUT /x HTTP/1.1\r\nHost: a\r\n\r\n", body11},
      {"DELETE", "DELETE /x HTTP/1.1\r\nHost: a\r\n\r\n", body11},
      {"OPTIONS on a path", "OPTIONS / HTTP/1.1\r\nHost: a\r\n\r\n", body11},
      {"TRACE", "TRACE / HTTP/1.1\r\nHost: a\r\n\r\n", body11},
      {"PATCH", "PATCH / HTTP/1.1\r\nHost: a\r\n\r\n", body11},
      {"unknown method", "FOO / HTTP/1.1\r\nHost: a\r\n\r\n", body11},
      {"empty method", " / HTTP/1.1\r\nHost: a\r\n\r\n", body11},
      {"file path", get("/index.html"), body11},
      {"query", get("/a/b?x=1&y=2"), body11},
      {"asterisk with GET", get("*"), body11},
      {"asterisk with options in lower case", "options * HTTP/1.1\r\nHost: a\r\n\r\n", body11},
      {"absolute target without a path", get("http://example.com"), body11},
      {"absolute target with path and query", get("http://example.com/x?y=1"), body11},
      {"path longer than the read buffer", get("/" + std::string(8000, 'p')), body11},
      {"HTTP/1.0 without Host", "GET / HTTP/1.0\r\n\r\n", not_found("HTTP/1.0")},
      {"HEAD on HTTP/1.0", "HEAD / HTTP/1.0\r\n\r\n", not_found_head("HTTP/1.0"), true},
      // Any later minor version is answered as HTTP/1.1.
      {"HTTP/1.2", "GET / HTTP/1.2\r\nHost: a\r\n\r\n", body11},
      {"HTTP/1.5", "GET / HTTP/1.5\r\nHost: a\r\n\r\n", body11},
      {"HTTP/1.10", "GET / HTTP/1.10\r\nHost: a\r\n\r\n", body11},
      {"HEAD on HTTP/1.5", "HEAD / HTTP/1.5\r\nHost: a\r\n\r\n", head11, true},
      {"leading zeros in the version", "GET / HTTP/01.01\r\nHost: a\r\n\r\n", body11},
      {"signs in the version", "GET / HTTP/+1.+1\r\nHost: a\r\n\r\n", body11},
      {"minus zero is HTTP/1.0", "GET / HTTP/1.-0\r\n\r\n", not_found("HTTP/1.0")},
      {"empty Host", "GET / HTTP/1.1\r\nHost:\r\n\r\n", body11},
      {"encoded slash in the path", get("/a%2Fb"), body11},
      {"encoded NUL in the path", get("/%00"), body11},
      {"scheme and opaque rest", get("a:b"), body11},
      {"port of letters in an absolute target", get("http://a:x/"), body11},
      {"CONNECT with an authority", "CONNECT host:443 HTTP/1.1\r\nHost: host:443\r\n\r\n", body11},
      {"CONNECT with an empty target", "CONNECT  HTTP/1.1\r\nHost: a\r\n\r\n", body11},
      // HTTP/2 is never spoken: a request line of the preface's that carries fields is an
      // ordinary request.
      {"PRI * HTTP/2.0 with fields", "PRI * HTTP/2.0\r\nHost: a\r\n\r\n", body11},
  };
  for (const Case& c : cases) check(c);
}

TEST_F(Answers, HeadsInEveryAcceptedShapeAreReadAlike) {
  const std::string body11 = not_found();
  std::string many_fields;
  for (int i = 0; i < 200; ++i) many_fields += "X-Field-" + std::to_string(i) + ": v\r\n";
  const std::vector<Case> cases = {
      {"field name in odd case", "GET / HTTP/1.1\r\nhOST: x\r\n\r\n", body11},
      {"continuation lines", get("/", "Host: a\r\nX-A: 1\r\n 2\r\n\t3\r\n"), body11},
      {"bare LF line ends", "GET / HTTP/1.1\nHost: a\n\n", body11},
      {"LF and CR LF mixed", "GET / HTTP/1.1\r\nHost: a\nX-A: 1\r\n\n", body11},
      {"blanks and tabs around values", get("/", "Host: \t a \t\r\nX-A:1\r\n"), body11},
      {"repeated field", get("/", "Host: a\r\nX-A: 1\r\nX-A: 2\r\n"), body11},
      {"line with an empty name", get("/", "Host: a\r\n: nameless\r\n"), body11},
      {"zero length announced", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n",
       body11},
      {"field longer than the read buffer", get("/", "Host: a\r\nX-Big: " +
                                                         std::string(6000, 'v') + "\r\n"),
       body11},
      {"two hundred fields", get("/", "Host: a\r\n" + many_fields), body11},
  };
  for (const Case& c : cases) check(c);
}

// A head that trickles in must be answered once, when its last byte has come.
TEST_F(Answers, HeadArrivingByteByByte) {
  Client client;
  ASSERT_TRUE(client.connected());
  const std::time_t sent = std::time(nullptr);
  ASSERT_TRUE(client.send_bytewise(kGet));
  EXPECT_TRUE(answer_is(client.read_answer(), not_found(), sent));
  ASSERT_TRUE(client.send_bytewise("HEAD / HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_TRUE(answer_is(client.read_answer(true), not_found_head(), sent));
  EXPECT_TRUE(serves_another(client));
}

}  // namespace
}  // namespace bare_e2e
