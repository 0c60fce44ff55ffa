#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/console/failure.h"

// How the bytes of one write become the characters a console shows: UTF-8 decoded by the
// Unicode standard's table of well-formed sequences, one U+FFFD for each byte at which no such
// sequence starts, the unfinished start of a character held back for the next write, and the
// characters handed over in UTF-16 chunks of bounded size.
namespace bare::console {

// What the console took of one hand-over: a number of UTF-16 code units, or a failure.
struct ConsoleTake {
  std::size_t units = 0;
  std::optional<WriteFailure> failure;
};

// The console's own write call.
class ConsoleSink {
 public:
  virtual ~ConsoleSink() = default;
  virtual ConsoleTake write_console(std::u16string_view units) = 0;
};

// At most this many characters go to the console in one call.
inline constexpr std::size_t kConsoleChunkCharacters = 16000;

// Appends the characters of `bytes` to `out` and returns how many bytes were consumed. What is
// left, one to three bytes, begins a well-formed sequence that stops short of its end.
std::size_t decode_utf8(std::string_view bytes, std::u32string& out);

// The console path of one standard file. Not locked: its owner holds its lock for each write.
class ConsoleText {
 public:
  ConsoleText();

  // Decodes the held-back bytes and `bytes` and hands the characters to `sink`. A refusal of
  // the console drops the rest of this write; the bytes held back now stay held back.
  std::optional<WriteFailure> write(std::string_view bytes, ConsoleSink& sink);

  std::string_view held_back() const { return {held_, held_size_}; }

 private:
  char held_[3] = {};
  std::size_t held_size_ = 0;
  std::string joined_;
  std::u32string characters_;
  std::u16string units_;
};

}  // namespace bare::console
