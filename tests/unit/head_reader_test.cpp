/*
 * Tests the reader that turns the head of an HTTP request, meaning its request line and field
 * lines, into a Request, and checks that the outcome does not depend on how the bytes arrive.
 * `feed` plays the connection. It starts a reader, offers a growing `pending` text piece by piece,
 * drops what each read reports as consumed, and copies the result into an `Outcome` that
 * `operator==` compares and `PrintTo` shows. `expect_same_however_split` runs each table case
 * whole, byte by byte and cut in two at every position. Separate tests cover very long lines,
 * memory counted by `blocks::held` growing with what was sent and returning once let go, and one
 * reader reused across heads after `start`.
 */
#include "launcher/http/head_reader.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bare::http {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// What one head read gives, copied out of the reader's buffer so that outcomes can be compared.
struct Outcome {
  // The defaults are what `feed` leaves for any status but kComplete: the request parts stay
  // empty, so only `status` and `rest` can differ between such outcomes.
  HeadStatus status = HeadStatus::kNeedMore;
  std::string method;
  std::string target;
  std::string version;
  // The numbers read from `version`. For example, "HTTP/1.5" gives major 1 and minor 5 in the
  // cases below.
  int major = 0;
  int minor = 0;
  // The decoded path of the target without its query. For example, "/a/b?x=1" gives "/a/b". It is
  // empty for a CONNECT authority.
  std::string path;
  // Fields in arrival order, repeats included, with names as the reader stored them (canonical
  // form where the name allows it).
  Fields fields;
  // The bytes the reader did not take; they belong to whatever follows the head.
  std::string rest;

  // Compares every member, `rest` included; this is why `expect_same_however_split` overwrites
  // `rest` before comparing an outcome that is not complete.
  bool operator==(const Outcome&) const = default;
};

// Names for failure messages. The switch has no default, so a value outside the four enumerators
// falls through to "?".
const char* status_name(HeadStatus s) {
  switch (s) {
    case HeadStatus::kComplete: return "complete";
    case HeadStatus::kNeedMore: return "need more";
    case HeadStatus::kEndBeforeRequest: return "end before request";
    case HeadStatus::kFailed: return "failed";
  }
  return "?";
}

// Makes bytes readable in failure output. CR, LF and tab become escapes, and other control bytes
// and bytes from 0x7f up become \x and two hex digits. For example, byte 0x80 is shown as "\x80".
// Printable ASCII is kept.
std::string shown(std::string_view s) {
  std::string out;
  // Reading each byte as unsigned char makes bytes from 0x80 up compare as 128 to 255 rather than
  // as negative values, and keeps `c >> 4` within 0 to 15.
  for (unsigned char c : s) {
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      // The high four bits, then the low four. For example, 0x7f gives '7' then 'f'.
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Found by googletest through argument-dependent lookup, so EXPECT_EQ on outcomes prints this
// form. Request parts are printed only for a complete head, since `feed` leaves them empty
// otherwise.
void PrintTo(const Outcome& o, std::ostream* os) {
  *os << status_name(o.status);
  if (o.status == HeadStatus::kComplete) {
    *os << " [" << shown(o.method) << "] [" << shown(o.target) << "] [" << shown(o.version) << "] " << o.major
        << "." << o.minor << " path [" << shown(o.path) << "]";
    for (const auto& [name, value] : o.fields) *os << " {" << shown(name) << ": " << shown(value) << "}";
  }
  *os << " rest [" << shown(o.rest) << "]";
}

// How the input stops.
enum class End {
  kOpen,      // more could come: the reader is never told that the input ended
  kAfter,     // the end is told in an offer of its own, as a connection learns it from a read
  kWithLast,  // the end is told together with the last bytes
};

// Offers `pieces` one after another the way a connection does: whatever the reader left untaken
// is offered again in front of the next piece.
Outcome feed(bool after_post, const std::vector<std::string_view>& pieces, End end) {
  HeadReader reader;
  // `start` must come before the first read of each head. `after_post` lets the reader skip stray
  // line ends in front of the request line; the after-POST cases allow up to four such bytes.
  reader.start(after_post);
  Request request;
  // Holds the bytes offered but not yet taken. Each piece is appended to it, so the next read sees
  // the untaken bytes again in front.
  std::string pending;
  std::size_t next = 0;
  HeadStatus status = HeadStatus::kNeedMore;
  for (;;) {
    bool at_end = false;
    // The next piece is added if one is left. With kWithLast the end is told along with the last
    // piece. With kAfter, once the pieces run out, one more read is made with nothing new and
    // at_end set. With kOpen the loop stops and the status stays as the last read left it.
    if (next < pieces.size()) {
      pending += pieces[next++];
      at_end = end == End::kWithLast && next == pieces.size();
    } else if (end == End::kAfter) {
      at_end = true;
    } else {
      break;
    }
    // Seeded one past the size, so a read that never sets `consumed` is caught by the check below.
    // For example, 5 pending bytes give a seed of 6.
    std::size_t consumed = pending.size() + 1;
    status = reader.read(pending, at_end, consumed, request);
    // A reader may never claim more than it was offered. The failure is recorded and the count
    // clamped, so the loop can go on and report the outcome too.
    if (consumed > pending.size()) {
      ADD_FAILURE() << "consumed " << consumed << " of " << pending.size() << " bytes";
      consumed = pending.size();
    }
    // Only the taken bytes go; the untaken rest stays at the front for the next offer.
    pending.erase(0, consumed);
    // Any status but kNeedMore settles this head, and the pieces not yet offered are added to
    // `rest` below.
    if (status != HeadStatus::kNeedMore) break;
    // Once the end has been told the reader must decide. kNeedMore at that point would leave a
    // real connection waiting for bytes that cannot come.
    if (at_end) {
      ADD_FAILURE() << "more input was asked for after the end";
      break;
    }
  }
  Outcome out;
  out.status = status;
  // `request` is read only for a complete head; for other statuses its contents are not compared.
  if (status == HeadStatus::kComplete) {
    out.method = request.method;
    out.target = request.target;
    out.version = request.version;
    out.major = request.major;
    out.minor = request.minor;
    out.path = request.path;
    // `all()` is read in order, so repeated names compare in the order they arrived.
    for (const Field& f : request.fields.all()) out.fields.emplace_back(f.name, f.value);
  }
  // What follows the head: the bytes left in `pending` plus pieces never offered. In the pipelined
  // case, reading stops at the first head's empty line and the whole second request ends up here.
  out.rest = pending;
  while (next < pieces.size()) out.rest += pieces[next++];
  return out;
}

// The outcome must not depend on how the bytes are cut into pieces. What is left untaken counts
// only after a complete head: a failed read ends its connection, and a reader that needs more
// is offered the rest again anyway.
void expect_same_however_split(bool after_post, std::string_view input, End end, const Outcome& expected) {
  const auto same = [&](Outcome got, const char* how) {
    // For any status but kComplete, `rest` is overwritten with the expected one, so leftovers
    // never decide the result. For example, a failed read with bytes left still matches
    // `only(kFailed)`, whose `rest` is empty.
    if (expected.status != HeadStatus::kComplete) got.rest = expected.rest;
    EXPECT_EQ(got, expected) << how;
  };
  same(feed(after_post, {input}, end), "whole");
  // When the end comes in its own offer, the same input is also run with the end told alongside
  // the last bytes, and both must agree.
  if (end == End::kAfter) same(feed(after_post, {input}, End::kWithLast), "whole, end told with it");

  std::vector<std::string_view> bytes;
  // One-byte views into `input`. For empty input this gives no pieces at all, so `feed` goes
  // straight to the end, or stops, according to `end`.
  for (std::size_t i = 0; i < input.size(); ++i) bytes.push_back(input.substr(i, 1));
  same(feed(after_post, bytes, end), "byte by byte");

  // Every cut from 1 to size minus 1, so each boundary, including one between a CR and its LF,
  // splits the input once.
  for (std::size_t cut = 1; cut < input.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    same(feed(after_post, {input.substr(0, cut), input.substr(cut)}, end), "two pieces");
  }
}

// A complete outcome. `rest` defaults to empty, meaning nothing followed the head.
Outcome complete(std::string method, std::string target, std::string version, int major, int minor,
                 std::string path, Fields fields, std::string rest = {}) {
  return {HeadStatus::kComplete, std::move(method), std::move(target), std::move(version), major, minor,
          std::move(path), std::move(fields), std::move(rest)};
}

// An outcome carrying only a status, for kNeedMore, kFailed and kEndBeforeRequest, where no
// request parts are compared.
Outcome only(HeadStatus status) {
  Outcome o;
  o.status = status;
  return o;
}

struct HeadCase {
  const char* name;
  bool after_post;
  std::string input;
  End end;
  Outcome expected;
};

// A request line that the reader takes without remark, for cases about the fields.
Outcome get11(Fields fields, std::string rest = {}) {
  // "GET / HTTP/1.1" with path "/", leaving only the fields and the rest to vary between cases.
  return complete("GET", "/", "HTTP/1.1", 1, 1, "/", std::move(fields), std::move(rest));
}

// The request line in front of the field cases, ended by CR LF.
const std::string kLine = "GET / HTTP/1.1\r\n";

TEST(HeadReader, ReadsHeadsAlikeHoweverTheBytesAreSplit) {
  // In order, the groups cover request lines and targets, continuation lines, field names and
  // values, where the input ends, refused request lines, bytes after the head, and the after-POST
  // skip. The after-POST rows expect at most four stray line-end bytes to be skipped: CR LF CR LF
  // or four LF pass, while a fifth and sixth byte make an empty request line that fails.
  const std::vector<HeadCase> cases = {
      {"lines ended by CR LF", false, "GET /a/b?x=1 HTTP/1.1\r\nHost: example\r\nAccept: */*\r\n\r\n", End::kOpen,
       complete("GET", "/a/b?x=1", "HTTP/1.1", 1, 1, "/a/b", {{"Host", "example"}, {"Accept", "*/*"}})},
      {"lines ended by a bare LF", false, "PUT /x HTTP/1.0\nhost: a\nX-A: 1\n\n", End::kOpen,
       complete("PUT", "/x", "HTTP/1.0", 1, 0, "/x", {{"Host", "a"}, {"X-A", "1"}})},
      {"both line ends in one head", false, "GET / HTTP/1.1\nA: 1\r\nB: 2\n\r\n", End::kOpen,
       get11({{"A", "1"}, {"B", "2"}})},
      {"no fields at all", false, "DELETE /%7Efoo HTTP/1.0\r\n\r\n", End::kOpen,
       complete("DELETE", "/%7Efoo", "HTTP/1.0", 1, 0, "/~foo", {})},
      {"a complete head needs no end of input", false, "GET / HTTP/1.0\r\n\r\n", End::kAfter,
       complete("GET", "/", "HTTP/1.0", 1, 0, "/", {})},
      {"method exactly as received, and an empty one", false, " / HTTP/1.1\r\nX: 1\r\n\r\n", End::kOpen,
       complete("", "/", "HTTP/1.1", 1, 1, "/", {{"X", "1"}})},
      {"lower-case method kept", false, "get * HTTP/1.5\r\n\r\n", End::kOpen,
       complete("get", "*", "HTTP/1.5", 1, 5, "*", {})},
      {"absolute target: the path after the authority, decoded", false, "GET http://h:80/p%41?q=%zz HTTP/1.1\r\n\r\n",
       End::kOpen, complete("GET", "http://h:80/p%41?q=%zz", "HTTP/1.1", 1, 1, "/pA", {})},
      {"CONNECT authority: no path", false, "CONNECT host:443 HTTP/1.1\r\nHost: host:443\r\n\r\n", End::kOpen,
       complete("CONNECT", "host:443", "HTTP/1.1", 1, 1, "", {{"Host", "host:443"}})},

      {"continuation line joined with one blank", false, kLine + "X-A: 1\r\n 2\r\n\r\n", End::kOpen,
       get11({{"X-A", "1 2"}})},
      {"several continuation lines, tabs and trailing blanks", false,
       kLine + "X-A: 1 \r\n\t 2 \t\r\n   3\r\nX-B: 4\r\n\r\n", End::kOpen, get11({{"X-A", "1 2 3"}, {"X-B", "4"}})},
      {"colon found on the continuation line", false, kLine + "x-a\r\n : 1\r\n\r\n", End::kOpen,
       get11({{"x-a ", "1"}})},
      {"continuation of a line whose name is empty is skipped with it", false, kLine + ": x\r\n y\r\nA: 1\r\n\r\n",
       End::kOpen, get11({{"A", "1"}})},
      {"first field line beginning with a blank", false, kLine + " Host: a\r\n\r\n", End::kOpen,
       only(HeadStatus::kFailed)},
      {"first field line beginning with a tab", false, kLine + "\tHost: a\r\n\r\n", End::kOpen,
       only(HeadStatus::kFailed)},

      {"names of token characters put into canonical form", false,
       kLine + "content-TYPE: a\r\nx-forwarded-for: b\r\nHOST: c\r\nx_y.z: d\r\n\r\n", End::kOpen,
       get11({{"Content-Type", "a"}, {"X-Forwarded-For", "b"}, {"Host", "c"}, {"X_y.z", "d"}})},
      {"other names kept as received", false,
       kLine + "x y: 1\r\nx\x80y-z: 2\r\nbad\x7fname: 3\r\nx{y}: 4\r\n\r\n", End::kOpen,
       get11({{"x y", "1"}, {"x\x80y-z", "2"}, {"bad\x7fname", "3"}, {"x{y}", "4"}})},
      // Such a name is refused later: it must not pass for the name without the blanks.
      {"blanks and tabs before the colon stay in the name", false,
       kLine + "x-a  : 1\r\nx-b\t: 2\r\nHost : 3\r\n\r\n", End::kOpen,
       get11({{"x-a  ", "1"}, {"x-b\t", "2"}, {"Host ", "3"}})},
      {"lines with an empty name skipped", false, kLine + ": x\r\nA: 1\r\n:y\r\n\r\n", End::kOpen,
       get11({{"A", "1"}})},
      {"value blanks and tabs trimmed, inner colon kept, empty value", false,
       kLine + "A:  \t v a l \t \r\nB:\r\nC:x:y\r\nD: \r\n\r\n", End::kOpen,
       get11({{"A", "v a l"}, {"B", ""}, {"C", "x:y"}, {"D", ""}})},
      {"a CR inside a line stays in the value", false, kLine + "A: x\ry\r\nB: z\r\r\n\r\n", End::kOpen,
       get11({{"A", "x\ry"}, {"B", "z\r"}})},
      {"repeated names keep every value in order", false, kLine + "A: 1\r\nb: 2\r\na: 3\r\n\r\n", End::kOpen,
       get11({{"A", "1"}, {"B", "2"}, {"A", "3"}})},
      {"field line without a colon", false, kLine + "A: 1\r\nno colon\r\n\r\n", End::kOpen,
       only(HeadStatus::kFailed)},

      {"nothing before the end", false, "", End::kAfter, only(HeadStatus::kEndBeforeRequest)},
      {"nothing yet", false, "", End::kOpen, only(HeadStatus::kNeedMore)},
      {"end inside the request line", false, "G", End::kAfter, only(HeadStatus::kFailed)},
      {"end after a request line without its line end", false, "GET / HTTP/1.1", End::kAfter,
       only(HeadStatus::kFailed)},
      {"end after the request line", false, kLine, End::kAfter, only(HeadStatus::kFailed)},
      {"end after a field line", false, kLine + "Host: a\r\n", End::kAfter, only(HeadStatus::kFailed)},
      {"end inside a field line", false, kLine + "Host: a", End::kAfter, only(HeadStatus::kFailed)},
      {"end after a lone CR where the empty line belongs", false, kLine + "Host: a\r\n\r", End::kAfter,
       only(HeadStatus::kFailed)},
      {"a head still arriving", false, kLine + "Host: a\r\n", End::kOpen, only(HeadStatus::kNeedMore)},

      {"request line with one blank", false, "GET /\r\n\r\n", End::kOpen, only(HeadStatus::kFailed)},
      {"empty request line", false, "\r\nGET / HTTP/1.1\r\n\r\n", End::kOpen, only(HeadStatus::kFailed)},
      {"version refused as soon as its line is complete", false, "GET / HTTP/1\r\n", End::kOpen,
       only(HeadStatus::kFailed)},
      {"target refused as soon as its line is complete", false, "GET /%zz HTTP/1.1\r\n", End::kOpen,
       only(HeadStatus::kFailed)},
      {"version with a trailing CR that no LF follows", false, "GET / HTTP/1.1\r", End::kAfter,
       only(HeadStatus::kFailed)},

      {"pipelined request left untaken", false,
       "GET /1 HTTP/1.1\r\nHost: a\r\n\r\nGET /2 HTTP/1.1\r\nHost: a\r\n\r\n", End::kOpen,
       complete("GET", "/1", "HTTP/1.1", 1, 1, "/1", {{"Host", "a"}}, "GET /2 HTTP/1.1\r\nHost: a\r\n\r\n")},
      {"line ends after a head are not the reader's", false, "GET / HTTP/1.0\n\n\r\n\r\nX", End::kOpen,
       complete("GET", "/", "HTTP/1.0", 1, 0, "/", {}, "\r\n\r\nX")},

      {"after POST: CR LF CR LF skipped", true, "\r\n\r\nGET / HTTP/1.1\r\nHost: a\r\n\r\n", End::kOpen,
       get11({{"Host", "a"}})},
      {"after POST: one LF skipped", true, "\nGET / HTTP/1.1\r\n\r\n", End::kOpen, get11({})},
      {"after POST: four bare LF skipped", true, "\n\n\n\nGET / HTTP/1.1\r\n\r\n", End::kOpen, get11({})},
      {"after POST: nothing to skip", true, "GET / HTTP/1.1\r\n\r\n", End::kOpen, get11({})},
      {"after POST: a fifth and sixth byte make an empty request line", true, "\r\n\r\n\r\nGET / HTTP/1.1\r\n\r\n",
       End::kOpen, only(HeadStatus::kFailed)},
      {"after POST: only stray bytes, then the end", true, "\r\n", End::kAfter,
       only(HeadStatus::kEndBeforeRequest)},
      {"after POST: waits for four bytes before skipping", true, "\r\nG", End::kOpen,
       only(HeadStatus::kNeedMore)},
      {"after POST: a short request after stray bytes at the end", true, "\nG", End::kAfter,
       only(HeadStatus::kFailed)},
  };
  for (const HeadCase& c : cases) {
    // Names the case in every failure raised by its runs.
    SCOPED_TRACE(c.name);
    expect_same_however_split(c.after_post, c.input, c.end, c.expected);
  }
}

// A path of 300,001 bytes and two values of 100,000 bytes, the second on a continuation line
// starting with a blank and a tab that the expectation joins with one blank. Pieces of 1, 7, 4096
// and 65536 bytes make every long line cross many piece boundaries, and "NEXT" after the head must
// come back untaken.
TEST(HeadReader, LongLinesArriveInManyPieces) {
  const std::string path = "/" + std::string(300'000, 'p');
  const std::string value = std::string(100'000, 'v');
  const std::string input = "GET " + path + "?q HTTP/1.1\r\nX-Long: " + value + "\r\n \t" + value + "\r\n\r\nNEXT";
  const Outcome expected =
      complete("GET", path + "?q", "HTTP/1.1", 1, 1, path, {{"X-Long", value + " " + value}}, "NEXT");
  for (const std::size_t size : {std::size_t{1}, std::size_t{7}, std::size_t{4096}, std::size_t{65536}}) {
    SCOPED_TRACE("pieces of " + std::to_string(size));
    std::vector<std::string_view> pieces;
    // The last piece may be shorter than `size`; `substr` stops at the end of the input.
    for (std::size_t at = 0; at < input.size(); at += size) pieces.push_back(std::string_view(input).substr(at, size));
    EXPECT_EQ(feed(false, pieces, End::kOpen), expected);
  }
}

// `times` copies of `piece` back to back; zero gives an empty string.
std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A slow client's head holds memory in step with what it sent, however long it waits; a large
// head's blocks go back to the system once it has been dealt with. The heads of each case are
// read one after another, in the pieces a connection's read buffer holds.
TEST(HeadReader, BuffersGrowWithWhatCameAndAreLetGo) {
  struct Case {
    const char* name;
    std::vector<std::string> heads;
  };
  // Heads range from a few kilobytes to nearly a mebibyte, some left unfinished and one case with
  // two heads read in a row by the same reader.
  const std::vector<Case> cases = {
      {"one long field, unfinished", {"GET / HTTP/1.1\r\nHost: x\r\nX-Fill: " + std::string(9'180, 'a')}},
      {"short fields, unfinished", {"GET / HTTP/1.1\r\nHost: x\r\n" + repeated("a:b\r\n", 535)}},
      {"a long target, then nothing", {"GET /" + std::string(9'189, 'a') + " HTTP/1.1\r\n"}},
      {"a whole head of many fields",
       {"POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n" + repeated("a:b\r\n", 600) + "\r\n"}},
      {"many fields, then a long target and more fields",
       {"GET / HTTP/1.1\r\nHost: x\r\n" + repeated("a:b\r\n", 300) + "\r\n",
        "GET /" + std::string(8'300, 'a') + " HTTP/1.1\r\nHost: x\r\n" + repeated("a:b\r\n", 600)}},
      // Its text takes a block of 8 KiB and the byte that ends it: one of its own.
      {"a 5 KB request line in a small head", {"GET /" + std::string(5'000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n"}},
      {"a head of nearly a mebibyte",
       {"GET /" + std::string(300'000, 'p') + " HTTP/1.1\r\n" + repeated("a:b\r\n", 20'000) + "X: " +
        std::string(500'000, 'v') + "\r\n\r\n"}},
  };
  // What a connection's read buffer holds.
  constexpr std::size_t kPiece = 4096;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The count is taken before the reader exists, so only what this case's reader and request
    // hold is measured.
    const std::size_t before = blocks::held();
    std::size_t sent = 0;
    {
      HeadReader reader;
      Request request;
      for (const std::string& head : c.heads) {
        // As a connection does: the last request's fields went with its head.
        reader.start(false);
        request.fields.reset();
        std::string pending;
        HeadStatus status = HeadStatus::kNeedMore;
        // At most kPiece bytes are added per read, and reading stops as soon as the status leaves
        // kNeedMore. An unfinished head simply ends its input still needing more.
        for (std::size_t at = 0; at < head.size() && status == HeadStatus::kNeedMore; at += kPiece) {
          pending += std::string_view(head).substr(at, kPiece);
          // Starting from zero, a read that takes nothing leaves `pending` whole for the next
          // piece.
          std::size_t consumed = 0;
          status = reader.read(pending, false, consumed, request);
          pending.erase(0, consumed);
        }
        // Both kNeedMore (unfinished heads) and kComplete are allowed; only a refused head ends
        // the case.
        ASSERT_NE(status, HeadStatus::kFailed);
        sent += head.size();
      }
      // Growth may be at most eight times the bytes sent. For example, the long-target case sends
      // 5 + 9,189 + 11 = 9,205 bytes, allowing 73,640 bytes held.
      EXPECT_LE(blocks::held() - before, 8 * sent) << "held for " << sent << " bytes";
      // Letting go of the reader and resetting the fields must together return every block taken,
      // bringing the count back to `before`.
      reader.let_go();
      request.fields.reset();
      EXPECT_EQ(blocks::held(), before) << "a grown buffer was kept";
    }
    // The reader and request are destroyed when the scope closes; the count must still read
    // `before`.
    EXPECT_EQ(blocks::held(), before);
  }
}

// The same reader serves every head of a connection, whatever became of the one before.
TEST(HeadReader, EachHeadStartsAfresh) {
  struct Step {
    bool after_post;
    std::string input;
    Outcome expected;
  };
  // The heads run in order on one reader: after a complete head, after POST, after a refused head
  // and after one left half-read.
  const std::vector<Step> steps = {
      {false, "POST /a HTTP/1.1\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n",
       complete("POST", "/a", "HTTP/1.1", 1, 1, "/a", {{"A", "1"}, {"B", "2"}, {"C", "3"}})},
      {true, "\r\nGET /b HTTP/1.0\r\nD: 4\r\n\r\n", complete("GET", "/b", "HTTP/1.0", 1, 0, "/b", {{"D", "4"}})},
      {false, "GET / HTTP/1.1\r\nX: 1\r\n 2\r\nno colon\r\n\r\n", only(HeadStatus::kFailed)},
      // Left in the middle of a continuation line (the connection went away)...
      {false, "GET / HTTP/1.1\r\nX: 1\r\n 2", only(HeadStatus::kNeedMore)},
      // ...and the next head knows nothing of it: its first field line may not continue anything.
      {false, "GET /c HTTP/1.1\r\n more\r\n\r\n", only(HeadStatus::kFailed)},
      {false, "GET /d HTTP/1.1\r\n\r\n", complete("GET", "/d", "HTTP/1.1", 1, 1, "/d", {})},
  };
  HeadReader reader;
  Request request;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE("head " + std::to_string(i));
    const Step& s = steps[i];
    // Each head calls `start` with its own flag; the second step's flag lets the reader skip its
    // leading CR LF.
    reader.start(s.after_post);
    std::size_t consumed = 0;
    // The whole input in one read with the end not told, so an unfinished head gives kNeedMore.
    const HeadStatus status = reader.read(s.input, false, consumed, request);
    Outcome got;
    got.status = status;
    if (status == HeadStatus::kComplete) {
      got = complete(std::string(request.method), std::string(request.target), std::string(request.version),
                     request.major, request.minor, std::string(request.path), {});
      for (const Field& f : request.fields.all()) got.fields.emplace_back(f.name, f.value);
      // What follows the consumed bytes. Every complete step's input ends with its head, so this
      // is empty.
      got.rest = s.input.substr(consumed);
    }
    EXPECT_EQ(got, s.expected);
  }
}

}  // namespace
}  // namespace bare::http
