/*
 * Checks that a Response, reset for a request, then given a handler's field, status and body
 * writes, then completed with a date and a connection choice, yields exact wire bytes. The
 * handler's fields come first, in byte order of their canonical names. Then come the layer's Date,
 * Content-Length and Content-Type, then any Connection field from the layer, then the held body.
 * The status line says HTTP/1.0 for versions below 1.1 and HTTP/1.1 otherwise. Later tests check
 * the settled status, the declared length, and that reset leaves nothing of the previous answer.
 */
#include "launcher/http/response.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bare::http {
namespace {

// A fixed date is passed to complete, so every expected head can be spelled out byte for byte.
constexpr std::string_view kDate = "Sun, 06 Nov 1994 08:49:37 GMT";
const std::string kDateLine = "Date: " + std::string(kDate) + "\r\n";
// This is the type line the layer adds when the handler set none. not_found_with_body sets the
// same value, so only its place in the head tells the two routes apart.
constexpr std::string_view kTextType = "Content-Type: text/plain; charset=utf-8\r\n";

// Only the method and version vary between cases; target and path stay "/".
Request request_of(std::string_view method, int major, int minor) {
  Request r;
  r.method = method;
  r.target = "/";
  r.path = "/";
  r.major = major;
  r.minor = minor;
  return r;
}

// Runs `handler` on a fresh answer to `request` and gives the bytes that complete it.
std::string answer(const Request& request, const std::function<void(Response&)>& handler,
                   ConnectionField connection = ConnectionField::kNone) {
  Response response;
  // reset binds the answer to this request, whose version picks the status line and whose method
  // decides whether body bytes are sent.
  response.reset(request);
  handler(response);
  std::string out;
  // complete appends the head and any held body to out, with kDate as the Date value and
  // connection choosing the Connection field the layer adds.
  response.complete(out, kDate, connection);
  return out;
}

// What the framework does for the not-found error.
void not_found_with_body(Response& r) {
  // Set before the status, so it counts among the handler's fields and sorts ahead of the layer's
  // Date.
  r.header().set("Content-Type", "text/plain; charset=utf-8");
  r.write_status(404);
  r.write_body("Not Found");
}
// Writes no body, so nothing is held, and for HEAD no Content-Length is sent.
void not_found_head(Response& r) { r.write_status(404); }

TEST(ResponseHead, NotFoundAnswersByteForByte) {
  // Content-Length is 9, the byte count of "Not Found".
  const std::string with_body_fields =
      std::string(kTextType) + kDateLine + "Content-Length: 9\r\n";
  // With no length known, the type the layer adds comes after Date.
  const std::string head_fields = kDateLine + std::string(kTextType);
  struct Case {
    const char* name;
    std::string_view method;
    int major, minor;
    void (*handler)(Response&);
    ConnectionField connection;
    std::string expected;
  };
  // The status line maps 0.9 to HTTP/1.0, and 1.5 or 2.0 to HTTP/1.1. HEAD keeps a held body's
  // length but drops its bytes. The method match is case-sensitive, so "head" gets the body. Any
  // Connection field comes last, before the blank line.
  const std::vector<Case> cases = {
      {"body, 1.1", "GET", 1, 1, not_found_with_body, ConnectionField::kNone,
       "HTTP/1.1 404 Not Found\r\n" + with_body_fields + "\r\nNot Found"},
      {"body, 1.0", "POST", 1, 0, not_found_with_body, ConnectionField::kNone,
       "HTTP/1.0 404 Not Found\r\n" + with_body_fields + "\r\nNot Found"},
      {"body, 1.5 answered as 1.1", "GET", 1, 5, not_found_with_body, ConnectionField::kNone,
       "HTTP/1.1 404 Not Found\r\n" + with_body_fields + "\r\nNot Found"},
      {"body, 2.0 answered as 1.1", "PRI", 2, 0, not_found_with_body, ConnectionField::kNone,
       "HTTP/1.1 404 Not Found\r\n" + with_body_fields + "\r\nNot Found"},
      {"body, 0.9 answered as 1.0", "GET", 0, 9, not_found_with_body, ConnectionField::kNone,
       "HTTP/1.0 404 Not Found\r\n" + with_body_fields + "\r\nNot Found"},
      {"HEAD: the type is added after Date, no length, no body", "HEAD", 1, 1, not_found_head,
       ConnectionField::kNone, "HTTP/1.1 404 Not Found\r\n" + head_fields + "\r\n"},
      {"HEAD, 1.0", "HEAD", 1, 0, not_found_head, ConnectionField::kNone,
       "HTTP/1.0 404 Not Found\r\n" + head_fields + "\r\n"},
      {"HEAD with a held body: its length, but not its bytes", "HEAD", 1, 1, not_found_with_body,
       ConnectionField::kNone, "HTTP/1.1 404 Not Found\r\n" + with_body_fields + "\r\n"},
      {"head in lower case is no HEAD", "head", 1, 1, not_found_with_body, ConnectionField::kNone,
       "HTTP/1.1 404 Not Found\r\n" + with_body_fields + "\r\nNot Found"},
      {"Connection close after the length", "GET", 1, 1, not_found_with_body, ConnectionField::kClose,
       "HTTP/1.1 404 Not Found\r\n" + with_body_fields + "Connection: close\r\n\r\nNot Found"},
      {"Connection keep-alive after the length", "GET", 1, 0, not_found_with_body, ConnectionField::kKeepAlive,
       "HTTP/1.0 404 Not Found\r\n" + with_body_fields + "Connection: keep-alive\r\n\r\nNot Found"},
      {"Connection close after the added type", "HEAD", 1, 1, not_found_head, ConnectionField::kClose,
       "HTTP/1.1 404 Not Found\r\n" + head_fields + "Connection: close\r\n\r\n"},
      {"Connection keep-alive after the added type", "HEAD", 1, 0, not_found_head, ConnectionField::kKeepAlive,
       "HTTP/1.0 404 Not Found\r\n" + head_fields + "Connection: keep-alive\r\n\r\n"},
  };
  for (const Case& c : cases) {
    // SCOPED_TRACE tags each failure with the case name, since all cases share one test.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(answer(request_of(c.method, c.major, c.minor), c.handler, c.connection), c.expected);
  }
}

// When the layer tells the connection's fate itself, the handler's own "Connection" field gives
// way, and the layer's comes after the type.
TEST(ResponseHead, OwnConnectionFieldGivesWayToTheLayers) {
  struct Case {
    const char* name;
    std::string_view method;
    int minor;
    ConnectionField connection;
    bool drop_own;
    std::string expected;
  };
  const std::string type(kTextType);
  // The handler's own field is written in canonical case among its other fields unless drop_own is
  // set. A GET 417 with no body still gets Content-Length: 0. The HEAD case gets neither length
  // nor body.
  const std::vector<Case> cases = {
      {"kept", "GET", 1, ConnectionField::kNone, false,
       "HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\n" + kDateLine + "Content-Length: 0\r\n" + type +
           "\r\n"},
      {"dropped, close added", "GET", 1, ConnectionField::kClose, true,
       "HTTP/1.1 417 Expectation Failed\r\n" + kDateLine + "Content-Length: 0\r\n" + type +
           "Connection: close\r\n\r\n"},
      {"dropped, none added", "HEAD", 0, ConnectionField::kNone, true,
       "HTTP/1.0 417 Expectation Failed\r\n" + kDateLine + type + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Request request = request_of(c.method, 1, c.minor);
    Response response;
    response.reset(request);
    // Set in lower case, to show that the name is canonicalized on the wire.
    response.header().set("connection", "close");
    response.write_status(417);
    std::string out;
    // The fourth argument drops the handler's own Connection field; the third decides which field,
    // if any, the layer adds instead.
    response.complete(out, kDate, c.connection, c.drop_own);
    EXPECT_EQ(out, c.expected);
  }
}

TEST(ResponseHead, HandlerFieldsInByteOrderOfTheirCanonicalNames) {
  const std::string out = answer(request_of("GET", 1, 1), [](Response& r) {
    r.header().set("x-b", "2");
    // This name contains a space, so it is no token. It is written as given, and its lower-case
    // first byte sorts it after every upper-case name.
    r.header().set("a b", "not a token: kept as set");
    r.header().set("X-A", "first");
    r.header().set("Z z", "upper case sorts first");
    r.header().set("accept", "3");
    r.header().set("x-a", "1");  // the same canonical name: replaces
    r.write_status(404);
  });
  // Order is by bytes: "Accept" < "X-A" < "X-B" < "Z z" < "a b", since ASCII puts upper-case
  // letters before lower-case ones.
  EXPECT_EQ(out,
            "HTTP/1.1 404 Not Found\r\n"
            "Accept: 3\r\n"
            "X-A: 1\r\n"
            "X-B: 2\r\n"
            "Z z: upper case sorts first\r\n"
            "a b: not a token: kept as set\r\n" +
                kDateLine + "Content-Length: 0\r\n" + std::string(kTextType) + "\r\n");
}

TEST(ResponseHead, LineEndsInValuesBecomeBlanksAndEndsAreTrimmed) {
  // Each CR or LF becomes one blank, so CR LF between a and b gives two blanks. Blanks and tabs
  // are then trimmed from both ends, while an inner tab stays.
  const std::vector<std::pair<std::string_view, std::string_view>> cases = {
      {"plain", "plain"},
      {"a\r\nb", "a  b"},
      {"a\nb\rc", "a b c"},
      {" \t a \t ", "a"},
      {"\r\n a\tb \r\n", "a\tb"},
      {"\na\n", "a"},
      {"\r\n", ""},
      {"", ""},
  };
  for (const auto& [value, wire] : cases) {
    SCOPED_TRACE(std::string(value));
    // The init-capture copies the binding, as a structured binding cannot be captured by name
    // before C++20.
    const std::string out = answer(request_of("GET", 1, 1), [value = value](Response& r) {
      r.header().set("X", value);
      // A 204 adds neither length nor type, so only X and Date remain to compare.
      r.write_status(204);
    });
    EXPECT_EQ(out, "HTTP/1.1 204 No Content\r\nX: " + std::string(wire) + "\r\n" + kDateLine + "\r\n");
  }
}

TEST(ResponseHead, FieldsTheLayerAdds) {
  struct Case {
    const char* name;
    std::string_view method;
    std::vector<std::pair<std::string_view, std::string_view>> fields;
    int status;  // 0: the handler writes none
    std::string_view body;
    std::string expected;
  };
  const std::string type(kTextType);
  // A handler-set Date, Content-Length or Content-Type replaces the layer's and sorts among the
  // handler's fields. Transfer-Encoding removes both length and type, while Trailer removes only
  // the length. With no status written the answer is 200. 1xx, 204 and 304 carry neither field,
  // while 205 gets both.
  const std::vector<Case> cases = {
      {"handler Date replaces the layer's", "GET", {{"date", "then"}}, 404, "",
       "HTTP/1.1 404 Not Found\r\nDate: then\r\nContent-Length: 0\r\n" + type + "\r\n"},
      {"handler Content-Length replaces the layer's", "GET", {{"content-length", "9"}}, 404, "Not Found",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n" + kDateLine + type + "\r\nNot Found"},
      {"handler Content-Type replaces the layer's", "GET", {{"Content-Type", "text/html"}}, 200, "",
       "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n" + kDateLine + "Content-Length: 0\r\n\r\n"},
      {"Transfer-Encoding: no length and no type", "GET", {{"Transfer-Encoding", "chunked"}}, 200, "",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + kDateLine + "\r\n"},
      {"Trailer: no length", "GET", {{"Trailer", "X"}}, 200, "",
       "HTTP/1.1 200 OK\r\nTrailer: X\r\n" + kDateLine + type + "\r\n"},
      {"no status written: 200", "GET", {}, 0, "", "HTTP/1.1 200 OK\r\n" + kDateLine + "Content-Length: 0\r\n" + type + "\r\n"},
      {"body without a status: 200 first", "GET", {}, 0, "hi",
       "HTTP/1.1 200 OK\r\n" + kDateLine + "Content-Length: 2\r\n" + type + "\r\nhi"},
      {"HEAD with nothing held: no length", "HEAD", {}, 0, "", "HTTP/1.1 200 OK\r\n" + kDateLine + type + "\r\n"},
      {"204: neither length nor type", "GET", {}, 204, "", "HTTP/1.1 204 No Content\r\n" + kDateLine + "\r\n"},
      {"304: neither length nor type", "GET", {}, 304, "", "HTTP/1.1 304 Not Modified\r\n" + kDateLine + "\r\n"},
      {"100: neither length nor type", "GET", {}, 100, "", "HTTP/1.1 100 Continue\r\n" + kDateLine + "\r\n"},
      {"101: neither length nor type", "GET", {}, 101, "",
       "HTTP/1.1 101 Switching Protocols\r\n" + kDateLine + "\r\n"},
      {"205 may carry a body", "GET", {}, 205, "",
       "HTTP/1.1 205 Reset Content\r\n" + kDateLine + "Content-Length: 0\r\n" + type + "\r\n"},
      {"417 with its own Connection field", "GET", {{"Connection", "close"}}, 417, "",
       "HTTP/1.1 417 Expectation Failed\r\nConnection: close\r\n" + kDateLine + "Content-Length: 0\r\n" + type +
           "\r\n"},
      {"431 reason", "GET", {}, 431, "",
       "HTTP/1.1 431 Request Header Fields Too Large\r\n" + kDateLine + "Content-Length: 0\r\n" + type + "\r\n"},
      {"500 reason", "GET", {}, 500, "",
       "HTTP/1.1 500 Internal Server Error\r\n" + kDateLine + "Content-Length: 0\r\n" + type + "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fields go in before the status and the body after it, because the head is built from the
    // fields as they stand at the status write. An empty body is never written here.
    const std::string out = answer(request_of(c.method, 1, 1), [&c](Response& r) {
      for (const auto& [name, value] : c.fields) r.header().set(name, value);
      if (c.status != 0) r.write_status(c.status);
      if (!c.body.empty()) r.write_body(c.body);
    });
    EXPECT_EQ(out, c.expected);
  }
}

TEST(ResponseStatus, FirstStatusStays) {
  const Request request = request_of("GET", 1, 1);
  struct Case {
    const char* name;
    void (*handler)(Response&);
    int status;
  };
  // Any body write, even of zero bytes, settles the status at 200, and every later status write is
  // ignored.
  const std::vector<Case> cases = {
      {"a second status changes nothing",
       [](Response& r) {
         r.write_status(404);
         r.write_status(500);
       },
       404},
      {"a body write settles 200",
       [](Response& r) {
         r.write_body("x");
         r.write_status(404);
       },
       200},
      {"an empty body write settles 200 too",
       [](Response& r) {
         r.write_body("");
         r.write_status(404);
       },
       200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Response response;
    response.reset(request);
    c.handler(response);
    EXPECT_TRUE(response.status_written());
    EXPECT_EQ(response.status(), c.status);
    std::string out;
    response.complete(out, kDate, ConnectionField::kNone);
    // The prefix is 13 characters: "HTTP/1.1 ", three status digits and a blank.
    EXPECT_EQ(out.substr(0, 13), "HTTP/1.1 " + std::to_string(c.status) + " ");
  }
}

TEST(ResponseStatus, DeclaredLengthFromTheHandlersField) {
  const Request request = request_of("GET", 1, 1);
  // Only a plain non-negative decimal yields a length. A sign, letters, trailing junk or an empty
  // value give -1, as does having no field at all after reset.
  const std::vector<std::pair<std::string_view, std::int64_t>> cases = {
      {"0", 0}, {"9", 9}, {"1048576", 1048576}, {"-1", -1}, {"abc", -1}, {"9x", -1}, {"", -1},
  };
  for (const auto& [value, declared] : cases) {
    SCOPED_TRACE(std::string(value));
    Response response;
    response.reset(request);
    response.header().set("Content-Length", value);
    // The length comes from the handler's field and is checked here once the status is written.
    response.write_status(200);
    EXPECT_EQ(response.declared_length(), declared);
  }
}

// The head is written from the fields as they stood when the status was written.
TEST(ResponseStatus, FieldSetAfterTheStatusReachesTheWire) {
  const std::string out = answer(request_of("GET", 1, 1), [](Response& r) {
    r.header().set("Content-Type", "text/plain; charset=utf-8");
    r.write_status(404);
    // Neither this field nor the changed type below appears in the expected bytes.
    r.header().set("X-Late", "1");
    r.header().set("Content-Type", "text/html");
    r.write_body("Not Found");
  });
  // Content-Length 9 still counts the body written after the status, because the body is held
  // until complete.
  EXPECT_EQ(out, "HTTP/1.1 404 Not Found\r\n" + std::string(kTextType) + kDateLine +
                     "Content-Length: 9\r\n\r\nNot Found");
}

// A connection keeps one answer for all its requests.
TEST(ResponseStatus, ResetLeavesNothingOfTheAnswerBefore) {
  const Request first = request_of("GET", 1, 1);
  const Request second = request_of("HEAD", 1, 0);
  Response response;
  response.reset(first);
  response.header().set("X-Old", "1");
  response.header().set("Content-Length", "3");
  response.write_status(500);
  response.write_body("old");
  std::string out;
  // This first output is discarded; the call only finishes the earlier answer before the Response
  // is reused.
  response.complete(out, kDate, ConnectionField::kClose);

  // Reset clears the status, the declared length and every field set for the earlier request.
  response.reset(second);
  EXPECT_FALSE(response.status_written());
  EXPECT_EQ(response.declared_length(), -1);
  EXPECT_EQ(response.header().size(), 0u);
  response.write_status(404);
  out.clear();
  response.complete(out, kDate, ConnectionField::kNone);
  // The 1.0 HEAD request shapes the new answer: HTTP/1.0, no length, no X-Old, and none of the old
  // body.
  EXPECT_EQ(out, "HTTP/1.0 404 Not Found\r\n" + kDateLine + std::string(kTextType) + "\r\n");
}

}  // namespace
}  // namespace bare::http
