#include "launcher/http/chunked.h"

#include <algorithm>
#include <cstring>

#include "launcher/http/chars.h"

namespace bare::http {
namespace {


// The trailer's field lines up to and including the first empty line, with the syntax of a
// request head: lines end at LF (a CR before it dropped), a line beginning with a blank or a
// tab continues the one before it, and every other line needs a colon. Returns the length
// taken, or 0 when a line breaks that syntax.
std::size_t trailer_fields_length(std::string_view section) {
  std::size_t pos = 0;
  bool first = true;
  for (;;) {
    const std::size_t lf = section.find('\n', pos);
    if (lf == std::string_view::npos) return 0;
    std::string_view line = section.substr(pos, lf - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    pos = lf + 1;
    if (line.empty()) return pos;
    if (chars::is_blank(line.front())) {
      if (first) return 0;  // there is no field line before it to continue
      continue;
    }
    if (line.find(':') == std::string_view::npos) return 0;
    first = false;
  }
}

}  // namespace

void ChunkedDecoder::start() {
  state_ = State::kSize;
  left_ = 0;
  failure_ = ChunkFailure::kNone;
}

ChunkStatus ChunkedDecoder::fail(ChunkFailure f) {
  state_ = State::kFailed;
  failure_ = f;
  return ChunkStatus::kFailed;
}

ChunkFailure ChunkedDecoder::parse_size(std::string_view line) {
  while (!line.empty() && chars::is_blank_or_line_end(line.back())) line.remove_suffix(1);
  // A chunk extension is ignored, whatever its form.
  if (const std::size_t semi = line.find(';'); semi != std::string_view::npos) line = line.substr(0, semi);
  std::uint64_t size = 0;
  int digits = 0;
  for (char c : line) {
    if (!chars::is_hex(c)) return ChunkFailure::kInvalidSizeByte;
    if (++digits > kMaxChunkSizeDigits) return ChunkFailure::kSizeTooLarge;
    size = size << 4 | static_cast<std::uint64_t>(chars::hex_value(c));
  }
  left_ = size;
  return ChunkFailure::kNone;
}

ChunkStatus ChunkedDecoder::read_trailer(std::string_view input, bool at_end, std::size_t& pos) {
  const std::string_view section = input.substr(pos);
  if (section.size() < 2) {
    if (at_end) return fail(ChunkFailure::kTrailerEnd);
    return ChunkStatus::kNeedMore;
  }
  if (section[0] == '\r' && section[1] == '\n') {
    pos += 2;
    state_ = State::kDone;
    return ChunkStatus::kEnd;
  }
  // The section must show its end, CR LF CR LF, within its first 4,096 bytes before any of it
  // is read as fields.
  const std::size_t end = section.substr(0, kTrailerLimit).find("\r\n\r\n");
  if (end == std::string_view::npos) {
    if (at_end || section.size() >= kTrailerLimit) return fail(ChunkFailure::kTrailerTooLong);
    return ChunkStatus::kNeedMore;
  }
  const std::size_t taken = trailer_fields_length(section);
  if (taken == 0) return fail(ChunkFailure::kTrailerSyntax);
  pos += taken;
  state_ = State::kDone;
  return ChunkStatus::kEnd;
}

ChunkStatus ChunkedDecoder::next(std::string_view input, bool at_end, std::size_t max_data, std::size_t& consumed,
                                 std::size_t& data) {
  std::size_t pos = 0;
  data = 0;
  consumed = 0;
  for (;;) {
    switch (state_) {
      case State::kSize: {
        const std::size_t lf = input.find('\n', pos);
        if (lf == std::string_view::npos) {
          if (input.size() - pos >= kChunkLineLimit) return fail(ChunkFailure::kLineTooLong);
          if (at_end) return fail(ChunkFailure::kUnexpectedEnd);
          consumed = pos;
          return ChunkStatus::kNeedMore;
        }
        if (lf + 1 - pos >= kChunkLineLimit) return fail(ChunkFailure::kLineTooLong);
        if (const ChunkFailure f = parse_size(input.substr(pos, lf - pos)); f != ChunkFailure::kNone) return fail(f);
        pos = lf + 1;
        consumed = pos;
        state_ = left_ == 0 ? State::kTrailer : State::kData;
        break;
      }
      case State::kData: {
        if (pos == input.size()) {
          // The end of the input here counts as the end of the body, so the trailer that
          // cannot follow is what fails.
          if (at_end) return fail(ChunkFailure::kTrailerEnd);
          consumed = pos;
          return ChunkStatus::kNeedMore;
        }
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>({left_, static_cast<std::uint64_t>(input.size() - pos), max_data}));
        left_ -= n;
        pos += n;
        consumed = pos;
        data = n;
        if (left_ == 0) state_ = State::kDataEnd;
        return ChunkStatus::kData;
      }
      case State::kDataEnd: {
        const std::size_t available = input.size() - pos;
        if (available == 0) {
          if (at_end) return fail(ChunkFailure::kTrailerEnd);
          consumed = pos;
          return ChunkStatus::kNeedMore;
        }
        if (input[pos] != '\r') return fail(ChunkFailure::kMalformed);
        if (available == 1) {
          if (at_end) return fail(ChunkFailure::kUnexpectedEnd);
          consumed = pos;
          return ChunkStatus::kNeedMore;
        }
        if (input[pos + 1] != '\n') return fail(ChunkFailure::kMalformed);
        pos += 2;
        consumed = pos;
        state_ = State::kSize;
        break;
      }
      case State::kTrailer: {
        const ChunkStatus s = read_trailer(input, at_end, pos);
        consumed = s == ChunkStatus::kFailed ? 0 : pos;
        return s;
      }
      case State::kDone:
        consumed = pos;
        return ChunkStatus::kEnd;
      case State::kFailed:
        consumed = 0;
        return ChunkStatus::kFailed;
    }
  }
}

}  // namespace bare::http
