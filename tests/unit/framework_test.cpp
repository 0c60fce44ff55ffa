/*
 * The framework answers every request with 404 Not Found. Each request goes through http::Response
 * as the connection layer would: reset with the request, serve, then complete with a fixed date
 * and no Connection field. The full bytes are compared, so field order counts. Only the exact
 * method "HEAD" gets the head form, which has no Content-Length and no body.
 */
#include "launcher/framework/framework.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "launcher/http/response.h"

namespace bare::framework {
namespace {

// A fixed date lets answers be compared byte for byte.
constexpr std::string_view kDate = "Sun, 06 Nov 1994 08:49:37 GMT";

// Content-Length 9 is the length of "Not Found".
std::string not_found_with_body(std::string_view version) {
  return std::string(version) +
         " 404 Not Found\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "Date: " +
         std::string(kDate) +
         "\r\n"
         "Content-Length: 9\r\n"
         "\r\n"
         "Not Found";
}

// The HEAD answer puts Date before Content-Type and carries no Content-Length.
std::string not_found_head(std::string_view version) {
  return std::string(version) + " 404 Not Found\r\nDate: " + std::string(kDate) +
         "\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n";
}

// Hands one request to the framework and completes its answer as the layer does.
std::string serve(Framework& framework, http::Response& response, std::string_view method, std::string_view path,
                  int minor = 1) {
  http::Request request;
  request.method = method;
  // An empty path gets an absolute-form target, so the request line's target is never empty.
  request.target = path.empty() ? std::string_view("http://h") : path;
  request.path = path;
  request.major = 1;
  request.minor = minor;
  response.reset(request);
  framework.serve(response, request);
  EXPECT_EQ(response.status(), 404);
  std::string out;
  // kNone asks complete() to add no Connection field.
  response.complete(out, kDate, http::ConnectionField::kNone);
  return out;
}

TEST(Framework, EveryRequestGetsNotFoundAndOnlyHeadGoesWithoutBody) {
  // A path of a million bytes; the trace shows only its first 20.
  const std::string long_path = "/" + std::string(1'000'000, 'x');
  // Lower-case or mixed-case "head", and "HEAD " with a trailing space, are not HEAD and get the
  // body.
  const std::vector<std::string_view> methods = {
      "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH",
      "head", "Head", "HEAD ", "get", "FOO", "PRI", "",
  };
  const std::vector<std::string_view> paths = {"/", "/index.html", "", "*", "/a b\x01", long_path};
  Framework framework;
  for (const std::string_view method : methods) {
    for (const std::string_view path : paths) {
      SCOPED_TRACE("[" + std::string(method) + "] [" + std::string(path.substr(0, 20)) + "]");
      http::Response response;
      const std::string expected = method == "HEAD" ? not_found_head("HTTP/1.1") : not_found_with_body("HTTP/1.1");
      EXPECT_EQ(serve(framework, response, method, path), expected);
    }
  }
}

// Contexts go back to the pool and come out again for the next request, which must see
// nothing of the one before.
TEST(Framework, EachRequestStartsFresh) {
  Framework framework;
  http::Response response;
  // One Response serves all 50 requests, with HEAD, the HTTP version and the empty path changing
  // from one request to the next.
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    const bool head = i % 3 == 1;
    const int minor = i % 2;
    const std::string_view version = minor == 1 ? "HTTP/1.1" : "HTTP/1.0";
    EXPECT_EQ(serve(framework, response, head ? "HEAD" : "GET", i % 5 == 0 ? "" : "/p", minor),
              head ? not_found_head(version) : not_found_with_body(version));
  }
  // A second instance shares the pool of this thread and answers the same.
  Framework other;
  http::Response fresh;
  EXPECT_EQ(serve(other, fresh, "GET", "/"), not_found_with_body("HTTP/1.1"));
}

}  // namespace
}  // namespace bare::framework
