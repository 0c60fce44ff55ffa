#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "launcher/http/body.h"
#include "launcher/http/message.h"
#include "launcher/http/response.h"

// The answers the layer gives by itself instead of handing a request on, and the checks of a
// head that lead to them.
namespace bare::http {

// Why a head that was read cannot be served. These are the only faults whose words reach the
// peer, after the bad-request answer; every other fault gets that answer bare.
enum class BadRequestCause : std::uint8_t {
  kNone,
  kUnsupportedVersion,
  kMissingHost,
  kTooManyHosts,
  kMalformedHost,
  kInvalidHeaderName,
  kInvalidHeaderValue,
};

std::string_view cause_text(BadRequestCause cause);

// HTTP/1.x, or the version 2.0 of the HTTP/2 connection preface's request line.
bool version_supported(const Request& request);

// "PRI * HTTP/2.0" and the empty line: what an HTTP/2 client sends first on a connection that
// it takes to speak HTTP/2. It is never spoken here. Asked of the head as it was read, before
// its framing takes fields out of it.
bool is_http2_preface(const Request& request);

// The checks of a head whose version is supported, in their order: the "Host" field (required
// from HTTP/1.1 on, once, of host characters; the preface has none to give), then every
// field's name and values. One pass over the fields.
BadRequestCause check_fields(const Request& request, bool http2_preface);

// The bad-request answer: 88 bytes, then ": " and the cause when there is one.
void append_bad_request(std::string& out, BadRequestCause cause);

// The answer to a head that did not fit in the head allowance.
inline constexpr std::string_view kHeadTooLargeAnswer =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"
    "431 Request Header Fields Too Large";

// Written before the body of a request that expects it is read.
inline constexpr std::string_view kContinueLine = "HTTP/1.1 100 Continue\r\n\r\n";

enum class Expectation : std::uint8_t {
  kNone,      // nothing to do: no expectation, or "100-continue" with no body to wait for
  kContinue,  // the body is read only after the interim continue line
  kFailed,    // an expectation that cannot be met: the expectation-failed answer
};

// What the first "Expect" field asks for.
Expectation expectation(const Request& request, const Framing& framing);

// The method exactly "OPTIONS" and the target exactly "*": a question about the server itself,
// which the layer answers.
bool is_server_wide_options(const Request& request);

// The most of a body that the server-wide options answer reads and drops.
inline constexpr std::int64_t kOptionsBodyLimit = 4096;

// The expectation-failed answer, as far as the handler part goes.
void answer_expectation_failed(Response& response);
// The server-wide options answer, before its body is read.
void answer_server_wide_options(Response& response);
// The same answer, once its body turned out longer than the limit.
void options_body_too_long(Response& response);

}  // namespace bare::http
