#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "launcher/http/message.h"

namespace bare::http {

enum class HeadStatus : std::uint8_t {
  kComplete,          // the head was read; the request is filled in
  kNeedMore,          // every byte given was taken; more input is needed
  kEndBeforeRequest,  // the input ended before the first byte of a request line
  kFailed,            // the head cannot be read (its faults are never shown to the peer)
};

// Reads one request head at a time from whatever bytes arrive, in pieces of any size: lines end
// at LF (a CR just before it is dropped), the request line is checked as soon as it is complete,
// and field lines are joined with their continuation lines. No I/O of its own.
class HeadReader {
 public:
  // Prepares for the next head. After a request with the method exactly "POST", up to four
  // stray CR or LF bytes before the next request line are skipped.
  void start(bool after_post);

  // Takes bytes from the front of `input` and reports how many in `consumed`; the rest must be
  // offered again with what follows. `at_end`: nothing will follow `input`.
  HeadStatus read(std::string_view input, bool at_end, std::size_t& consumed, Request& request);

  // Forgets the head read last, and lets go of the buffers that a large head made grow. The
  // request filled from it must not be used any more.
  void let_go();

 private:
  enum class State : std::uint8_t { kSkipStray, kRequestLine, kFieldLine, kFieldNext, kContinuation };
  enum class Line : std::uint8_t { kComplete, kNeedMore, kNoBytes };
  struct Span {
    std::uint32_t offset;
    std::uint32_t size;
  };
  struct FieldSpan {
    Span name;
    Span value;
  };

  Line take_line(std::string_view input, std::size_t& pos, bool at_end);
  bool finish_request_line();
  bool finish_field();
  void trim_line_end();
  void fill(Request& request);
  std::string_view view(Span s) const { return std::string_view(text_).substr(s.offset, s.size); }
  Span span_of(std::string_view part) const {
    return {static_cast<std::uint32_t>(part.data() - text_.data()), static_cast<std::uint32_t>(part.size())};
  }

  State state_ = State::kRequestLine;
  bool first_field_ = true;
  Text text_;                    // the head's lines as assembled
  std::size_t line_start_ = 0;   // the physical line being assembled
  std::size_t field_start_ = 0;  // the field line, with its continuations, being assembled
  Span method_{}, target_{}, version_{};
  int major_ = 0;
  int minor_ = 0;
  Text path_;
  Buffer<FieldSpan> fields_;
};

}  // namespace bare::http
