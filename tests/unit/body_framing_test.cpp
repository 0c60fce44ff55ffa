// Where a request's body ends, decided from its head; and the body read by its length.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/http/body.h"
#include "launcher/http/message.h"

namespace bare::http {
namespace {

// The parts of a request that its framing reads: the method, the minor version (the major is
// always 1) and the fields in the order they arrive, names as written. A case written as {} means
// a POST in HTTP/1.1 with no fields.
struct Head {
  std::string method = "POST";
  int minor = 1;
  std::vector<std::pair<std::string, std::string>> fields;
};

// A request as the head reader hands it over: names canonical, values trimmed.
struct Framed {
  // Holds every string the request is built from: the method at index 0, then each field as a name
  // at an odd index and its value at the next one.
  std::vector<std::string> storage;
  Request request;
  Framing framing;
  FramingFailure failure;

  // All strings are pushed before the request is handed any of them, so the vector cannot grow and
  // move a string after the request has been given it. frame() runs last; it fills `framing` and,
  // as the first test below checks, takes the fields it consumed out of request.fields.
  explicit Framed(const Head& head) {
    storage.push_back(head.method);
    for (const auto& [name, value] : head.fields) {
      storage.push_back(canonical(name));
      storage.push_back(value);
    }
    request.method = storage[0];
    request.major = 1;
    request.minor = head.minor;
    // Walks the pairs from index 1 in steps of two: two fields make five strings, read as (1, 2)
    // and (3, 4).
    for (std::size_t i = 1; i < storage.size(); i += 2) request.fields.add(storage[i], storage[i + 1]);
    failure = frame(request, framing);
  }
};

TEST(Framing, LengthAndCodingCombinations) {
  using F = FramingFailure;
  // `length` and `ambiguous` are only compared when no failure is expected. A chunked body is
  // expected as a declared length of -1, and `ambiguous` marks a request whose connection is not
  // reused.
  struct Case {
    const char* name;
    Head head;
    F failure;
    std::int64_t length = 0;
    bool ambiguous = false;
  };
  const std::vector<Case> cases = {
      {"no framing fields", {}, F::kNone, 0},
      {"length", {"POST", 1, {{"Content-Length", "5"}}}, F::kNone, 5},
      {"plus sign", {"POST", 1, {{"Content-Length", "+5"}}}, F::kNone, 5},
      {"minus zero", {"POST", 1, {{"Content-Length", "-0"}}}, F::kNone, 0},
      {"leading zeros", {"POST", 1, {{"Content-Length", "007"}}}, F::kNone, 7},
      {"no-break space after", {"POST", 1, {{"Content-Length", "5\xC2\xA0"}}}, F::kNone, 5},
      {"ideographic space before", {"POST", 1, {{"Content-Length", "\xE3\x80\x80" "5"}}}, F::kNone, 5},
      {"empty value", {"POST", 1, {{"Content-Length", ""}}}, F::kNone, 0},
      {"largest", {"POST", 1, {{"Content-Length", "9223372036854775807"}}}, F::kNone, INT64_MAX},
      {"one past the largest", {"POST", 1, {{"Content-Length", "9223372036854775808"}}}, F::kBadLength},
      // Twenty digits that wrap an unsigned 64-bit sum around to small lengths.
      {"2^64", {"POST", 1, {{"Content-Length", "18446744073709551616"}}}, F::kBadLength},
      {"2^64 + 5", {"POST", 1, {{"Content-Length", "18446744073709551621"}}}, F::kBadLength},
      {"2 * 10^19", {"POST", 1, {{"Content-Length", "20000000000000000000"}}}, F::kBadLength},
      {"largest with leading zeros", {"POST", 1, {{"Content-Length", "0009223372036854775807"}}}, F::kNone,
       INT64_MAX},
      {"negative", {"POST", 1, {{"Content-Length", "-1"}}}, F::kBadLength},
      {"sign alone", {"POST", 1, {{"Content-Length", "+"}}}, F::kBadLength},
      {"hexadecimal", {"POST", 1, {{"Content-Length", "0x5"}}}, F::kBadLength},
      {"two numbers in one value", {"POST", 1, {{"Content-Length", "5, 5"}}}, F::kBadLength},
      {"two equal lines", {"POST", 1, {{"Content-Length", "5"}, {"content-length", "5"}}}, F::kMultipleLengths},
      {"chunked", {"POST", 1, {{"Transfer-Encoding", "chunked"}}}, F::kNone, -1},
      {"chunked in capitals", {"POST", 1, {{"Transfer-Encoding", "CHUNKED"}}}, F::kNone, -1},
      {"chunked with a length", {"POST", 1, {{"Transfer-Encoding", "chunked"}, {"Content-Length", "3"}}},
       F::kNone, -1, true},
      {"chunked with two lengths", {"POST", 1, {{"Content-Length", "3"}, {"Transfer-Encoding", "chunked"},
                                                {"Content-Length", "4"}}}, F::kNone, -1, true},
      {"gzip before chunked", {"POST", 1, {{"Transfer-Encoding", "gzip, chunked"}}}, F::kUnsupportedCoding},
      {"chunked twice", {"POST", 1, {{"Transfer-Encoding", "chunked, chunked"}}}, F::kTooManyCodings},
      {"empty coding", {"POST", 1, {{"Transfer-Encoding", ""}}}, F::kUnsupportedCoding},
      {"empty piece", {"POST", 1, {{"Transfer-Encoding", "chunked,"}}}, F::kUnsupportedCoding},
      // Framed by the length, but a peer in front of us may read the coding as chunked: such a
      // connection is not used again.
      {"identity beside a length", {"POST", 1, {{"Transfer-Encoding", "identity"}, {"Content-Length", "4"}}},
       F::kNone, 4, true},
      {"identity before chunked beside a length",
       {"POST", 1, {{"Transfer-Encoding", "identity, chunked"}, {"Content-Length", "4"}}}, F::kNone, 4, true},
      {"chunked on a second coding line beside a length",
       {"POST", 1, {{"Transfer-Encoding", "identity"}, {"Transfer-Encoding", "chunked"}, {"Content-Length", "4"}}},
       F::kNone, 4, true},
      {"identity alone", {"POST", 1, {{"Transfer-Encoding", "identity"}}}, F::kNone, 0},
      {"identity before gzip", {"POST", 1, {{"Transfer-Encoding", "identity, gzip"}}}, F::kNone, 0},
      {"second coding line never examined",
       {"POST", 1, {{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "gzip"}}}, F::kNone, -1},
      // Only ASCII letters are folded: the Kelvin sign is no "k".
      {"kelvin sign", {"POST", 1, {{"Transfer-Encoding", "chun\xE2\x84\xAA" "ed"}}}, F::kUnsupportedCoding},
      {"HTTP/1.0 ignores the coding", {"POST", 0, {{"Transfer-Encoding", "chunked"}}}, F::kNone, 0, true},
      {"HTTP/1.0 ignores even an unknown coding",
       {"POST", 0, {{"Transfer-Encoding", "gzip"}, {"Content-Length", "2"}}}, F::kNone, 2, true},
      {"HEAD with length 0", {"HEAD", 1, {{"Content-Length", "0"}}}, F::kNone, 0},
      {"HEAD with length 1", {"HEAD", 1, {{"Content-Length", "1"}}}, F::kHeadWithLength},
      {"HEAD with two zeros", {"HEAD", 1, {{"Content-Length", "0"}, {"Content-Length", "0"}}}, F::kHeadWithLength},
      {"HEAD with an empty length", {"HEAD", 1, {{"Content-Length", ""}}}, F::kHeadWithLength},
      {"HEAD with +0", {"HEAD", 1, {{"Content-Length", "+0"}}}, F::kHeadWithLength},
      {"HEAD chunked has no body", {"HEAD", 1, {{"Transfer-Encoding", "chunked"}}}, F::kNone, 0},
      {"head is only HEAD exactly", {"head", 1, {{"Content-Length", "1"}}}, F::kNone, 1},
      {"trailer on chunked", {"POST", 1, {{"Transfer-Encoding", "chunked"}, {"Trailer", "X-Sum, x-more"}}},
       F::kNone, -1},
      {"trailer without chunked", {"POST", 1, {{"Content-Length", "1"}, {"Trailer", "X-Sum"}}},
       F::kTrailerWithoutChunked},
      {"trailer of commas only, without chunked", {"POST", 1, {{"Trailer", " , ,"}}}, F::kNone, 0},
      {"trailer naming the length", {"POST", 1, {{"Transfer-Encoding", "chunked"}, {"Trailer", "a, content-LENGTH"}}},
       F::kBadTrailerKey},
      {"trailer naming the coding on a second line",
       {"POST", 1, {{"Transfer-Encoding", "chunked"}, {"Trailer", "a"}, {"Trailer", "Transfer-Encoding"}}},
       F::kBadTrailerKey},
      {"trailer naming itself", {"POST", 1, {{"Transfer-Encoding", "chunked"}, {"Trailer", "trailer"}}},
       F::kBadTrailerKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Framed f(c.head);
    EXPECT_EQ(f.failure, c.failure);
    // A failed framing leaves nothing defined to compare, so the failing cases stop at their
    // failure.
    if (c.failure != F::kNone) continue;
    EXPECT_EQ(f.framing.declared_length, c.length);
    EXPECT_EQ(f.framing.ambiguous, c.ambiguous);
    // The fields the framing consumed are not handed on.
    EXPECT_FALSE(f.request.fields.has("Transfer-Encoding"));
    EXPECT_FALSE(f.request.fields.has("Trailer"));
    // Content-Length is only required to be gone when the body is chunked; beside a length that
    // frames the body, the field may stay.
    if (c.length < 0) {
      EXPECT_FALSE(f.request.fields.has("Content-Length"));
    }
  }
}

// In 1.1 only "close" as a whole piece of some Connection line closes; in 1.0 the connection
// closes unless "keep-alive" is listed and "close" is not.
TEST(Framing, RequestCloseFlagListsEveryConnectionLine) {
  struct Case {
    const char* name;
    int minor;
    std::vector<std::pair<std::string, std::string>> fields;
    bool close;
  };
  const std::vector<Case> cases = {
      {"1.1 without the field", 1, {}, false},
      {"1.1 close on a second line", 1, {{"Connection", "keep-alive"}, {"Connection", "close"}}, true},
      {"1.1 close as one piece of a list", 1, {{"Connection", "upgrade , CLOSE"}}, true},
      {"1.1 close and keep-alive separated by a blank", 1, {{"Connection", "keep-alive close"}}, false},
      {"1.1 close with a byte above 0x7F", 1, {{"Connection", "close\xC2\xA0"}}, false},
      {"1.0 without the field", 0, {}, true},
      {"1.0 keep-alive", 0, {{"Connection", "Keep-Alive"}}, false},
      {"1.0 keep-alive on a second line", 0, {{"Connection", "x"}, {"Connection", "keep-alive"}}, false},
      {"1.0 keep-alive and close", 0, {{"Connection", "keep-alive, close"}}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case is a GET, so only the Connection lines and the version decide the flag.
    Framed f({"GET", c.minor, c.fields});
    ASSERT_EQ(f.failure, FramingFailure::kNone);
    EXPECT_EQ(f.framing.request_close, c.close);
    // The framing reads Connection but leaves every line of it in the request.
    EXPECT_EQ(f.request.fields.count("Connection"), c.fields.size()) << "the field stays in the request";
  }
}

// The body is followed by the head of a next request, and the first piece ends at every point from
// 0 (an empty first piece) to the whole wire.
TEST(LengthBody, ReadsExactlyItsLengthInAnySplit) {
  const std::string body = "hello";
  const std::string wire = body + "GET / HTTP/1.1\r\n";
  for (std::size_t split = 0; split <= wire.size(); ++split) {
    SCOPED_TRACE(split);
    Framing framing;
    framing.declared_length = 5;
    BodyReader reader;
    reader.start(framing);
    std::string got;
    std::size_t at = 0;
    BodyStatus status = BodyStatus::kNeedMore;
    // Fed in two pieces: first up to `split`, then the rest.
    for (std::size_t limit : {split, wire.size()}) {
      for (;;) {
        std::size_t consumed = 0, data = 0;
        // The stream is never at its end here, and no read hands over more than 3 bytes, so
        // "hello" needs at least two reads even in one piece. For a split at 2: "he" comes from
        // the first piece, "llo" from the second, then a read with no data reports the end.
        status = reader.next(std::string_view(wire).substr(at, limit - at), false, 3, consumed, data);
        // The body bytes are the last `data` of the bytes consumed, hence the start at `at +
        // consumed - data`.
        got.append(wire, at + consumed - data, data);
        at += consumed;
        if (status != BodyStatus::kData) break;
      }
    }
    EXPECT_EQ(status, BodyStatus::kEnd);
    EXPECT_EQ(got, body);
    // Only the five body bytes may be consumed; "GET" must still be unread.
    EXPECT_EQ(at, body.size()) << "what follows the body is left for the next request";
  }
}

// Ten bytes are declared but the stream ends after four: the four still come through as data, and
// only the next read fails.
TEST(LengthBody, EarlyEndFailsForGood) {
  Framing framing;
  framing.declared_length = 10;
  BodyReader reader;
  reader.start(framing);
  std::size_t consumed = 0, data = 0;
  EXPECT_EQ(reader.next("abcd", true, 100, consumed, data), BodyStatus::kData);
  EXPECT_EQ(data, 4u);
  EXPECT_EQ(reader.next("", true, 100, consumed, data), BodyStatus::kFailed);
  // New bytes and a stream no longer at its end do not undo the failure.
  EXPECT_EQ(reader.next("more", false, 100, consumed, data), BodyStatus::kFailed);
  EXPECT_FALSE(reader.end_seen());
}

// A default Framing declares no body at all.
TEST(LengthBody, NoBodyEndsAtOnce) {
  BodyReader reader;
  reader.start(Framing{});
  // Starting at 9 shows that the end is reported with `consumed` set to 0, not left as it was.
  std::size_t consumed = 9, data = 9;
  EXPECT_FALSE(reader.present());
  EXPECT_EQ(reader.next("GET", false, 10, consumed, data), BodyStatus::kEnd);
  EXPECT_EQ(consumed, 0u);
}

}  // namespace
}  // namespace bare::http
