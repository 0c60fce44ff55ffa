// The answers the server gives by itself, byte for byte, and how each ends its connection: the
// bad-request answer with its causes, the oversized head, failed expectations, the server-wide
// options answer, and the HTTP/2 connection preface.
#include <string>
#include <vector>

#include "body_support.h"

namespace bare_e2e {
namespace {

// Adds nothing to LiveServerTest; it only gathers these tests under one name.
class SpecialAnswers : public LiveServerTest {};

using Ending = Peer::Ending;

// The cause follows kBadRequest after a colon and a blank, so the cause "too many Host headers"
// yields kBadRequest + ": too many Host headers".
std::string bad_request(std::string_view cause) { return std::string(kBadRequest) + ": " + std::string(cause); }

// The field order is fixed as Connection, Date, Content-Length, then Content-Type, since answers
// are compared byte for byte. With head set, the Content-Length line is left out, which is the
// form the HEAD case expects.
std::string expectation_failed(std::string_view version = "HTTP/1.1", bool head = false) {
  return std::string(version) + " 417 Expectation Failed\r\nConnection: close\r\nDate: " + std::string(kDateMark) +
         "\r\n" + (head ? "" : "Content-Length: 0\r\n") + "Content-Type: text/plain; charset=utf-8\r\n\r\n";
}

// first_field goes right after the status line. The closed case passes "Connection: close\r\n"
// there, and the default empty string gives the answer that keeps the connection open.
std::string options_answer(std::string_view version = "HTTP/1.1", std::string_view first_field = "") {
  return std::string(version) + " 200 OK\r\n" + std::string(first_field) + "Content-Length: 0\r\nDate: " +
         std::string(kDateMark) + "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
}

// Always HTTP/1.1, even if the request was not, and read with read_answer(true) wherever it is
// expected.
constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// Some cases carry two faults to pin down which cause is named first. The version wins over two
// Host fields, a missing Host wins over a bad name, and a malformed Host wins over a bad name.
// Only a request with one well-formed Host reaches the checks on names and values.
TEST_F(SpecialAnswers, BadRequestNamesItsCauseAndClosesAtOnce) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string_view cause;
  };
  const std::vector<Case> cases = {
      {"HTTP/0.9", "GET / HTTP/0.9\r\n\r\n", "unsupported protocol version"},
      {"HTTP/2.0 with GET", "GET / HTTP/2.0\r\nHost: a\r\n\r\n", "unsupported protocol version"},
      {"HTTP/3.0, and two Host fields", "GET / HTTP/3.0\r\nHost: a\r\nHost: b\r\n\r\n",
       "unsupported protocol version"},
      {"no Host", "GET / HTTP/1.1\r\n\r\n", "missing required Host header"},
      {"no Host, absolute target", "GET http://a/ HTTP/1.1\r\n\r\n", "missing required Host header"},
      {"no Host, OPTIONS *", "OPTIONS * HTTP/1.1\r\n\r\n", "missing required Host header"},
      // A field makes it an ordinary request of version 2.0, even one that the framing takes out.
      {"the preface's line with a coding", "PRI * HTTP/2.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "missing required Host header"},
      {"no Host, and a bad name", "GET / HTTP/1.1\r\nX Y: 1\r\n\r\n", "missing required Host header"},
      // A blank before the colon keeps the name from being "Host".
      {"blank before the colon of Host", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", "missing required Host header"},
      {"two Host fields", "GET / HTTP/1.1\r\nHost: a\r\nhost: a\r\n\r\n", "too many Host headers"},
      {"two Host fields on HTTP/1.0", "GET / HTTP/1.0\r\nHost: a\r\nHost: b\r\n\r\n", "too many Host headers"},
      {"blank inside Host", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", "malformed Host header"},
      {"byte above 127 in Host, and a bad name", "GET / HTTP/1.1\r\nHost: \xc3\xa9\r\nX Y: 1\r\n\r\n",
       "malformed Host header"},
      {"blank inside a name", "GET / HTTP/1.1\r\nHost: a\r\nX Y: 1\r\n\r\n", "invalid header name"},
      // A front end may read this line as the coding and frame the body otherwise than we would.
      {"blank before the colon of the coding",
       "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding : chunked\r\nContent-Length: 3\r\n\r\n0\r\n",
       "invalid header name"},
      {"DEL in a value", "GET / HTTP/1.1\r\nHost: a\r\nX: \x7f\r\n\r\n", "invalid header value"},
      {"CR inside a value", "GET / HTTP/1.1\r\nHost: a\r\nX: a\rb\r\n\r\n", "invalid header value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh connection, because every one of them ends it.
    Peer peer;
    ASSERT_TRUE(peer.connected());
    // Taken before the send and handed to answer_is together with the expected bytes.
    const std::time_t sent = std::time(nullptr);
    ASSERT_TRUE(peer.send(c.bytes));
    EXPECT_TRUE(answer_is(peer.read_answer(), bad_request(c.cause), sent));
    // EXPECT_STREQ compares the names as C strings, so a mismatch prints both endings by name.
    EXPECT_STREQ(ending_name(peer.ending()), ending_name(Ending::kAtOnce));
  }
}

// A field value that fills a head to exactly `size` bytes.
std::string head_of_size(std::size_t size) {
  // Counting the CRLFs, this start is 28 bytes long and the end is 4.
  const std::string start = "GET / HTTP/1.1\r\nHost: a\r\nX: ";
  const std::string end = "\r\n\r\n";
  // For size 1,048,576 the filler is 1,048,576 - 28 - 4 = 1,048,544 'v' bytes. A size below 32
  // would wrap the unsigned subtraction.
  return start + std::string(size - start.size() - end.size(), 'v') + end;
}

// The second case is exactly 1,048,576 + 4,096 and is still served. One byte more turns the answer
// into 431.
TEST_F(SpecialAnswers, HeadAllowance) {
  struct Case {
    std::size_t size;
    bool served;
  };
  // The allowance is 1,048,576 bytes and 4,096 more; a head that fits in it, even exactly, is
  // served.
  const Case cases[] = {{1'048'576, true}, {1'052'672, true}, {1'052'673, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    Peer peer;
    ASSERT_TRUE(peer.connected());
    const std::time_t sent = std::time(nullptr);
    ASSERT_TRUE(peer.send(head_of_size(c.size)));
    if (c.served) {
      // An accepted head with no body gets the usual not_found, which shows the size alone decides
      // the outcome.
      EXPECT_TRUE(answer_is(peer.read_answer(), not_found(), sent));
      EXPECT_TRUE(peer.quiet_for(200ms)) << "the connection stays open";
      continue;
    }
    // Unlike the other answers here, this one carries no Date and no Content-Length, and its text
    // follows the empty line directly.
    EXPECT_TRUE(answer_is(peer.read_answer(),
                          "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain\r\n"
                          "Connection: close\r\n\r\n431 Request Header Fields Too Large",
                          sent));
    // The oversized head ends with a half close, not the at-once ending of a bad request.
    EXPECT_STREQ(ending_name(peer.ending()), ending_name(Ending::kHalfClose));
  }
}

TEST_F(SpecialAnswers, FailedExpectationIsAnsweredWithoutTheFramework) {
  struct Case {
    const char* name;
    std::string head;
    std::string expected;
    bool head_request = false;
  };
  const std::vector<Case> cases = {
      {"GET", "GET / HTTP/1.1\r\nHost: a\r\nExpect: foo\r\n\r\n", expectation_failed()},
      {"HEAD has no length", "HEAD / HTTP/1.1\r\nHost: a\r\nExpect: foo\r\n\r\n",
       expectation_failed("HTTP/1.1", true), true},
      {"a word that only begins like the one we meet",
       "GET / HTTP/1.1\r\nHost: a\r\nExpect: 100-continuex\r\n\r\n", expectation_failed()},
      {"HTTP/1.0", "GET / HTTP/1.0\r\nExpect: foo\r\n\r\n", expectation_failed("HTTP/1.0")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer;
    ASSERT_TRUE(peer.connected());
    const std::time_t sent = std::time(nullptr);
    ASSERT_TRUE(peer.send(c.head + std::string(kGet)));
    // The flag is true only for the HEAD case, whose expected answer has no Content-Length line.
    EXPECT_TRUE(answer_is(peer.read_answer(c.head_request), c.expected, sent));
    // What followed the request is never read.
    EXPECT_STREQ(ending_name(peer.ending()), ending_name(Ending::kAtOnce));
  }
  {
    SCOPED_TRACE("the body is read after the answer, then the connection closes at once");
    Peer peer;
    ASSERT_TRUE(peer.connected());
    const std::time_t sent = std::time(nullptr);
    // The 417 arrives before any of the 10 declared body bytes are sent.
    ASSERT_TRUE(peer.send("POST / HTTP/1.1\r\nHost: a\r\nExpect: foo\r\nContent-Length: 10\r\n\r\n"));
    EXPECT_TRUE(answer_is(peer.read_answer(), expectation_failed(), sent));
    EXPECT_TRUE(peer.quiet_for(300ms)) << "the server waits for the body";
    ASSERT_TRUE(peer.send("0123456789"));
    // Closing only after the 10 bytes come in keeps the peer's body from being cut off mid-send.
    EXPECT_STREQ(ending_name(peer.ending()), ending_name(Ending::kAtOnce));
  }
}

// extra lands before Content-Length. For example, options_with_length(10, "Expect:
// 100-continue\r\n") gives the Host, Expect and "Content-Length: 10" lines, then ten 'b' bytes.
std::string options_with_length(std::size_t n, std::string_view extra = "") {
  return "OPTIONS * HTTP/1.1\r\nHost: a\r\n" + std::string(extra) + "Content-Length: " + std::to_string(n) +
         "\r\n\r\n" + std::string(n, 'b');
}

// Bodies of up to 4,096 bytes, whether by length or chunked, are read and the connection stays
// open. From 4,097 bytes the same 200 carries Connection: close and the connection is half closed.
TEST_F(SpecialAnswers, ServerWideOptionsReadsUpToFourKilobytesOfBody) {
  struct Case {
    const char* name;
    std::string request;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"no body", "OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n", true},
      {"empty body", options_with_length(0), true},
      {"10 bytes", options_with_length(10), true},
      {"chunked", "OPTIONS * HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", true},
      {"4,096 bytes", options_with_length(4096), true},
      {"4,097 bytes", options_with_length(4097), false},
      {"5,000 bytes", options_with_length(5000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer;
    ASSERT_TRUE(peer.connected());
    const std::time_t sent = std::time(nullptr);
    ASSERT_TRUE(peer.send(c.request));
    if (c.kept) {
      EXPECT_TRUE(answer_is(peer.read_answer(), options_answer(), sent));
      // A second request on the same connection must get not_found. If any body byte had been left
      // unread, it would begin the next head and change that answer.
      ASSERT_TRUE(peer.send(kGet));
      EXPECT_TRUE(answer_is(peer.read_answer(), not_found(), sent));
    } else {
      EXPECT_TRUE(answer_is(peer.read_answer(), options_answer("HTTP/1.1", "Connection: close\r\n"), sent));
      EXPECT_STREQ(ending_name(peer.ending()), ending_name(Ending::kHalfClose));
    }
  }
  {
    // HTTP/1.0 needs no Host here. Its answer has no Connection field, yet the connection still
    // ends at once.
    SCOPED_TRACE("HTTP/1.0");
    Peer peer;
    ASSERT_TRUE(peer.connected());
    const std::time_t sent = std::time(nullptr);
    ASSERT_TRUE(peer.send("OPTIONS * HTTP/1.0\r\n\r\n"));
    EXPECT_TRUE(answer_is(peer.read_answer(), options_answer("HTTP/1.0"), sent));
    EXPECT_STREQ(ending_name(peer.ending()), ending_name(Ending::kAtOnce));
  }
}

// The interim line is sent only when a body is declared for the server-wide OPTIONS request, and
// then before that body is read.
TEST_F(SpecialAnswers, ContinueLineOnlyWhenTheOptionsBodyIsRead) {
  {
    SCOPED_TRACE("the client waits for the interim line before it sends the body");
    Peer peer;
    ASSERT_TRUE(peer.connected());
    const std::time_t sent = std::time(nullptr);
    ASSERT_TRUE(peer.send("OPTIONS * HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n"));
    EXPECT_TRUE(answer_is(peer.read_answer(true), kContinue, sent));
    // Nothing but the interim line comes while the body is missing.
    EXPECT_TRUE(peer.quiet_for(200ms)) << "the answer waits for the body";
    ASSERT_TRUE(peer.send("0123456789"));
    EXPECT_TRUE(answer_is(peer.read_answer(), options_answer(), sent));
    ASSERT_TRUE(peer.send(kGet));
    EXPECT_TRUE(answer_is(peer.read_answer(), not_found(), sent));
  }
  {
    SCOPED_TRACE("a body sent along still gets the interim line first");
    Peer peer;
    ASSERT_TRUE(peer.connected());
    const std::time_t sent = std::time(nullptr);
    // The body and a following GET arrive in the same send. The interim line still comes first,
    // then the 200, then the GET's not_found.
    ASSERT_TRUE(peer.send(options_with_length(10, "Expect: 100-continue\r\n") + std::string(kGet)));
    EXPECT_TRUE(answer_is(peer.read_answer(true), kContinue, sent));
    EXPECT_TRUE(answer_is(peer.read_answer(), options_answer(), sent));
    EXPECT_TRUE(answer_is(peer.read_answer(), not_found(), sent));
  }
  {
    SCOPED_TRACE("no body, no interim line");
    Peer peer;
    ASSERT_TRUE(peer.connected());
    const std::time_t sent = std::time(nullptr);
    // With Expect but no body, the 200 comes directly, followed by the GET's answer.
    ASSERT_TRUE(peer.send("OPTIONS * HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\n\r\n" + std::string(kGet)));
    EXPECT_TRUE(answer_is(peer.read_answer(), options_answer(), sent));
    EXPECT_TRUE(answer_is(peer.read_answer(), not_found(), sent));
  }
  {
    SCOPED_TRACE("a request for the framework never gets it");
    Peer peer;
    ASSERT_TRUE(peer.connected());
    const std::time_t sent = std::time(nullptr);
    // The body is never sent. No interim line comes, and the only answer is not_found with
    // Connection: close.
    ASSERT_TRUE(peer.send("POST / HTTP/1.1\r\nHost: a\r\nExpect: 100-continue\r\nContent-Length: 10\r\n\r\n"));
    EXPECT_TRUE(answer_is(peer.read_answer(), with_connection(not_found(), "close"), sent));
  }
}

TEST_F(SpecialAnswers, Http2PrefaceGetsNotFoundAndTheClose) {
  Peer peer;
  ASSERT_TRUE(peer.connected());
  const std::time_t sent = std::time(nullptr);
  // What follows the preface's empty line is HTTP/2, never read as a request.
  ASSERT_TRUE(peer.send("PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n"));
  // The preface line gets not_found marked close rather than a bad request.
  EXPECT_TRUE(answer_is(peer.read_answer(), with_connection(not_found(), "close"), sent));
  EXPECT_STREQ(ending_name(peer.ending()), ending_name(Ending::kAtOnce));
}

// A length beside any coding may be framed otherwise by a front end: the answer is the last on
// its connection, whatever the coding says.
TEST_F(SpecialAnswers, CodingBesideALengthEndsTheConnection) {
  // Each value names a coding, and each stands beside a Content-Length.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"identity", "Transfer-Encoding: identity\r\n"},
      {"identity, chunked", "Transfer-Encoding: identity, chunked\r\n"},
      {"chunked on a second line", "Transfer-Encoding: identity\r\nTransfer-Encoding: chunked\r\n"},
  };
  for (const auto& [name, coding] : cases) {
    SCOPED_TRACE(name);
    Peer peer;
    ASSERT_TRUE(peer.connected());
    const std::time_t sent = std::time(nullptr);
    // Framed by the length here; a front end that took it as chunked would see the body's
    // "0" as its end and the next request as a request of its own.
    ASSERT_TRUE(peer.send("POST / HTTP/1.1\r\nHost: a\r\n" + coding + "Content-Length: " +
                          std::to_string(5 + kGet.size()) + "\r\n\r\n0\r\n\r\n" + std::string(kGet)));
    // The length is 5 for "0\r\n\r\n" plus kGet.size(), so the trailing GET is body bytes. This
    // single answer, marked close, is all that comes back.
    EXPECT_TRUE(answer_is(peer.read_answer(), with_connection(not_found(), "close"), sent));
    EXPECT_STREQ(ending_name(peer.ending()), ending_name(Ending::kAtOnce));
  }
}

}  // namespace
}  // namespace bare_e2e
