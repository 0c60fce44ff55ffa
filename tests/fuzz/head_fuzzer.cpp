// Reads the input as the bytes of one connection: head after head, each framed and its body
// read, as pipelined requests are. The stream is read whole, byte by byte and in pieces of
// random sizes, and every reading must see the same requests, end at the same offsets and stop
// the same way: a request that depends on how the bytes were cut is one a peer can smuggle.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/http/body.h"
#include "launcher/http/head_reader.h"
#include "launcher/http/message.h"
#include "launcher/http/special.h"
#include "tests/fuzz/reference.h"
#include "tests/fuzz/stream.h"

namespace bare::fuzz {
namespace {

using http::BodyReader;
using http::BodyStatus;
using http::Framing;
using http::FramingFailure;
using http::HeadReader;
using http::HeadStatus;
using http::Request;

constexpr std::size_t kUnset = static_cast<std::size_t>(-1);

HeadStatus read_head(HeadReader& reader, Stream& stream, Request& request) {
  for (;;) {
    const std::string_view input = stream.pending();
    std::size_t consumed = kUnset;
    const HeadStatus status = reader.read(input, stream.at_end(), consumed, request);
    BARE_FUZZ_CHECK(consumed <= input.size());
    stream.take(consumed);
    if (status != HeadStatus::kNeedMore) return status;
    stream.receive();
  }
}

// What any field line gives: a name that a line split at the first colon can hold, already in
// canonical form, and a value within one line.
void check_field_lines(const Request& request) {
  for (const http::Field& f : request.fields.all()) {
    BARE_FUZZ_CHECK(!f.name.empty());
    BARE_FUZZ_CHECK(f.name.find_first_of(":\n") == std::string_view::npos);
    BARE_FUZZ_CHECK(http::canonical(f.name) == f.name);
    BARE_FUZZ_CHECK(f.value.find('\n') == std::string_view::npos);
  }
}

// The framing takes out every field it consumed, and a length it accepted is the number the
// field spells; one it refused is not a number in range.
void check_framing(const Request& request, FramingFailure failure, const Framing& framing,
                   std::optional<std::string_view> length_text) {
  if (failure == FramingFailure::kBadLength) {
    BARE_FUZZ_CHECK(length_text.has_value());
    BARE_FUZZ_CHECK(!content_length(http::trim_unicode_space(*length_text)).has_value());
  }
  if (failure != FramingFailure::kNone) return;
  BARE_FUZZ_CHECK(!request.fields.has("Transfer-Encoding"));
  BARE_FUZZ_CHECK(!request.fields.has("Trailer"));
  BARE_FUZZ_CHECK(request.fields.count("Content-Length") <= 1);
  BARE_FUZZ_CHECK(framing.declared_length >= -1);
  if (framing.chunked()) BARE_FUZZ_CHECK(request.at_least_1_1());
  if (request.method == "HEAD") {
    BARE_FUZZ_CHECK(framing.declared_length == 0);
  } else if (!framing.chunked() && request.fields.has("Content-Length")) {
    const auto expected = content_length(http::trim_unicode_space(*request.fields.first("Content-Length")));
    BARE_FUZZ_CHECK(expected.has_value());
    BARE_FUZZ_CHECK(*expected == framing.declared_length);
  }
}

// A head that passed the checks has only token characters in its names, no control byte but
// the tab in its values, and one "Host" field at most, which HTTP/1.1 requires.
void check_accepted(const Request& request, bool http2_preface) {
  std::size_t hosts = 0;
  for (const http::Field& f : request.fields.all()) {
    for (char c : f.name) BARE_FUZZ_CHECK(token_char(c));
    for (char c : f.value) BARE_FUZZ_CHECK(allowed_in_value(c));
    if (f.name != "Host") continue;
    ++hosts;
    for (char c : f.value) BARE_FUZZ_CHECK(host_char(c));
  }
  BARE_FUZZ_CHECK(hosts <= 1);
  if (request.at_least_1_1() && !http2_preface) BARE_FUZZ_CHECK(hosts == 1);
  BARE_FUZZ_CHECK(request.major == 1 || (request.major == 2 && request.minor == 0));
}

BodyStatus read_body(BodyReader& body, Stream& stream, std::string& out) {
  std::string bytes;
  const BodyStatus status = read_to_stop(body, stream, bytes, [](BodyStatus) {});
  put(out, "body", static_cast<std::int64_t>(status));
  if (status == BodyStatus::kEnd) {
    put(out, "data", bytes);
    put(out, "at", static_cast<std::int64_t>(stream.taken()));
  }
  return status;
}

// Everything a connection would act on, written out in order.
std::string read_connection(std::string_view wire, Split split, Choices& choices) {
  Stream stream(wire, split, choices);
  HeadReader reader;
  BodyReader body;
  Request request;
  std::string out;
  bool after_post = false;
  for (;;) {
    reader.start(after_post);
    const HeadStatus status = read_head(reader, stream, request);
    put(out, "head", static_cast<std::int64_t>(status));
    if (status != HeadStatus::kComplete) return out;
    put(out, "at", static_cast<std::int64_t>(stream.taken()));
    put(out, "method", request.method);
    put(out, "target", request.target);
    put(out, "version", request.version);
    put(out, "major", request.major);
    put(out, "minor", request.minor);
    put(out, "path", request.path);
    for (const http::Field& f : request.fields.all()) {
      put(out, "name", f.name);
      put(out, "value", f.value);
    }
    check_field_lines(request);

    const std::optional<std::string_view> length_text = request.fields.first("Content-Length");
    // Before the framing takes fields out: the preface has none at all.
    const bool preface = http::is_http2_preface(request);
    Framing framing;
    const FramingFailure failure = http::frame(request, framing);
    check_framing(request, failure, framing, length_text);
    put(out, "framing", static_cast<std::int64_t>(failure));
    if (failure != FramingFailure::kNone) return out;
    put(out, "length", framing.declared_length);
    put(out, "close", framing.request_close);
    put(out, "ambiguous", framing.ambiguous);

    // The checks that come after reading. A refused head still has its body read here, so
    // that an input without a "Host" field goes on to cover what follows it.
    const http::BadRequestCause cause = http::version_supported(request)
                                            ? http::check_fields(request, preface)
                                            : http::BadRequestCause::kUnsupportedVersion;
    put(out, "cause", http::cause_text(cause));
    if (cause == http::BadRequestCause::kNone) check_accepted(request, preface);
    put(out, "preface", preface);
    if (preface) BARE_FUZZ_CHECK(framing.declared_length == 0 && request.fields.all().empty());
    request.fields.remove("Host");
    put(out, "expect", static_cast<std::int64_t>(http::expectation(request, framing)));
    put(out, "options", http::is_server_wide_options(request));

    body.start(framing);
    if (read_body(body, stream, out) == BodyStatus::kFailed) return out;
    after_post = request.method == "POST";
  }
}

}  // namespace
}  // namespace bare::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view wire(reinterpret_cast<const char*>(data), size);
  bare::fuzz::check_every_split(wire, 1, bare::fuzz::read_connection);
  return 0;
}
