#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bare::http {

// A chunk-size line, its line feed included, must be shorter than the read buffer, and so must
// the trailer section up to its blank line.
inline constexpr std::size_t kChunkLineLimit = 4'096;
inline constexpr std::size_t kTrailerLimit = 4'096;
inline constexpr int kMaxChunkSizeDigits = 16;

enum class ChunkStatus : std::uint8_t {
  kData,      // body bytes were taken: the last `data` of the `consumed` bytes
  kNeedMore,  // more input is needed; what could not be used yet was left
  kEnd,       // the last chunk and the trailer have been read
  kFailed,    // see failure(); every later call fails the same way
};

enum class ChunkFailure : std::uint8_t {
  kNone,
  kUnexpectedEnd,        // the input ended inside a size line, or between the CR and LF after data
  kLineTooLong,          // no line feed within the read buffer
  kInvalidSizeByte,      // a byte other than a hexadecimal digit in a size
  kSizeTooLarge,         // a seventeenth digit
  kMalformed,            // chunk data not followed by CR LF
  kTrailerEnd,           // the input ended before or within the trailer
  kTrailerTooLong,       // no CR LF CR LF within the first 4,096 bytes of the trailer section
  kTrailerSyntax,        // a trailer line that is not a field line
};

// Decodes the chunked transfer coding (RFC 9112, section 7.1) with its trailer, from whatever
// bytes arrive, in pieces of any size. A size line or a trailer section is taken only once it
// is whole in `input`, so `input` must be able to hold 4,096 bytes. No I/O of its own; body
// bytes are pointed at, never copied.
class ChunkedDecoder {
 public:
  void start();

  // Takes bytes from the front of `input` and reports how many in `consumed`; the rest must be
  // offered again with what follows. `at_end`: nothing will follow `input`. At most `max_data`
  // body bytes (at least 1) are taken in one call.
  ChunkStatus next(std::string_view input, bool at_end, std::size_t max_data, std::size_t& consumed,
                   std::size_t& data);

  ChunkFailure failure() const { return failure_; }

 private:
  enum class State : std::uint8_t { kSize, kData, kDataEnd, kTrailer, kDone, kFailed };

  ChunkStatus fail(ChunkFailure f);
  ChunkFailure parse_size(std::string_view line);
  ChunkStatus read_trailer(std::string_view input, bool at_end, std::size_t& pos);

  State state_ = State::kSize;
  std::uint64_t left_ = 0;  // bytes left in the current chunk
  ChunkFailure failure_ = ChunkFailure::kNone;
};

}  // namespace bare::http
