#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "launcher/http/chunked.h"
#include "launcher/http/message.h"

namespace bare::http {

// Why a head's body framing cannot be accepted. The peer never sees these: it gets the
// bad-request answer without a cause.
enum class FramingFailure : std::uint8_t {
  kNone,
  kUnsupportedCoding,     // a coding other than chunked or identity
  kTooManyCodings,        // chunked recorded more than once
  kHeadWithLength,        // "HEAD" with a "Content-Length" other than one "0"
  kMultipleLengths,       // "Content-Length" on two or more lines
  kBadLength,             // not a decimal number from 0 to the signed 64-bit maximum
  kBadTrailerKey,         // a declared trailer that would change the framing
  kTrailerWithoutChunked  // declared trailer names on a body that is not chunked
};

// Where a request's body ends, decided from its head.
struct Framing {
  std::int64_t declared_length = 0;  // 0: no body; above 0: that many bytes; -1: chunked
  bool request_close = false;        // the word close (or, on HTTP/1.0, no keep-alive) in "Connection"
  // The head carried framing that a server or proxy in front of this one may read otherwise
  // (RFC 9112, sections 6.1 and 6.3): "Transfer-Encoding" with "Content-Length" on HTTP/1.1 or
  // later, or "Transfer-Encoding" on HTTP/1.0. The connection is not used again after it.
  bool ambiguous = false;

  bool chunked() const { return declared_length < 0; }
};

// Frames a request whose head has just been read: the "Transfer-Encoding", "Content-Length"
// and "Trailer" fields that the framing consumes are taken out of the request's fields.
FramingFailure frame(Request& request, Framing& framing);

// Reads a "Content-Length" value: an optional sign and decimal digits, never below zero.
bool parse_content_length(std::string_view text, std::int64_t& value);

// Removes Unicode white space (as UTF-8) from both ends.
std::string_view trim_unicode_space(std::string_view s);

enum class BodyStatus : std::uint8_t {
  kData,      // body bytes were taken: the last `data` of the `consumed` bytes
  kNeedMore,  // more input is needed
  kEnd,       // the body has been read to its end
  kFailed,    // the body cannot be read further
};

// One request's body as the layer reads it: by its length, or chunked. Like the head reader it
// works on whatever bytes the connection holds, so what is not the body's stays for the next
// request.
class BodyReader {
 public:
  void start(const Framing& framing);

  bool present() const { return kind_ != Kind::kNone; }
  bool chunked() const { return kind_ == Kind::kChunked; }
  bool end_seen() const { return end_seen_; }
  bool closed() const { return closed_; }
  bool abandoned() const { return abandoned_; }
  bool closing() const { return closing_; }
  std::uint64_t unread() const { return unread_; }  // of a length-delimited body

  void close() { closed_ = true; }
  void abandon() { abandoned_ = true; }

  // Takes at most `max_data` (at least 1) body bytes from the front of `input`.
  BodyStatus next(std::string_view input, bool at_end, std::size_t max_data, std::size_t& consumed,
                  std::size_t& data);

 private:
  enum class Kind : std::uint8_t { kNone, kLength, kChunked };

  Kind kind_ = Kind::kNone;
  std::uint64_t unread_ = 0;
  ChunkedDecoder decoder_;
  bool closing_ = false;
  bool end_seen_ = false;
  bool failed_ = false;
  bool closed_ = false;
  bool abandoned_ = false;
};

}  // namespace bare::http
