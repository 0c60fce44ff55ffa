/*
 * Works out from a request's head where its body ends, then hands out that body's bytes from the
 * connection's buffer. frame runs frame_coding, then frame_length, then frame_trailer, in that
 * order: frame_length needs to know whether chunked was recorded, and frame_coding may already
 * have removed "Content-Length". Each step takes the framing fields it reads out of the request's
 * fields. BodyReader::start takes the resulting Framing, and next then either counts down a
 * declared length or passes bytes through the chunked decoder.
 */
#include "launcher/http/body.h"

#include <algorithm>

#include "launcher/http/chars.h"
#include "launcher/http/reuse.h"

namespace bare::http {
namespace {

// The UTF-8 forms of the white space characters beyond ASCII (the Unicode White_Space
// property).
constexpr std::string_view kWideSpaces[] = {
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// The range from tab to CR also takes in LF, vertical tab and form feed.
bool is_ascii_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Gives the byte length of one white space character at the front: 1 for ASCII, or the UTF-8
// length of a matching wide space, or 0 when there is none.
std::size_t leading_space(std::string_view s) {
  if (s.empty()) return 0;
  if (is_ascii_space(s.front())) return 1;
  for (std::string_view w : kWideSpaces) {
    if (s.starts_with(w)) return w.size();
  }
  return 0;
}

std::size_t trailing_space(std::string_view s) {
  if (s.empty()) return 0;
  if (is_ascii_space(s.back())) return 1;
  for (std::string_view w : kWideSpaces) {
    if (s.ends_with(w)) return w.size();
  }
  return 0;
}

// Only ASCII letters are folded: a coding spelled with other characters is not one we know.
bool is_coding(std::string_view piece, std::string_view name) { return chars::equal_ignoring_ascii_case(piece, name); }

// A name whose canonical form is `canonical_name`: only a name of token characters is put
// into canonical form, and then the case of its letters is all that differs.
bool names_field(std::string_view name, std::string_view canonical_name) {
  // The token check comes first, so a name holding any non-token byte never counts as the field,
  // whatever its letters.
  return chars::all_in(chars::kTchar, name) && chars::equal_ignoring_ascii_case(name, canonical_name);
}

// Tracing the loop: "chunked" records 1; "chunked, chunked" gives kTooManyCodings; "gzip, chunked"
// gives kUnsupportedCoding. "identity" stops the loop, so nothing after it is checked. An empty
// value matches neither name and is unsupported.
FramingFailure frame_coding(Request& request, bool& chunked, bool& ambiguous) {
  const std::optional<std::string_view> first = request.fields.first("Transfer-Encoding");
  if (!first) return FramingFailure::kNone;
  request.fields.remove("Transfer-Encoding");
  // With chunked left false, frame_length then frames the body by "Content-Length" alone.
  if (!request.at_least_1_1()) {
    // The coding is ignored, so its bytes would be read as the next request.
    ambiguous = true;
    return FramingFailure::kNone;
  }
  // A length beside a coding, whatever the coding says, is what a smuggled request looks like:
  // a server or proxy in front of this one may frame the body by the other field (RFC 9112,
  // 6.3).
  if (request.fields.has("Content-Length")) ambiguous = true;
  int recorded = 0;
  std::string_view rest = *first;
  for (;;) {
    const std::size_t comma = rest.find(',');
    const std::string_view piece = trim_unicode_space(rest.substr(0, comma));
    if (is_coding(piece, "identity")) break;
    if (!is_coding(piece, "chunked")) return FramingFailure::kUnsupportedCoding;
    ++recorded;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (recorded > 1) return FramingFailure::kTooManyCodings;
  if (recorded == 1) {
    // Once chunked is recorded the length is dropped, so frame_length counts no "Content-Length"
    // and sets -1.
    request.fields.remove("Content-Length");
    chunked = true;
  }
  return FramingFailure::kNone;
}

// For HEAD the length is always 0, and only a single "0" is accepted beside it. A chunked body
// wins over any length, but two or more length lines fail first.
FramingFailure frame_length(Request& request, bool chunked, std::int64_t& length) {
  const std::size_t count = request.fields.count("Content-Length");
  if (request.method == "HEAD") {
    length = 0;
    if (count == 0 || (count == 1 && *request.fields.first("Content-Length") == "0")) return FramingFailure::kNone;
    return FramingFailure::kHeadWithLength;
  }
  if (count >= 2) return FramingFailure::kMultipleLengths;
  if (chunked) {
    length = -1;
    return FramingFailure::kNone;
  }
  length = 0;
  if (count == 0) return FramingFailure::kNone;
  const std::string_view text = trim_unicode_space(*request.fields.first("Content-Length"));
  // A value that is only white space counts as no length at all: the field is removed and the body
  // is empty.
  if (text.empty()) {
    request.fields.remove("Content-Length");
    return FramingFailure::kNone;
  }
  return parse_content_length(text, length) ? FramingFailure::kNone : FramingFailure::kBadLength;
}

// Reads every "Trailer" line, skipping empty items such as the gap in "a,,b". Names that would
// change the framing are refused. The field is removed even when it is accepted.
FramingFailure frame_trailer(Request& request, bool chunked) {
  if (!request.fields.has("Trailer")) return FramingFailure::kNone;
  bool named = false;
  for (const Field& f : request.fields.all()) {
    if (f.name != "Trailer") continue;
    std::string_view rest = f.value;
    for (;;) {
      const std::size_t comma = rest.find(',');
      const std::string_view piece = chars::trim(rest.substr(0, comma), chars::is_blank_or_line_end);
      if (!piece.empty()) {
        if (names_field(piece, "Transfer-Encoding") || names_field(piece, "Trailer") ||
            names_field(piece, "Content-Length")) {
          return FramingFailure::kBadTrailerKey;
        }
        named = true;
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  request.fields.remove("Trailer");
  if (named && !chunked) return FramingFailure::kTrailerWithoutChunked;
  return FramingFailure::kNone;
}

}  // namespace

// Loops until neither end starts with a space, so " \t5\r " becomes "5".
std::string_view trim_unicode_space(std::string_view s) {
  while (const std::size_t n = leading_space(s)) s.remove_prefix(n);
  while (const std::size_t n = trailing_space(s)) s.remove_suffix(n);
  return s;
}

// "+0" and "-0" both give 0, while "-5", "+" and "" fail.
bool parse_content_length(std::string_view text, std::int64_t& value) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return false;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Checked before the step, which could otherwise wrap past the largest unsigned value
    // and land on a small length.
    if (n > (static_cast<std::uint64_t>(INT64_MAX) - digit) / 10) return false;
    n = n * 10 + digit;
  }
  if (negative && n != 0) return false;
  value = static_cast<std::int64_t>(n);
  return true;
}

FramingFailure frame(Request& request, Framing& framing) {
  framing = Framing{};
  // On HTTP/1.1 or later only "close" ends the connection. Before 1.1 the connection closes unless
  // "keep-alive" is listed, so a 1.0 request without "Connection" closes.
  framing.request_close =
      request.at_least_1_1()
          ? field_lists_word(request.fields, "Connection", "close")
          : field_lists_word(request.fields, "Connection", "close") ||
                !field_lists_word(request.fields, "Connection", "keep-alive");
  bool chunked = false;
  if (const auto f = frame_coding(request, chunked, framing.ambiguous); f != FramingFailure::kNone) return f;
  if (const auto f = frame_length(request, chunked, framing.declared_length); f != FramingFailure::kNone) return f;
  return frame_trailer(request, chunked);
}

void BodyReader::start(const Framing& framing) {
  // -1 selects chunked and a positive value selects by length; unread_ stays 0 for the other
  // kinds.
  kind_ = framing.declared_length == 0 ? Kind::kNone : framing.chunked() ? Kind::kChunked : Kind::kLength;
  unread_ = framing.declared_length > 0 ? static_cast<std::uint64_t>(framing.declared_length) : 0;
  if (kind_ == Kind::kChunked) decoder_.start();
  closing_ = framing.request_close;
  // A request with no body starts as ended, so next answers kEnd at once.
  end_seen_ = kind_ == Kind::kNone;
  failed_ = false;
  closed_ = false;
  abandoned_ = false;
}

BodyStatus BodyReader::next(std::string_view input, bool at_end, std::size_t max_data, std::size_t& consumed,
                            std::size_t& data) {
  consumed = 0;
  data = 0;
  // The end is checked before failure or close, so a body read to its end keeps reporting kEnd
  // after close().
  if (end_seen_) return BodyStatus::kEnd;
  if (failed_ || closed_) return BodyStatus::kFailed;
  if (kind_ == Kind::kLength) {
    // For a length-delimited body, empty input with at_end means the peer stopped short, which
    // fails.
    if (input.empty()) {
      if (!at_end) return BodyStatus::kNeedMore;
      failed_ = true;  // the connection ended before the declared length
      return BodyStatus::kFailed;
    }
    // Example: unread 10, input 4 bytes, max_data 100 gives n = 4, leaving unread 6. Every byte
    // taken is body, so consumed equals data.
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>({unread_, static_cast<std::uint64_t>(input.size()), max_data}));
    unread_ -= n;
    consumed = data = n;
    end_seen_ = unread_ == 0;
    return BodyStatus::kData;
  }
  switch (decoder_.next(input, at_end, max_data, consumed, data)) {
    case ChunkStatus::kData:
      return BodyStatus::kData;
    case ChunkStatus::kNeedMore:
      return BodyStatus::kNeedMore;
    case ChunkStatus::kEnd:
      end_seen_ = true;
      return BodyStatus::kEnd;
    case ChunkStatus::kFailed:
      break;
  }
  // The failure is kept, so every later call returns kFailed.
  failed_ = true;
  return BodyStatus::kFailed;
}

}  // namespace bare::http
