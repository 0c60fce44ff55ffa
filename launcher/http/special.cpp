/*
 * Decides which request heads the layer refuses or answers itself, and writes those answers. A
 * head that was read is first checked with version_supported, then with check_fields, whose cause
 * append_bad_request spells out after the fixed 400 answer. The first "Expect" field is sorted
 * into continue, failed or nothing, and a server-wide OPTIONS request gets an empty answer. Each
 * helper that sets "Connection: close" does so before a status is written, so the field reaches
 * the head.
 */
#include "launcher/http/special.h"

#include "launcher/http/chars.h"
#include "launcher/http/reuse.h"

namespace bare::http {
namespace {

// No Content-Length is given, so a cause appended after this body is still part of it; the body
// ends where the connection closes.
constexpr std::string_view kBadRequestAnswer =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n400 Bad Request";

}  // namespace

std::string_view cause_text(BadRequestCause cause) {
  switch (cause) {
    case BadRequestCause::kNone: return "";
    case BadRequestCause::kUnsupportedVersion: return "unsupported protocol version";
    case BadRequestCause::kMissingHost: return "missing required Host header";
    case BadRequestCause::kTooManyHosts: return "too many Host headers";
    case BadRequestCause::kMalformedHost: return "malformed Host header";
    case BadRequestCause::kInvalidHeaderName: return "invalid header name";
    case BadRequestCause::kInvalidHeaderValue: return "invalid header value";
  }
  // Reached only by a value outside the enumerators; it gets the bare answer.
  return "";
}

bool version_supported(const Request& request) {
  if (request.major == 1) return true;
  // Any HTTP/1 minor passes, but version 2.0 passes only as "PRI * HTTP/2.0": "GET / HTTP/2.0" is
  // refused.
  return request.major == 2 && request.minor == 0 && request.method == "PRI" && request.target == "*";
}

bool is_http2_preface(const Request& request) {
  return request.version == "HTTP/2.0" && request.method == "PRI" && request.target == "*" &&
         request.fields.all().empty();
}

BadRequestCause check_fields(const Request& request, bool http2_preface) {
  std::size_t hosts = 0;
  std::string_view host;
  BadRequestCause field_fault = BadRequestCause::kNone;
  for (const Field& f : request.fields.all()) {
    // Only the first Host's value is kept, and Host fields are counted even after a field fault,
    // so Host faults win: a bad name followed by two Hosts gives kTooManyHosts.
    if (f.name == "Host" && ++hosts == 1) host = f.value;
    if (field_fault != BadRequestCause::kNone) continue;
    if (f.name.empty() || !chars::all_in(chars::kTchar, f.name)) {
      field_fault = BadRequestCause::kInvalidHeaderName;
    } else if (chars::any_in(chars::kForbiddenInValue, f.value)) {
      field_fault = BadRequestCause::kInvalidHeaderValue;
    }
  }
  // An HTTP/1.0 head may leave Host out.
  if (hosts == 0 && request.at_least_1_1() && !http2_preface) return BadRequestCause::kMissingHost;
  if (hosts > 1) return BadRequestCause::kTooManyHosts;
  if (hosts == 1 && !chars::all_in(chars::kHost, host)) return BadRequestCause::kMalformedHost;
  return field_fault;
}

void append_bad_request(std::string& out, BadRequestCause cause) {
  out += kBadRequestAnswer;
  // With kNone, the 88 bytes go out with nothing after them.
  if (cause == BadRequestCause::kNone) return;
  out += ": ";
  out += cause_text(cause);
}

Expectation expectation(const Request& request, const Framing& framing) {
  const std::optional<std::string_view> expect = request.fields.first("Expect");
  if (value_has_word(expect, "100-continue")) {
    // An HTTP/1.0 client cannot know the interim answer, and with no body it has nothing to
    // hold back.
    return request.at_least_1_1() && framing.declared_length != 0 ? Expectation::kContinue : Expectation::kNone;
  }
  // Any other non-empty Expect, such as "foo", fails; an empty Expect value counts as none.
  return expect && !expect->empty() ? Expectation::kFailed : Expectation::kNone;
}

bool is_server_wide_options(const Request& request) { return request.method == "OPTIONS" && request.target == "*"; }

void answer_expectation_failed(Response& response) {
  response.header().set("Connection", "close");
  response.write_status(417);
}

void answer_server_wide_options(Response& response) { response.header().set("Content-Length", "0"); }

void options_body_too_long(Response& response) {
  // No status has been written yet, so the field still reaches the head.
  response.header().set("Connection", "close");
}

}  // namespace bare::http
