// The checks of a head that was read, in their order, and the answers the layer gives by
// itself: bad request with its causes, expectation failed, the server-wide options answer.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/http/body.h"
#include "launcher/http/chars.h"
#include "launcher/http/head_reader.h"
#include "launcher/http/reuse.h"
#include "launcher/http/special.h"

namespace bare::http {
namespace {

using namespace std::string_literals;

// Byte values written out by hand, as the grammar lists them, so that a typo in a table shows.
bool letter_or_digit(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }
// Plain linear search of a short list; the lists below are written as decimal byte values, so a
// test failure points at a value in the list, not at a shared table.
bool in(int c, std::initializer_list<int> values) {
  for (int v : values) {
    if (v == c) return true;
  }
  return false;
}
// The result is true for the 62 letters and digits plus the 15 values listed: 62 + 15 = 77, the
// count checked at the end of the byte test.
bool field_name_char(int c) {
  return letter_or_digit(c) || in(c, {33, 35, 36, 37, 38, 39, 42, 43, 45, 46, 94, 95, 96, 124, 126});
}
// The result is true for the 62 letters and digits plus the 19 values listed: 62 + 19 = 81, the
// count checked at the end of the byte test.
bool host_char(int c) {
  return letter_or_digit(c) || in(c, {33, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 58, 59, 61, 91, 93, 95, 126});
}
// Byte 9 is the only gap in the low range, so it stays allowed in a value; 128 to 255 are never
// forbidden here, which the "value bytes that are allowed" head also relies on.
bool forbidden_value_byte(int c) { return (c >= 0 && c <= 8) || (c >= 10 && c <= 31) || c == 127; }

// Each of the three layer tables must agree with its hand-written predicate on all 256 byte
// values, not just on the bytes the head cases happen to use.
TEST(CharacterClasses, EveryByteValue) {
  int names = 0;
  int hosts = 0;
  // Values 128 to 255 turn negative when char is signed, so this loop also shows that chars::is
  // gives the same answer for those bytes as the predicates give for the unsigned value.
  for (int c = 0; c < 256; ++c) {
    // Any mismatch inside the loop reports the byte value it failed on.
    SCOPED_TRACE("byte " + std::to_string(c));
    const char byte = static_cast<char>(c);
    EXPECT_EQ(chars::is(chars::kTchar, byte), field_name_char(c));
    EXPECT_EQ(chars::is(chars::kHost, byte), host_char(c));
    EXPECT_EQ(chars::is(chars::kForbiddenInValue, byte), forbidden_value_byte(c));
    // A bool adds as 0 or 1, so these sums count how many byte values each predicate accepts.
    names += field_name_char(c);
    hosts += host_char(c);
  }
  // The hand-written lists themselves: 77 token characters, 81 host characters.
  EXPECT_EQ(names, 77);
  EXPECT_EQ(hosts, 81);
}

// A head as the reader delivers it; the request's texts live in the reader.
class ReadHead {
 public:
  // The whole head goes to the reader in one call. The consumed count is not checked, and the
  // status is kept only for complete().
  explicit ReadHead(std::string_view head) {
    reader_.start(false);
    std::size_t consumed = 0;
    status_ = reader_.read(head, true, consumed, request_);
  }
  // True only for kComplete. Every test asserts this before it looks at the request, since a
  // partly read head has no fields to check.
  bool complete() const { return status_ == HeadStatus::kComplete; }
  // The returned reference, and the texts it points to, are valid only while this ReadHead is
  // alive.
  Request& request() { return request_; }

 private:
  HeadReader reader_;
  Request request_;
  // Set once, in the constructor; nothing else writes it.
  HeadStatus status_;
};

// The cause the layer answers with, as a connection finds it: whether the head is the preface
// is told before the framing takes fields out of it; then the version, then the fields.
BadRequestCause cause_of(Request& request) {
  const bool preface = is_http2_preface(request);
  Framing framing;
  // EXPECT rather than ASSERT because this helper returns a value. A framing failure is recorded,
  // and the checks after it still run.
  EXPECT_EQ(frame(request, framing), FramingFailure::kNone);
  // The version is checked before any field. So "GET / HTTP/3.0" with two Host fields and a bad
  // name still yields kUnsupportedVersion.
  if (!version_supported(request)) return BadRequestCause::kUnsupportedVersion;
  // The preface flag goes to the field checks. A preface with a Host is served, while one with
  // only other fields is kMissingHost.
  return check_fields(request, preface);
}

// Cases are grouped by the cause they expect. Within each group, some heads have two faults, and
// they pin which one the checks report first.
TEST(HeadChecks, CausesInTheirOrder) {
  using C = BadRequestCause;
  struct Case {
    const char* name;
    std::string head;
    C cause;
  };
  // The NUL case uses the s suffix so that the string keeps its embedded zero byte and the bytes
  // after it. A plain literal would end at the NUL when turned into std::string.
  const std::vector<Case> cases = {
      {"HTTP/1.1 with Host", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", C::kNone},
      {"HTTP/1.0 needs no Host", "GET / HTTP/1.0\r\n\r\n", C::kNone},
      {"any later minor version is 1.1", "GET / HTTP/1.7\r\nHost: a\r\n\r\n", C::kNone},
      {"HTTP/1.-0 is 1.0", "GET / HTTP/1.-0\r\n\r\n", C::kNone},
      {"empty Host", "GET / HTTP/1.1\r\nHost:\r\n\r\n", C::kNone},
      {"Host in any case", "GET / HTTP/1.1\r\nhOsT: a\r\n\r\n", C::kNone},
      {"every host character", "GET / HTTP/1.1\r\nHost: aZ09!$%&'()*+,-.:;=[]_~\r\n\r\n", C::kNone},
      {"value bytes that are allowed", "GET / HTTP/1.1\r\nHost: a\r\nX: a\tb \x80\xff~\r\n\r\n", C::kNone},
      {"every name character", "GET / HTTP/1.1\r\nHost: a\r\naZ09!#$%&'*+-.^_`|~: 1\r\n\r\n", C::kNone},
      {"the HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\n", C::kNone},
      {"PRI * HTTP/2.0 with a Host is served", "PRI * HTTP/2.0\r\nHost: a\r\n\r\n", C::kNone},

      {"HTTP/0.9", "GET / HTTP/0.9\r\n\r\n", C::kUnsupportedVersion},
      {"HTTP/2.0 with GET", "GET / HTTP/2.0\r\nHost: a\r\n\r\n", C::kUnsupportedVersion},
      {"HTTP/2.0 with PRI on a path", "PRI / HTTP/2.0\r\n\r\n", C::kUnsupportedVersion},
      {"HTTP/2.1 with PRI *", "PRI * HTTP/2.1\r\n\r\n", C::kUnsupportedVersion},
      {"HTTP/3.0", "GET / HTTP/3.0\r\nHost: a\r\n\r\n", C::kUnsupportedVersion},
      {"version before every field fault", "GET / HTTP/3.0\r\nHost: a\r\nHost: b\r\nX\x01: \x01\r\n\r\n",
       C::kUnsupportedVersion},

      {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", C::kMissingHost},
      {"without Host, absolute target", "GET http://a/ HTTP/1.1\r\n\r\n", C::kMissingHost},
      {"without Host, OPTIONS *", "OPTIONS * HTTP/1.1\r\n\r\n", C::kMissingHost},
      {"the preface with a field but no Host", "PRI * HTTP/2.0\r\nX: 1\r\n\r\n", C::kMissingHost},
      // The framing takes these fields out; the head had them all the same.
      {"the preface with a coding but no Host", "PRI * HTTP/2.0\r\nTransfer-Encoding: chunked\r\n\r\n",
       C::kMissingHost},
      {"the preface with an empty length but no Host", "PRI * HTTP/2.0\r\nContent-Length:\r\n\r\n",
       C::kMissingHost},
      {"the preface with a trailer but no Host", "PRI * HTTP/2.0\r\nTrailer: ,\r\n\r\n", C::kMissingHost},
      {"version 2.0 spelled otherwise is no preface", "PRI * HTTP/02.00\r\n\r\n", C::kMissingHost},
      // The blank keeps the name from being "Host".
      {"blank before the colon of Host", "GET / HTTP/1.1\r\nHost : a\r\n\r\n", C::kMissingHost},
      {"missing Host before a bad name", "GET / HTTP/1.1\r\nX Y: 1\r\n\r\n", C::kMissingHost},

      {"two Host fields", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", C::kTooManyHosts},
      {"two identical Host fields", "GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", C::kTooManyHosts},
      {"two Host fields on HTTP/1.0", "GET / HTTP/1.0\r\nhost: a\r\nHost: b\r\n\r\n", C::kTooManyHosts},
      {"too many before malformed", "GET / HTTP/1.1\r\nHost: a b\r\nHost: c\r\n\r\n", C::kTooManyHosts},

      {"blank inside Host", "GET / HTTP/1.1\r\nHost: a b\r\n\r\n", C::kMalformedHost},
      {"slash in Host", "GET / HTTP/1.1\r\nHost: a/b\r\n\r\n", C::kMalformedHost},
      {"at sign in Host", "GET / HTTP/1.1\r\nHost: u@a\r\n\r\n", C::kMalformedHost},
      {"byte above 127 in Host", "GET / HTTP/1.1\r\nHost: \xc3\xa9\r\n\r\n", C::kMalformedHost},
      {"tab inside Host", "GET / HTTP/1.1\r\nHost: a\tb\r\n\r\n", C::kMalformedHost},
      {"malformed Host before a bad name", "GET / HTTP/1.1\r\nHost: a<b\r\nX Y: 1\r\n\r\n", C::kMalformedHost},

      {"blank inside a name", "GET / HTTP/1.1\r\nHost: a\r\nX Y: 1\r\n\r\n", C::kInvalidHeaderName},
      {"byte above 127 in a name", "GET / HTTP/1.1\r\nHost: a\r\nX\x80: 1\r\n\r\n", C::kInvalidHeaderName},
      {"blank before a colon", "GET / HTTP/1.1\r\nHost: a\r\nTransfer-Encoding : chunked\r\n\r\n",
       C::kInvalidHeaderName},
      {"tab before a colon", "GET / HTTP/1.1\r\nHost: a\r\nX\t: 1\r\n\r\n", C::kInvalidHeaderName},
      {"NUL in a value", "GET / HTTP/1.1\r\nHost: a\r\nX: a\0b\r\n\r\n"s, C::kInvalidHeaderValue},
      {"DEL in a value", "GET / HTTP/1.1\r\nHost: a\r\nX: a\x7f\r\n\r\n", C::kInvalidHeaderValue},
      {"CR without LF in a value", "GET / HTTP/1.1\r\nHost: a\r\nX: a\rb\r\n\r\n", C::kInvalidHeaderValue},
      {"forbidden byte in the Host value is malformed Host", "GET / HTTP/1.1\r\nHost: a\x01\r\n\r\n",
       C::kMalformedHost},
      // Fields are taken in order of arrival: the first faulty one decides.
      {"bad value before bad name", "GET / HTTP/1.1\r\nHost: a\r\nA: \x01\r\nB C: 1\r\n\r\n",
       C::kInvalidHeaderValue},
      {"bad name before bad value", "GET / HTTP/1.1\r\nHost: a\r\nB C: 1\r\nA: \x01\r\n\r\n",
       C::kInvalidHeaderName},
      {"bad name and bad value on one line", "GET / HTTP/1.1\r\nHost: a\r\nB C: \x01\r\n\r\n",
       C::kInvalidHeaderName},
  };
  // SCOPED_TRACE names the case. The causes are compared through cause_text, so a mismatch prints
  // both answer texts.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadHead head(c.head);
    // ASSERT ends the test at the first head that was not read whole, since its cause would mean
    // nothing.
    ASSERT_TRUE(head.complete());
    EXPECT_EQ(cause_text(cause_of(head.request())), cause_text(c.cause));
  }
}

// The flag is checked straight after reading, with no framing. So it sees every field the head
// had.
TEST(HeadChecks, PrefaceIsExactlyThePriLineAndNoField) {
  struct Case {
    std::string head;
    bool preface;
  };
  // The method, target and version must match exactly: a lower-case method, a path target, a minor
  // version, or a version spelled with extra digits or a sign all fail. A field with an empty name
  // leaves the flag true, while a Host field makes it false.
  const std::vector<Case> cases = {
      {"PRI * HTTP/2.0\r\n\r\n", true},
      {"PRI * HTTP/02.00\r\n\r\n", false},
      {"PRI * HTTP/+2.0\r\n\r\n", false},
      {"PRI * HTTP/2.0\r\n: nameless\r\n\r\n", true},
      {"PRI * HTTP/2.0\r\nHost: a\r\n\r\n", false},
      {"pri * HTTP/2.0\r\n\r\n", false},
      {"PRI / HTTP/2.0\r\n\r\n", false},
      {"PRI * HTTP/1.1\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    ReadHead head(c.head);
    ASSERT_TRUE(head.complete());
    EXPECT_EQ(is_http2_preface(head.request()), c.preface);
  }
}

// Every cause but kNone appends ": " and its text after the body of the plain answer. For example,
// kTooManyHosts gives the 88 bytes of bare followed by ": too many Host headers".
TEST(BadRequestAnswer, BytesWithAndWithoutCause) {
  const std::string bare =
      "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n400 Bad Request";
  struct Case {
    BadRequestCause cause;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {BadRequestCause::kNone, bare},
      {BadRequestCause::kUnsupportedVersion, bare + ": unsupported protocol version"},
      {BadRequestCause::kMissingHost, bare + ": missing required Host header"},
      {BadRequestCause::kTooManyHosts, bare + ": too many Host headers"},
      {BadRequestCause::kMalformedHost, bare + ": malformed Host header"},
      {BadRequestCause::kInvalidHeaderName, bare + ": invalid header name"},
      {BadRequestCause::kInvalidHeaderValue, bare + ": invalid header value"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_bad_request(out, c.cause);
    EXPECT_EQ(out, c.expected);
  }
  // These pin the exact lengths of the fixed answers. Changing any of their texts must change
  // these counts too.
  EXPECT_EQ(bare.size(), 88u);
  EXPECT_EQ(kHeadTooLargeAnswer.size(), 128u);
  EXPECT_EQ(kContinueLine.size(), 25u);
}

// Only the first Expect field counts. 100-continue is matched in any case and among other
// comma-separated words, but not as part of a longer word.
TEST(Expectations, FirstExpectFieldDecides) {
  using E = Expectation;
  struct Case {
    const char* name;
    std::string head;
    std::int64_t declared_length;
    E expected;
  };
  // For 100-continue, the framing's declared length decides: 10 or -1 gives kContinue, 0 gives
  // kNone. HTTP/1.0 turns continue into kNone, yet any other value still fails on 1.0.
  const std::vector<Case> cases = {
      {"none", "POST / HTTP/1.1\r\n\r\n", 10, E::kNone},
      {"continue with a body", "POST / HTTP/1.1\r\nExpect: 100-continue\r\n\r\n", 10, E::kContinue},
      {"continue, chunked", "POST / HTTP/1.1\r\nExpect: 100-continue\r\n\r\n", -1, E::kContinue},
      {"continue in capitals among other words", "POST / HTTP/1.1\r\nExpect: foo, 100-CONTINUE\r\n\r\n", 10,
       E::kContinue},
      {"continue without a body", "POST / HTTP/1.1\r\nExpect: 100-continue\r\n\r\n", 0, E::kNone},
      {"continue on HTTP/1.0", "POST / HTTP/1.0\r\nExpect: 100-continue\r\n\r\n", 10, E::kNone},
      {"continue on HTTP/2.0 counts as 1.1", "PRI * HTTP/2.0\r\nExpect: 100-continue\r\n\r\n", 10, E::kContinue},
      {"empty value", "POST / HTTP/1.1\r\nExpect:\r\n\r\n", 10, E::kNone},
      {"a longer word", "POST / HTTP/1.1\r\nExpect: 100-continuex\r\n\r\n", 0, E::kFailed},
      {"another value", "GET / HTTP/1.1\r\nExpect: foo\r\n\r\n", 0, E::kFailed},
      {"another value on HTTP/1.0", "GET / HTTP/1.0\r\nExpect: foo\r\n\r\n", 0, E::kFailed},
      {"later fields ignored", "POST / HTTP/1.1\r\nExpect: 100-continue\r\nExpect: foo\r\n\r\n", 10,
       E::kContinue},
      {"only the first field counts", "POST / HTTP/1.1\r\nExpect: foo\r\nExpect: 100-continue\r\n\r\n", 10,
       E::kFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadHead head(c.head);
    ASSERT_TRUE(head.complete());
    Framing framing;
    // The framing is built by hand rather than by frame(), so expectation sees the body only
    // through declared_length.
    framing.declared_length = c.declared_length;
    EXPECT_EQ(expectation(head.request(), framing), c.expected);
  }
}

// The whole road of an answer of the layer's own to its bytes: the answer, the decision before
// the reply with the keep-alive switch as given, and the head.
TEST(OwnAnswers, HeadsWithTheKeepAliveSwitchOnAndOff) {
  // A fixed date, passed to complete(), makes every expected answer a plain byte string.
  constexpr std::string_view kDate = "Sun, 06 Nov 1994 08:49:37 GMT";
  const std::string date = "Date: " + std::string(kDate) + "\r\n";
  const std::string type = "Content-Type: text/plain; charset=utf-8\r\n";
  enum class Kind { kExpectationFailed, kOptions, kOptionsOverLimit };
  struct Case {
    const char* name;
    Kind kind;
    std::string head;
    bool keep_alive_switch;
    std::string expected;
  };
  // The keep-alive switch moves "Connection: close": with the switch on, it comes right after the
  // status line; with it off, it comes last before the blank line. A 417 on HTTP/1.0 with the
  // switch off has no Connection field at all. A 417 to HEAD carries no Content-Length.
  const std::vector<Case> cases = {
      {"417", Kind::kExpectationFailed, "GET / HTTP/1.1\r\nHost: a\r\nExpect: foo\r\n\r\n", true,
       "HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\n" + date + "Content-Length: 0\r\n" + type + "\r\n"},
      {"417 to HEAD has no length", Kind::kExpectationFailed, "HEAD / HTTP/1.1\r\nHost: a\r\nExpect: foo\r\n\r\n",
       true, "HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\n" + date + type + "\r\n"},
      {"417 on HTTP/1.0", Kind::kExpectationFailed, "GET / HTTP/1.0\r\nExpect: foo\r\n\r\n", true,
       "HTTP/1.0 417 Expectation Failed\r\nConnection: close\r\n" + date + "Content-Length: 0\r\n" + type + "\r\n"},
      {"417, switch off", Kind::kExpectationFailed, "GET / HTTP/1.1\r\nHost: a\r\nExpect: foo\r\n\r\n", false,
       "HTTP/1.1 417 Expectation Failed\r\n" + date + "Content-Length: 0\r\n" + type + "Connection: close\r\n\r\n"},
      {"417 on HTTP/1.0, switch off", Kind::kExpectationFailed, "GET / HTTP/1.0\r\nExpect: foo\r\n\r\n", false,
       "HTTP/1.0 417 Expectation Failed\r\n" + date + "Content-Length: 0\r\n" + type + "\r\n"},

      {"OPTIONS *", Kind::kOptions, "OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n", true,
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n" + date + type + "\r\n"},
      {"OPTIONS *, switch off", Kind::kOptions, "OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n", false,
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n" + date + type + "Connection: close\r\n\r\n"},
      {"OPTIONS * on HTTP/1.0 with keep-alive", Kind::kOptions,
       "OPTIONS * HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true,
       "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n" + date + type + "Connection: keep-alive\r\n\r\n"},
      {"OPTIONS * on HTTP/1.0", Kind::kOptions, "OPTIONS * HTTP/1.0\r\n\r\n", false,
       "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n" + date + type + "\r\n"},
      {"OPTIONS *, body over the limit", Kind::kOptionsOverLimit,
       "OPTIONS * HTTP/1.1\r\nHost: a\r\nContent-Length: 5000\r\n\r\n", true,
       "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 0\r\n" + date + type + "\r\n"},
      {"OPTIONS *, body over the limit, switch off", Kind::kOptionsOverLimit,
       "OPTIONS * HTTP/1.1\r\nHost: a\r\nContent-Length: 5000\r\n\r\n", false,
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n" + date + type + "Connection: close\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadHead head(c.head);
    ASSERT_TRUE(head.complete());
    Request& request = head.request();
    Framing framing;
    // Framing and field checks must pass first, as they would on a real connection. This also
    // fills the framing that expectation and reply_facts read.
    ASSERT_EQ(frame(request, framing), FramingFailure::kNone);
    ASSERT_EQ(check_fields(request, false), BadRequestCause::kNone);
    // The Host field is taken out only after check_fields has passed. Doing it earlier would make
    // every HTTP/1.1 head fail with kMissingHost.
    request.fields.remove("Host");
    Response response;
    // The response is reset from the request before an answer is written into it.
    response.reset(request);
    if (c.kind == Kind::kExpectationFailed) {
      ASSERT_EQ(expectation(request, framing), Expectation::kFailed);
      answer_expectation_failed(response);
    } else {
      ASSERT_TRUE(is_server_wide_options(request));
      answer_server_wide_options(response);
      // Only the over-limit kind marks the body as too long. That is what makes the over-limit
      // answers close even when a plain OPTIONS * would not.
      if (c.kind == Kind::kOptionsOverLimit) options_body_too_long(response);
    }
    ReplyFacts facts = reply_facts(request, framing, response, c.keep_alive_switch);
    // This overwrites the body_limit that reply_facts computed. The only facts ever marked over
    // the limit are those of the over-limit cases.
    facts.body_limit = c.kind == Kind::kOptionsOverLimit;
    // Every body here has been read already, or is too long to be worth reading.
    ASSERT_FALSE(runs_pre_reply_discard(facts));
    // Discard::kNotRun matches the assert above, since no discard runs before the reply.
    const ReplyPlan plan = decide_before_reply(facts, Discard::kNotRun);
    // Every 417 and every over-limit answer closes after the reply. Only the plain OPTIONS *
    // answers may leave the connection open.
    EXPECT_TRUE(plan.close_after_reply || c.kind == Kind::kOptions);
    std::string out;
    // The plan's field and its drop flag decide which Connection field, if any, complete() writes,
    // and where.
    response.complete(out, kDate, plan.field, plan.drop_own_connection);
    EXPECT_EQ(out, c.expected);
  }
}

// Only the exact upper-case method OPTIONS with the target "*" counts. A lower-case method,
// another method, a path, or an absolute target ending in "*" does not.
TEST(OwnAnswers, ServerWideOptionsIsExactlyOptionsAndAsterisk) {
  struct Case {
    std::string head;
    bool options;
  };
  const std::vector<Case> cases = {
      {"OPTIONS * HTTP/1.1\r\nHost: a\r\n\r\n", true},
      {"options * HTTP/1.1\r\nHost: a\r\n\r\n", false},
      {"GET * HTTP/1.1\r\nHost: a\r\n\r\n", false},
      {"OPTIONS / HTTP/1.1\r\nHost: a\r\n\r\n", false},
      {"OPTIONS http://a/* HTTP/1.1\r\nHost: a\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    ReadHead head(c.head);
    ASSERT_TRUE(head.complete());
    EXPECT_EQ(is_server_wide_options(head.request()), c.options);
  }
}

}  // namespace
}  // namespace bare::http
