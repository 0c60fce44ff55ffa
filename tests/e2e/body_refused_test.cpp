// Request bodies are not read yet, so a request that announces one is refused with the
// bad-request answer and its connection ended. Once bodies are framed and drained, these same
// requests get the not-found answer and this suite is to be rewritten around that.
#include <string>
#include <vector>

#include "e2e_support.h"

namespace bare_e2e {
namespace {

class BodyRefusedForNow : public LiveServerTest {};

TEST_F(BodyRefusedForNow, AnnouncedBodyGetsBadRequestAndClose) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const std::vector<Case> cases = {
      {"length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 5\r\n\r\nhello"},
      {"length on HTTP/1.0", "PUT / HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc"},
      {"chunked", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
      {"other coding", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client;
    ASSERT_TRUE(client.connected());
    ASSERT_TRUE(client.send(c.bytes));
    EXPECT_TRUE(answer_is(client.read_answer(), kBadRequest, std::time(nullptr)));
    EXPECT_TRUE(client.closed_by_server());
  }
}

}  // namespace
}  // namespace bare_e2e
