// The chunked coding with its trailer, fed whole, byte by byte and split at every offset.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/http/chunked.h"

namespace bare::http {
namespace {

struct Outcome {
  ChunkStatus status = ChunkStatus::kNeedMore;
  ChunkFailure failure = ChunkFailure::kNone;
  std::string data;
  std::string rest;  // what the decoder left for the next request

  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "status " << int(o.status) << " failure " << int(o.failure) << " data '" << o.data << "' rest '"
            << o.rest << "'";
}

// Feeds `wire` in pieces ending at `cuts` (then the rest), as the connection would: bytes not
// taken stay in front of the next piece. `at_end`: the stream ends after the last byte.
Outcome decode(std::string_view wire, const std::vector<std::size_t>& cuts, bool at_end,
               std::size_t max_data = 1 << 20) {
  // Each run uses a fresh decoder and calls start() before the first next(), so no state carries
  // over from another run.
  ChunkedDecoder decoder;
  decoder.start();
  Outcome out;
  // pending holds bytes handed to the decoder but not yet consumed, and fed counts how many bytes
  // of the wire have been copied into it so far.
  std::string pending;
  std::size_t fed = 0;
  // The cut offsets get the wire's size appended, so the last piece always reaches the end; the
  // cuts are expected to be ascending and within the wire.
  std::vector<std::size_t> ends = cuts;
  ends.push_back(wire.size());
  for (std::size_t i = 0; i < ends.size(); ++i) {
    pending.append(wire.substr(fed, ends[i] - fed));
    fed = ends[i];
    // The end-of-stream flag goes only with the final piece, so an end can be reported only once
    // every byte of the wire is in pending.
    const bool last = i + 1 == ends.size();
    // One call may stop early without needing more bytes, for instance when max_data is reached.
    // The decoder is therefore called again on the same bytes until it asks for more, ends or
    // fails.
    for (;;) {
      std::size_t consumed = 0, data = 0;
      // next reports how many bytes it consumed from the front of pending, and how many of those
      // were body bytes.
      out.status = decoder.next(pending, last && at_end, max_data, consumed, data);
      if (out.status == ChunkStatus::kFailed) {
        // Bodies that fail are compared by their failure alone.
        out.failure = decoder.failure();
        out.data.clear();
        return out;
      }
      // The body bytes are taken as the tail of the consumed span. For example, consumed 8 with
      // data 5 appends pending[3..8).
      out.data.append(pending, consumed - data, data);
      // Consumed bytes are dropped so the next call starts exactly where the decoder stopped.
      pending.erase(0, consumed);
      if (out.status == ChunkStatus::kEnd) {
        // The leftover is the unconsumed part of pending plus the wire bytes not yet fed. This
        // makes rest the same whatever the cuts; in "two chunks" it is the next request line.
        out.rest = pending + std::string(wire.substr(fed));
        return out;
      }
      // Any status other than kNeedMore, kEnd or kFailed means the decoder can go on with the
      // bytes it already has.
      if (out.status == ChunkStatus::kNeedMore) break;
    }
  }
  // The wire ran out before the last chunk. status stays kNeedMore, and rest holds whatever the
  // decoder did not take.
  out.rest = pending;
  return out;
}

// Every way of cutting `wire` in two, and one byte at a time, must give what the whole gives.
void expect_any_split(std::string_view wire, bool at_end, const Outcome& expected) {
  // The whole wire is fed in one piece, the baseline every other feeding must match.
  EXPECT_EQ(decode(wire, {}, at_end), expected) << "whole";
  std::vector<std::size_t> bytewise;
  // Cuts at offsets 1 to size-1 make every piece one byte long.
  for (std::size_t i = 1; i < wire.size(); ++i) bytewise.push_back(i);
  EXPECT_EQ(decode(wire, bytewise, at_end), expected) << "byte by byte";
  // With max_data 1, each body byte needs its own call, which exercises the inner loop on statuses
  // other than kNeedMore.
  EXPECT_EQ(decode(wire, bytewise, at_end, 1), expected) << "byte by byte, one body byte a call";
  // Every two-piece split, so a boundary falls once between each pair of neighbouring bytes.
  for (std::size_t split = 1; split < wire.size(); ++split) {
    EXPECT_EQ(decode(wire, {split}, at_end), expected) << "split at " << split;
  }
}

// Builds the expected outcome of a body that ends, with the bytes left for the next request.
Outcome ended(std::string data, std::string rest = "") {
  return {ChunkStatus::kEnd, ChunkFailure::kNone, std::move(data), std::move(rest)};
}
// A failure compares with empty data and rest, because decode clears data and returns before
// setting rest.
Outcome failed(ChunkFailure f) { return {ChunkStatus::kFailed, f, {}, {}}; }

TEST(ChunkedDecoder, WellFormedBodies) {
  struct Case {
    const char* name;
    std::string wire;
    Outcome expected;
  };
  // A following request line that the decoder must leave untouched in rest.
  const std::string next = "GET / HTTP/1.1\r\n";
  const std::vector<Case> cases = {
      {"two chunks", "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n" + next, ended("hello world", next)},
      {"size with an extension", "a;name=value\r\n0123456789\r\n0\r\n\r\n", ended("0123456789")},
      {"blanks after the size and its extension", "3 \t\r\nabc\r\n0\r\n\r\n", ended("abc")},
      {"upper-case hexadecimal", "A\r\n0123456789\r\n0\r\n\r\n", ended("0123456789")},
      {"size line ended by a line feed alone", "3\nabc\r\n0\n\r\n", ended("abc")},
      {"empty size line is the last chunk", "\r\n\r\n" + next, ended("", next)},
      {"sixteen digits", "0000000000000003\r\nabc\r\n0\r\n\r\n", ended("abc")},
      {"trailer fields", "3\r\nabc\r\n0\r\nX-Sum: 1\r\nX-More: 2\r\n  folded\r\n\r\n" + next, ended("abc", next)},
      // The trailer's end is the first empty line, once CR LF CR LF has been seen.
      {"trailer ended by a bare line feed first", "0\r\nA: 1\n\nB: 2\r\n\r\n", ended("", "B: 2\r\n\r\n")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each well-formed body must give the same outcome whether or not the stream closes right
    // after it.
    expect_any_split(c.wire, false, c.expected);
    expect_any_split(c.wire, true, c.expected);
  }
}

// Cases with at_end true fail only because the stream stops; cases with at_end false fail on a
// byte in the wire itself.
TEST(ChunkedDecoder, BrokenBodies) {
  using F = ChunkFailure;
  struct Case {
    const char* name;
    std::string wire;
    bool at_end;
    F failure;
  };
  const std::vector<Case> cases = {
      {"blank between the size and the extension", "3 ;x\r\nabc\r\n0\r\n\r\n", false, F::kInvalidSizeByte},
      {"sign before the size", "+3\r\nabc\r\n0\r\n\r\n", false, F::kInvalidSizeByte},
      {"seventeen digits", "00000000000000003\r\nabc\r\n0\r\n\r\n", false, F::kSizeTooLarge},
      {"data followed by LF alone", "3\r\nabc\n0\r\n\r\n", false, F::kMalformed},
      {"data followed by other bytes", "3\r\nabcd\r\n0\r\n\r\n", false, F::kMalformed},
      {"data followed by CR and another byte", "3\r\nabc\rx0\r\n\r\n", false, F::kMalformed},
      {"end inside a size line", "3", true, F::kUnexpectedEnd},
      {"end inside the data", "3\r\nab", true, F::kTrailerEnd},
      {"end right after the data", "3\r\nabc", true, F::kTrailerEnd},
      {"end between CR and LF after the data", "3\r\nabc\r", true, F::kUnexpectedEnd},
      {"end before the last chunk's line end", "0\r\n", true, F::kTrailerEnd},
      {"end one byte into the trailer", "0\r\n\r", true, F::kTrailerEnd},
      {"end inside a trailer field", "0\r\nX: 1\r\n", true, F::kTrailerTooLong},
      {"trailer with line feeds alone", "0\r\nX: 1\n\n", true, F::kTrailerTooLong},
      {"trailer line without a colon", "0\r\nNoColon\r\n\r\n", false, F::kTrailerSyntax},
      {"trailer beginning with a continuation", "0\r\n folded\r\nX: 1\r\n\r\n", false, F::kTrailerSyntax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_any_split(c.wire, c.at_end, failed(c.failure));
  }
}

// After a failure, further calls return kFailed even for a well-formed body, and failure() keeps
// the first reason.
TEST(ChunkedDecoder, FailureStays) {
  ChunkedDecoder decoder;
  decoder.start();
  std::size_t consumed = 0, data = 0;
  EXPECT_EQ(decoder.next("x\r\n", false, 10, consumed, data), ChunkStatus::kFailed);
  EXPECT_EQ(decoder.next("0\r\n\r\n", false, 10, consumed, data), ChunkStatus::kFailed);
  EXPECT_EQ(decoder.failure(), ChunkFailure::kInvalidSizeByte);
}

// A size line may take 4,095 bytes with its LF, and a trailer section 4,096 bytes; one byte more
// fails.
TEST(ChunkedDecoder, LimitsOfTheReadBuffer) {
  struct Case {
    const char* name;
    std::string wire;
    Outcome expected;
  };
  // 2 bytes of "1;", 4,091 'e' and CR LF make 4,095 bytes.
  const std::string ext4095 = "1;" + std::string(4095 - 4, 'e') + "\r\n";  // 4,095 bytes with its LF
  // 3 bytes of "X: ", 4,089 'v' and CR LF CR LF make 4,096; section_long has one 'v' more, so
  // 4,097.
  const std::string section_ok = "X: " + std::string(4096 - 7, 'v') + "\r\n\r\n";  // ends at byte 4,096
  const std::string section_long = "X: " + std::string(4096 - 6, 'v') + "\r\n\r\n";
  const std::vector<Case> cases = {
      {"size line of 4,095 bytes", ext4095 + "a\r\n0\r\n\r\n", ended("a")},
      {"size line of 4,096 bytes", "1;e" + ext4095.substr(2) + "a\r\n0\r\n\r\n", failed(ChunkFailure::kLineTooLong)},
      {"no line feed in a full buffer", std::string(4096, '0'), failed(ChunkFailure::kLineTooLong)},
      {"trailer ending at its 4,096th byte", "0\r\n" + section_ok + "rest", ended("", "rest")},
      {"trailer ending at its 4,097th byte", "0\r\n" + section_long, failed(ChunkFailure::kTrailerTooLong)},
  };
  // These assertions check the length arithmetic of the builders above before any case relies on
  // it.
  ASSERT_EQ(ext4095.size(), 4095u);
  ASSERT_EQ(section_ok.size(), 4096u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Split at a few offsets only: the pieces are large.
    EXPECT_EQ(decode(c.wire, {}, false), c.expected);
    // The splits fall just after the first byte and the third byte, in the middle, and before the
    // last byte.
    for (std::size_t split : {std::size_t{1}, std::size_t{3}, std::size_t{2000}, c.wire.size() - 1}) {
      EXPECT_EQ(decode(c.wire, {split}, false), c.expected) << "split at " << split;
    }
  }
}

}  // namespace
}  // namespace bare::http
