// Heads that cannot be read get the bad-request answer without a cause, and the server ends
// the connection at once.
#include <string>
#include <vector>

#include "e2e_support.h"

namespace bare_e2e {
namespace {

class BadRequests : public LiveServerTest {};

struct Case {
  const char* name;
  std::string bytes;
  int served_before = 0;      // requests on the connection answered 404 first
  bool end_stream = false;    // the client ends its sending side after the bytes
};

constexpr std::string_view kPost = "POST / HTTP/1.1\r\nHost: a\r\n\r\n";

TEST_F(BadRequests, UnreadableHeadGetsBadRequestAndClose) {
  const std::vector<Case> cases = {
      {"request line with one blank", "GET /\r\n\r\n"},
      {"version without a minor number", "GET / HTTP/1\r\nHost: a\r\n\r\n"},
      {"version in lower case", "GET / http/1.1\r\nHost: a\r\n\r\n"},
      {"blank after the version", "GET / HTTP/1.1 \r\nHost: a\r\n\r\n"},
      {"target neither path nor absolute", "GET foo HTTP/1.1\r\nHost: a\r\n\r\n"},
      {"broken percent escape in the path", "GET /%zz HTTP/1.1\r\nHost: a\r\n\r\n"},
      {"percent escape cut short", "GET /%4 HTTP/1.1\r\nHost: a\r\n\r\n"},
      {"minor version above a million", "GET / HTTP/1.1000001\r\nHost: a\r\n\r\n"},
      {"target beginning with a colon", "GET :x HTTP/1.1\r\nHost: a\r\n\r\n"},
      {"brace in the host of an absolute target", "GET http://a{b}/ HTTP/1.1\r\nHost: a\r\n\r\n"},
      {"bracketed host never closed", "GET http://[::1/ HTTP/1.1\r\nHost: a\r\n\r\n"},
      {"field line without a colon", "GET / HTTP/1.1\r\nHost: a\r\nNoColon\r\n\r\n"},
      // Nothing is skipped before the first request of a connection.
      {"empty first line", "\r\n" + std::string(kGet)},
      {"head cut short by the end of the stream", "GET / HTTP/1.1\r\nHost: a\r\n", 0, true},
      {"request line alone, then the end of the stream", "GET / HTTP/1.1", 0, true},
      // Stray line ends are forgiven only after exactly "POST", and only four of them.
      {"line end after GET", std::string(kGet) + "\r\n" + std::string(kGet), 1},
      {"line end after lower-case post",
       "post / HTTP/1.1\r\nHost: a\r\n\r\n\r\n" + std::string(kGet), 1},
      {"six line-end bytes after POST", std::string(kPost) + "\r\n\r\n\r\n" + std::string(kGet),
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client;
    ASSERT_TRUE(client.connected());
    const std::time_t sent = std::time(nullptr);
    ASSERT_TRUE(client.send(c.bytes));
    if (c.end_stream) client.shutdown_send();
    for (int i = 0; i < c.served_before; ++i) {
      EXPECT_TRUE(answer_is(client.read_answer(), not_found(), sent));
    }
    EXPECT_TRUE(answer_is(client.read_answer(), kBadRequest, sent));
    EXPECT_TRUE(client.closed_by_server());
  }
}

}  // namespace
}  // namespace bare_e2e
