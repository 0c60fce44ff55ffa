// What the fuzz targets share: a check that stops the run, and a byte stream that arrives in
// pieces the way a connection receives it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

// Aborts, so that the fuzzer keeps the input and shows the stack.
#define BARE_FUZZ_CHECK(condition)                                                        \
  do {                                                                                    \
    if (!(condition)) {                                                                   \
      std::fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__); \
      std::abort();                                                                       \
    }                                                                                     \
  } while (0)

namespace bare::fuzz {

// Choices drawn from the input itself, so that an input the fuzzer keeps replays exactly.
class Choices {
 public:
  explicit Choices(std::string_view input, std::uint64_t salt) : state_(salt) {
    for (unsigned char c : input) state_ = (state_ ^ c) * 0x100000001b3ULL;
  }

  std::uint64_t next() {
    std::uint64_t z = state_ += 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }

  // From 1 to `most`, small sizes far more often than large ones: the boundaries that matter
  // sit a byte or two apart.
  std::size_t size_up_to(std::size_t most) {
    static constexpr std::size_t kScales[] = {2, 8, 64, 4096};
    const std::size_t scale = kScales[next() % 4];
    return 1 + next() % (scale < most ? scale : most);
  }

 private:
  std::uint64_t state_;
};

enum class Split : std::uint8_t {
  kWhole,        // one piece, with the end of the stream: how a parser reads it at best
  kByteByByte,   // every byte a read of its own
  kRandomSizes,  // pieces of sizes drawn from the input
};

// The bytes a connection holds: what it received and the parser has not taken yet. Like a
// connection, it hands the untaken bytes back in front of the next piece, and learns of the
// stream's end either with the last bytes or from a read of its own that brings nothing.
class Stream {
 public:
  Stream(std::string_view wire, Split split, Choices& choices)
      : wire_(wire), split_(split), choices_(choices), end_with_last_(split == Split::kWhole || choices.next() % 2) {
    receive();
  }

  std::string_view pending() const { return pending_; }
  bool at_end() const { return at_end_; }
  std::size_t taken() const { return taken_; }  // from the start of the stream

  void take(std::size_t n) {
    BARE_FUZZ_CHECK(n <= pending_.size());
    pending_.erase(0, n);
    taken_ += n;
  }

  // Only a parser that was not told of the end may ask for more; anything else would leave
  // the connection waiting for ever.
  void receive() {
    BARE_FUZZ_CHECK(!at_end_);
    const std::size_t left = wire_.size() - fed_;
    if (left == 0) {
      at_end_ = true;
      return;
    }
    std::size_t n = left;
    if (split_ == Split::kByteByByte) n = 1;
    if (split_ == Split::kRandomSizes) n = choices_.size_up_to(left);
    pending_.append(wire_.substr(fed_, n));
    fed_ += n;
    at_end_ = fed_ == wire_.size() && end_with_last_;
  }

  // How many body bytes the next read may hand over (at least one).
  std::size_t max_data() {
    if (split_ == Split::kWhole) return std::numeric_limits<std::size_t>::max();
    return choices_.size_up_to(8192);
  }

 private:
  std::string_view wire_;
  Split split_;
  Choices& choices_;
  bool end_with_last_;
  std::string pending_;
  std::size_t fed_ = 0;
  std::size_t taken_ = 0;
  bool at_end_ = false;
};

// A fresh byte-by-byte read costs a pass over the pending bytes per byte; above this size the
// random pieces alone stand for it, so that one run stays short.
inline constexpr std::size_t kByteByByteLimit = 2048;

// Reads a body through `decoder` (whose next() takes input, end, limit and reports consumed
// and data bytes) until it ends or fails, checking what every read must hold, and appends the
// body bytes to `bytes`. `after_read` checks more of the decoder after each read.
template <class Decoder, class AfterRead>
auto read_to_stop(Decoder& decoder, Stream& stream, std::string& bytes, AfterRead after_read) {
  constexpr std::size_t kUnset = static_cast<std::size_t>(-1);
  for (;;) {
    const std::string_view input = stream.pending();
    const std::size_t max_data = stream.max_data();
    std::size_t consumed = kUnset;
    std::size_t data = kUnset;
    const auto status = decoder.next(input, stream.at_end(), max_data, consumed, data);
    using Status = decltype(status);
    BARE_FUZZ_CHECK(consumed <= input.size());
    BARE_FUZZ_CHECK(data <= consumed && data <= max_data);
    // Taking no byte while saying it took some would spin the connection.
    BARE_FUZZ_CHECK((status == Status::kData) == (data > 0));
    after_read(status);
    bytes.append(input.substr(consumed - data, data));
    stream.take(consumed);
    if (status == Status::kData) continue;
    if (status == Status::kNeedMore) {
      stream.receive();
      continue;
    }
    // The end and a failure both hold for good, and take nothing more.
    std::size_t again_consumed = kUnset;
    std::size_t again_data = kUnset;
    BARE_FUZZ_CHECK(decoder.next(stream.pending(), stream.at_end(), 1, again_consumed, again_data) == status);
    BARE_FUZZ_CHECK(again_consumed == 0 && again_data == 0);
    return status;
  }
}

// A value written out for comparing transcripts.
inline void put(std::string& out, std::string_view label, std::string_view text) {
  out += label;
  out += '[';
  out += std::to_string(text.size());
  out += ']';
  out += text;
  out += '\n';
}

inline void put(std::string& out, std::string_view label, std::int64_t n) { put(out, label, std::to_string(n)); }

// A transcript as it can be shown on a terminal.
inline std::string shown(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\n' || (c >= 0x20 && c < 0x7f && c != '\\')) {
      out += static_cast<char>(c);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// Both transcripts are shown when they differ, the whole reading first.
inline void check_same(const std::string& whole, const std::string& split, const char* how) {
  if (whole == split) return;
  std::fprintf(stderr, "read whole:\n%s\nread %s:\n%s\n", shown(whole).c_str(), how, shown(split).c_str());
  BARE_FUZZ_CHECK(whole == split);
}

// Reads `wire` whole, byte by byte (when short enough) and twice in random pieces with
// `read(wire, split, choices)`, and checks that every reading gives the same transcript.
template <class Read>
void check_every_split(std::string_view wire, std::uint64_t salt, Read read) {
  Choices choices(wire, salt);
  const std::string whole = read(wire, Split::kWhole, choices);
  if (wire.size() <= kByteByByteLimit) check_same(whole, read(wire, Split::kByteByByte, choices), "byte by byte");
  for (int round = 0; round < 2; ++round) {
    check_same(whole, read(wire, Split::kRandomSizes, choices), "in random pieces");
  }
}

}  // namespace bare::fuzz
