// Request bodies on the wire: where they end, what becomes of the ones nobody reads, and how
// each answer keeps or ends its connection.
#include <string>
#include <vector>

#include "body_support.h"

namespace bare_e2e {
namespace {

// Every test here runs against the live server and opens its own `Peer` for each case.
class Bodies : public LiveServerTest {};

using Ending = Peer::Ending;

// Only the head of a POST whose body is `n` bytes; the caller appends the body. `extra` goes in
// before the length line and must end with its own CR LF.
std::string post_length(std::size_t n, std::string_view extra = "") {
  return "POST / HTTP/1.1\r\nHost: a\r\n" + std::string(extra) + "Content-Length: " + std::to_string(n) + "\r\n\r\n";
}
// The head of a POST whose chunked body follows; used together with `chunks`.
constexpr std::string_view kChunkedHead = "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n";

// A chunked body of `n` bytes in chunks of at most 4,000, without its last chunk.
std::string chunks(std::size_t n) {
  std::string out;
  while (n > 0) {
    // For example, 262,145 bytes gives 65 chunks of 4,000 (size line "fa0") and one of 2,145 (size
    // line "861"); the size lines and CR LFs do not count toward `n`.
    const std::size_t k = std::min<std::size_t>(n, 4000);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", k);
    out += size + std::string(k, 'c') + "\r\n";
    n -= k;
  }
  return out;
}

// Each first request is followed in the same send by a plain GET. Two not-found answers show that
// the body was consumed exactly to its end and that what followed it was parsed as a request. A
// HEAD answer carries a length but no body, so it is read with `head` set.
TEST_F(Bodies, WhatFollowsABodyIsTheNextRequest) {
  struct Case {
    const char* name;
    std::string first;
  };
  const std::vector<Case> cases = {
      {"length", post_length(5) + "hello"},
      // A body that looks like a request must not be taken for one.
      {"length, body like a request", post_length(kGet.size()) + std::string(kGet)},
      {"signed length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: +3\r\n\r\nabc"},
      {"chunked with trailer", std::string(kChunkedHead) + "5;x=y\r\nhello\r\n0\r\nX-Sum: 5\r\n\r\n"},
      {"chunked, trailer declared", "POST / HTTP/1.1\r\nHost: a\r\nTrailer: X-Sum\r\nTransfer-Encoding: chunked\r\n\r\n"
                                    "3\r\nabc\r\n0\r\nX-Sum: 3\r\n\r\n"},
      {"HEAD with a length of 0", "HEAD / HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer;
    ASSERT_TRUE(peer.connected());
    const std::time_t sent = std::time(nullptr);
    const bool head = c.first.starts_with("HEAD");
    ASSERT_TRUE(peer.send(c.first + std::string(kGet)));
    // Both answers are checked against the time taken before the send, so their Date fields must
    // fall after it.
    EXPECT_TRUE(answer_is(peer.read_answer(head), head ? not_found_head() : not_found(), sent));
    EXPECT_TRUE(answer_is(peer.read_answer(), not_found(), sent));
    EXPECT_TRUE(peer.quiet_for(200ms)) << "the connection stays open and nothing else is answered";
  }
}

TEST_F(Bodies, HeadAfterChunkedHeadIsReadAsTheNextRequest) {
  // "HEAD" never has a body: the chunk bytes here are a request of their own.
  Peer peer;
  ASSERT_TRUE(peer.connected());
  const std::time_t sent = std::time(nullptr);
  // If the chunked coding were applied here, the GET's bytes would be read as a chunk size and it
  // would go unanswered.
  ASSERT_TRUE(peer.send("HEAD / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(kGet)));
  EXPECT_TRUE(answer_is(peer.read_answer(true), not_found_head(), sent));
  EXPECT_TRUE(answer_is(peer.read_answer(), not_found(), sent));
}

// Each case gets a bare bad-request answer and an immediate close. Two equal length lines are
// refused too, and a HEAD may announce a body only of length 0.
TEST_F(Bodies, InvalidFramingGetsBadRequestAndClose) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"two length lines", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nab"},
      {"two numbers in one value", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 1, 1\r\n\r\na"},
      {"negative length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: -1\r\n\r\n"},
      {"hexadecimal length", "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 0x5\r\n\r\nhello"},
      {"unknown coding", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n"},
      {"chunked twice", "POST / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, chunked\r\n\r\n"},
      {"HEAD with a body", "HEAD / HTTP/1.1\r\nHost: a\r\nContent-Length: 1\r\n\r\nx"},
      {"trailer without chunked", "POST / HTTP/1.1\r\nHost: a\r\nTrailer: X\r\nContent-Length: 1\r\n\r\nx"},
      {"trailer naming the length",
       "POST / HTTP/1.1\r\nHost: a\r\nTrailer: Content-Length\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    Peer peer;
    ASSERT_TRUE(peer.connected());
    const std::time_t sent = std::time(nullptr);
    ASSERT_TRUE(peer.send(bytes));
    EXPECT_TRUE(answer_is(peer.read_answer(), kBadRequest, sent));
    // Comparing names rather than enum values makes a mismatch print readable text.
    EXPECT_STREQ(ending_name(peer.ending()), ending_name(Ending::kAtOnce));
  }
}

// Length-framed bodies are kept below 262,144 bytes. At exactly 262,144 the answer comes at once
// with "Connection: close" and the body is drained after it; above that nothing more is read.
TEST_F(Bodies, LengthBoundariesOfTheDiscard) {
  {
    SCOPED_TRACE("262,143: answered once the whole body is in, then kept");
    Peer peer;
    ASSERT_TRUE(peer.connected());
    ASSERT_TRUE(peer.send(post_length(262'143) + std::string(262'142, 'b')));
    // The server does not answer a request until its whole body is in.
    EXPECT_TRUE(peer.quiet_for(300ms)) << "no answer before the last body byte";
    const std::time_t sent = std::time(nullptr);
    ASSERT_TRUE(peer.send("b" + std::string(kGet)));
    EXPECT_TRUE(answer_is(peer.read_answer(), not_found(), sent));
    EXPECT_TRUE(answer_is(peer.read_answer(), not_found(), sent));
  }
  {
    SCOPED_TRACE("262,144: answered at once; the body is read after the answer; half-close wait");
    Peer peer;
    ASSERT_TRUE(peer.connected());
    const std::time_t sent = std::time(nullptr);
    ASSERT_TRUE(peer.send(post_length(262'144)));
    EXPECT_TRUE(answer_is(peer.read_answer(), with_connection(not_found(), "close"), sent));
    // Quiet here means the server has neither answered again nor closed while the body is
    // outstanding.
    EXPECT_TRUE(peer.quiet_for(300ms)) << "the server waits for the body it drops";
    ASSERT_TRUE(peer.send(std::string(262'144, 'b')));
    EXPECT_STREQ(ending_name(peer.ending()), ending_name(Ending::kHalfClose));
  }
  for (const std::size_t n : {std::size_t{262'145}, std::size_t{10'000'000}}) {
    SCOPED_TRACE(n);
    SCOPED_TRACE("too big: answered at once; nothing read; half-close wait");
    Peer peer;
    ASSERT_TRUE(peer.connected());
    const std::time_t sent = std::time(nullptr);
    // "some" is part of the body, sent so the server has bytes it could read but does not.
    ASSERT_TRUE(peer.send(post_length(n) + "some"));
    EXPECT_TRUE(answer_is(peer.read_answer(), with_connection(not_found(), "close"), sent));
    EXPECT_STREQ(ending_name(peer.ending()), ending_name(Ending::kHalfClose));
  }
}

// Here the limit is on the chunk data alone: 262,144 data bytes are still kept, unlike a length of
// 262,144.
TEST_F(Bodies, ChunkedBoundariesOfTheDiscard) {
  {
    SCOPED_TRACE("262,144 bytes: kept");
    Peer peer;
    ASSERT_TRUE(peer.connected());
    const std::time_t sent = std::time(nullptr);
    ASSERT_TRUE(peer.send(std::string(kChunkedHead) + chunks(262'144) + "0\r\n\r\n" + std::string(kGet)));
    EXPECT_TRUE(answer_is(peer.read_answer(), not_found(), sent));
    EXPECT_TRUE(answer_is(peer.read_answer(), not_found(), sent));
  }
  {
    SCOPED_TRACE("262,145 bytes: close, the rest read after the answer, half-close wait");
    Peer peer;
    ASSERT_TRUE(peer.connected());
    const std::time_t sent = std::time(nullptr);
    // The zero-size last chunk is left out, so the body is still open when the answer arrives.
    ASSERT_TRUE(peer.send(std::string(kChunkedHead) + chunks(262'145)));
    EXPECT_TRUE(answer_is(peer.read_answer(), with_connection(not_found(), "close"), sent));
    EXPECT_TRUE(peer.quiet_for(300ms)) << "the server waits for the end of the body";
    ASSERT_TRUE(peer.send("0\r\n\r\n"));
    EXPECT_STREQ(ending_name(peer.ending()), ending_name(Ending::kHalfClose));
  }
  {
    SCOPED_TRACE("broken chunk: close at once");
    Peer peer;
    ASSERT_TRUE(peer.connected());
    const std::time_t sent = std::time(nullptr);
    // After the 3 data bytes a CR LF must follow; "X" breaks the body, and the GET behind it is
    // never answered.
    ASSERT_TRUE(peer.send(std::string(kChunkedHead) + "3\r\nabcX" + std::string(kGet)));
    EXPECT_TRUE(answer_is(peer.read_answer(), with_connection(not_found(), "close"), sent));
    EXPECT_STREQ(ending_name(peer.ending()), ending_name(Ending::kAtOnce));
  }
}

// `kept` cases send the same request a second time on the same connection and expect the same
// answer. The cases show only the first "Connection" line is read, words match in any case, and a
// kept HTTP/1.0 answer says "keep-alive".
TEST_F(Bodies, KeepOrCloseByVersionAndWords) {
  struct Case {
    const char* name;
    std::string request;
    std::string expected;  // the answer
    bool kept;
  };
  const std::string not_found_10 = not_found("HTTP/1.0");
  const std::vector<Case> cases = {
      {"1.0 keep-alive in any case", "GET / HTTP/1.0\r\nConnection: KEEP-alive\r\n\r\n",
       with_connection(not_found_10, "keep-alive"), true},
      {"1.0 keep-alive and close in one list", "GET / HTTP/1.0\r\nConnection: keep-alive, close\r\n\r\n",
       with_connection(not_found_10, "keep-alive"), true},
      {"1.0 keep-alive with a body", "POST / HTTP/1.0\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nab",
       with_connection(not_found_10, "keep-alive"), true},
      {"1.0 keep-alive only on a second line", "GET / HTTP/1.0\r\nConnection: x\r\nConnection: keep-alive\r\n\r\n",
       not_found_10, false},
      {"1.0 with a body, no keep-alive", "POST / HTTP/1.0\r\nContent-Length: 5\r\n\r\nhello", not_found_10, false},
      {"1.1 close", "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", with_connection(not_found(), "close"),
       false},
      {"1.1 close on a second line", "GET / HTTP/1.1\r\nHost: a\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n",
       not_found(), true},
      {"1.1 keep-alive and close separated by a blank", "GET / HTTP/1.1\r\nHost: a\r\nConnection: keep-alive close\r\n\r\n",
       with_connection(not_found(), "close"), false},
      {"1.1 close with a body", post_length(5, "Connection: close\r\n") + "hello",
       with_connection(not_found(), "close"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer;
    ASSERT_TRUE(peer.connected());
    // Reset before the second send, so the second answer's Date is judged from that moment.
    std::time_t sent = std::time(nullptr);
    ASSERT_TRUE(peer.send(c.request));
    EXPECT_TRUE(answer_is(peer.read_answer(), c.expected, sent));
    if (c.kept) {
      EXPECT_TRUE(peer.quiet_for(200ms));
      sent = std::time(nullptr);
      ASSERT_TRUE(peer.send(c.request));
      EXPECT_TRUE(answer_is(peer.read_answer(), c.expected, sent)) << "a second request on the kept connection";
    } else {
      EXPECT_STREQ(ending_name(peer.ending()), ending_name(Ending::kAtOnce));
    }
  }
}

// No interim "100 Continue" answer is ever sent. The not-found answer comes at once with
// "Connection: close", and the close is immediate, without the half-close wait.
TEST_F(Bodies, ContinueExpectedButBodyNeverAskedFor) {
  const std::string expect = "Expect: 100-continue\r\n";
  {
    SCOPED_TRACE("length 10: no interim answer; the body is waited for; closed at once");
    Peer peer;
    ASSERT_TRUE(peer.connected());
    const std::time_t sent = std::time(nullptr);
    ASSERT_TRUE(peer.send(post_length(10, expect)));
    EXPECT_TRUE(answer_is(peer.read_answer(), with_connection(not_found(), "close"), sent));
    // Quiet here shows the server waits for the announced 10 bytes before closing.
    EXPECT_TRUE(peer.quiet_for(300ms));
    ASSERT_TRUE(peer.send("0123456789"));
    EXPECT_STREQ(ending_name(peer.ending()), ending_name(Ending::kAtOnce));
  }
  {
    SCOPED_TRACE("length 300,000: nothing read; closed at once, without the half-close wait");
    Peer peer;
    ASSERT_TRUE(peer.connected());
    const std::time_t sent = std::time(nullptr);
    ASSERT_TRUE(peer.send(post_length(300'000, expect)));
    EXPECT_TRUE(answer_is(peer.read_answer(), with_connection(not_found(), "close"), sent));
    EXPECT_STREQ(ending_name(peer.ending()), ending_name(Ending::kAtOnce));
  }
  {
    SCOPED_TRACE("no body: an ordinary kept connection");
    Peer peer;
    ASSERT_TRUE(peer.connected());
    const std::time_t sent = std::time(nullptr);
    ASSERT_TRUE(peer.send("GET / HTTP/1.1\r\nHost: a\r\n" + expect + "\r\n" + std::string(kGet)));
    EXPECT_TRUE(answer_is(peer.read_answer(), not_found(), sent));
    EXPECT_TRUE(answer_is(peer.read_answer(), not_found(), sent));
  }
}

TEST_F(Bodies, AmbiguousFramingEndsTheConnection) {
  {
    // RFC 9112, 6.3: a server that keeps the connection after such a request lets a proxy in
    // front disagree with it on where the next request begins.
    SCOPED_TRACE("1.1 chunked with a length: read as chunked, then closed");
    Peer peer;
    ASSERT_TRUE(peer.connected());
    const std::time_t sent = std::time(nullptr);
    ASSERT_TRUE(peer.send("POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "3\r\nabc\r\n0\r\n\r\n" + std::string(kGet)));
    EXPECT_TRUE(answer_is(peer.read_answer(), with_connection(not_found(), "close"), sent));
    EXPECT_STREQ(ending_name(peer.ending()), ending_name(Ending::kAtOnce)) << "the GET behind it is never answered";
  }
  {
    SCOPED_TRACE("1.0 with a coding: not kept, so its chunk bytes are never a request");
    Peer peer;
    ASSERT_TRUE(peer.connected());
    const std::time_t sent = std::time(nullptr);
    // Even with keep-alive asked for, the answer has no "Connection" field and the chunk bytes are
    // never served.
    ASSERT_TRUE(peer.send("POST / HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
                          "0\r\n\r\n"));
    EXPECT_TRUE(answer_is(peer.read_answer(), not_found("HTTP/1.0"), sent));
    EXPECT_STREQ(ending_name(peer.ending()), ending_name(Ending::kAtOnce));
  }
}

TEST_F(Bodies, BodyCutShortClosesAtOnce) {
  Peer peer;
  ASSERT_TRUE(peer.connected());
  // 10 bytes are announced but only 4 sent, so the server keeps waiting for the rest.
  ASSERT_TRUE(peer.send(post_length(10) + "abcd"));
  EXPECT_TRUE(peer.quiet_for(200ms));
  const std::time_t sent = std::time(nullptr);
  // Ending our side shows the body will never be completed, and that is what prompts the answer.
  peer.shutdown_send();
  EXPECT_TRUE(answer_is(peer.read_answer(), with_connection(not_found(), "close"), sent));
  // With our sending side shut, the probe cannot tell the two closes apart; the end must come.
  const Ending end = peer.ending();
  EXPECT_TRUE(end == Ending::kAtOnce || end == Ending::kHalfClose) << ending_name(end);
}

}  // namespace
}  // namespace bare_e2e
