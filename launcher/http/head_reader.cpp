#include "launcher/http/head_reader.h"

#include <algorithm>
#include <cstring>

#include "launcher/http/chars.h"
#include "launcher/http/request_line.h"

namespace bare::http {
namespace {

using chars::is_blank;

}  // namespace

void HeadReader::start(bool after_post) {
  state_ = after_post ? State::kSkipStray : State::kRequestLine;
  first_field_ = true;
  let_go();
  line_start_ = 0;
  field_start_ = 0;
}

void HeadReader::let_go() {
  text_.clear();
  path_.clear();
  fields_.clear();
  let_go_if_grown(text_);
  let_go_if_grown(path_);
  let_go_if_grown(fields_);
}

HeadReader::Line HeadReader::take_line(std::string_view input, std::size_t& pos, bool at_end) {
  const char* begin = input.data() + pos;
  const std::size_t available = input.size() - pos;
  if (const void* lf = std::memchr(begin, '\n', available)) {
    const std::size_t n = static_cast<const char*>(lf) - begin;
    text_.append(begin, n);
    pos += n + 1;
    if (text_.size() > line_start_ && text_.back() == '\r') text_.pop_back();
    return Line::kComplete;
  }
  text_.append(begin, available);
  pos = input.size();
  if (!at_end) return Line::kNeedMore;
  // The input ended inside a line: what came of it counts as a whole line.
  return text_.size() > line_start_ ? Line::kComplete : Line::kNoBytes;
}

void HeadReader::trim_line_end() {
  while (text_.size() > line_start_ && is_blank(text_.back())) text_.pop_back();
}

bool HeadReader::finish_request_line() {
  const std::string_view line = std::string_view(text_).substr(line_start_);
  RequestLine parts;
  if (!split_request_line(line, parts)) return false;
  if (!parse_version(parts.version, major_, minor_)) return false;
  if (!parse_target(parts.method, parts.target, path_)) return false;
  method_ = span_of(parts.method);
  target_ = span_of(parts.target);
  version_ = span_of(parts.version);
  return true;
}

bool HeadReader::finish_field() {
  char* line = text_.data() + field_start_;
  const std::size_t size = text_.size() - field_start_;
  const auto* colon = static_cast<const char*>(std::memchr(line, ':', size));
  if (colon == nullptr) return false;
  // White space before the colon stays in the name, which then fails the name check: a peer in
  // front of us may take "Transfer-Encoding : chunked" for the coding, or "Host : x" for the
  // host, so such a line must not pass here as a field of another name (RFC 9112, 5.1).
  const std::size_t name_end = colon - line;
  // A line with an empty name is passed over.
  if (name_end == 0) return true;
  std::size_t value_start = colon - line + 1;
  while (value_start < size && is_blank(line[value_start])) ++value_start;
  canonicalize(line, name_end);
  fields_.push_back({{static_cast<std::uint32_t>(field_start_), static_cast<std::uint32_t>(name_end)},
                     {static_cast<std::uint32_t>(field_start_ + value_start),
                      static_cast<std::uint32_t>(size - value_start)}});
  return true;
}

void HeadReader::fill(Request& request) {
  request.method = view(method_);
  request.target = view(target_);
  request.version = view(version_);
  request.major = major_;
  request.minor = minor_;
  request.path = path_;
  request.fields.reset();
  request.fields.reserve(fields_.size());
  for (const FieldSpan& f : fields_) request.fields.add(view(f.name), view(f.value));
  // The request has the fields now: the positions of a head of very many are not held while it
  // is served, which may take long (its body can be slow to come).
  fields_.clear();
  let_go_if_grown(fields_);
}

HeadStatus HeadReader::read(std::string_view input, bool at_end, std::size_t& consumed, Request& request) {
  std::size_t pos = 0;
  for (;;) {
    switch (state_) {
      case State::kSkipStray: {
        // Waits for four bytes, so that a CR LF CR LF after a body is skipped as a whole.
        if (input.size() < 4 && !at_end) {
          consumed = 0;
          return HeadStatus::kNeedMore;
        }
        const std::size_t limit = std::min<std::size_t>(4, input.size());
        while (pos < limit && (input[pos] == '\r' || input[pos] == '\n')) ++pos;
        state_ = State::kRequestLine;
        break;
      }
      case State::kRequestLine: {
        const Line line = take_line(input, pos, at_end);
        consumed = pos;
        if (line == Line::kNeedMore) return HeadStatus::kNeedMore;
        if (line == Line::kNoBytes) return HeadStatus::kEndBeforeRequest;
        if (!finish_request_line()) return HeadStatus::kFailed;
        line_start_ = text_.size();
        state_ = State::kFieldLine;
        break;
      }
      case State::kFieldLine: {
        const Line line = take_line(input, pos, at_end);
        consumed = pos;
        if (line == Line::kNeedMore) return HeadStatus::kNeedMore;
        if (line == Line::kNoBytes) return HeadStatus::kFailed;  // the head was cut short
        if (text_.size() == line_start_) {
          fill(request);
          return HeadStatus::kComplete;
        }
        // There is no field line before the first one for it to continue.
        if (first_field_ && is_blank(text_[line_start_])) return HeadStatus::kFailed;
        first_field_ = false;
        trim_line_end();
        field_start_ = line_start_;
        while (is_blank(text_[field_start_])) ++field_start_;
        state_ = State::kFieldNext;
        break;
      }
      case State::kFieldNext: {
        // Whether a field line is whole shows only with the first byte of the next line.
        if (pos == input.size()) {
          consumed = pos;
          if (!at_end) return HeadStatus::kNeedMore;
          return HeadStatus::kFailed;  // the head was cut short (its last field is moot)
        }
        if (is_blank(input[pos])) {
          text_ += ' ';
          line_start_ = text_.size();
          state_ = State::kContinuation;
          break;
        }
        if (!finish_field()) {
          consumed = pos;
          return HeadStatus::kFailed;
        }
        line_start_ = text_.size();
        state_ = State::kFieldLine;
        break;
      }
      case State::kContinuation: {
        const Line line = take_line(input, pos, at_end);
        consumed = pos;
        if (line == Line::kNeedMore) return HeadStatus::kNeedMore;
        std::size_t lead = 0;
        while (line_start_ + lead < text_.size() && is_blank(text_[line_start_ + lead])) ++lead;
        text_.erase(line_start_, lead);
        trim_line_end();
        state_ = State::kFieldNext;
        break;
      }
    }
  }
}

}  // namespace bare::http
