#include "launcher/console/console_text.h"

#include <algorithm>

namespace bare::console {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct LeadRule {
  std::size_t length;          // 0: no well-formed sequence starts with this byte
  unsigned char second_low;    // the range that the second byte must lie in
  unsigned char second_high;
};

// The Unicode standard's table of well-formed UTF-8 byte sequences: it rules out overlong
// forms, the surrogates U+D800 to U+DFFF and everything above U+10FFFF through the range of
// the second byte; later bytes are always 80 to BF.
constexpr LeadRule lead_rule(unsigned char b) {
  if (b < 0x80) return {1, 0, 0};
  if (b < 0xC2) return {0, 0, 0};
  if (b < 0xE0) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b < 0xF0) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b < 0xF4) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

constexpr bool in_range(unsigned char b, unsigned char low, unsigned char high) { return b >= low && b <= high; }

void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

}  // namespace

std::size_t decode_utf8(std::string_view bytes, std::u32string& out) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    const LeadRule rule = lead_rule(lead);
    if (rule.length == 1) {
      out += lead;
      ++i;
      continue;
    }
    // How many bytes from `i` on follow this lead's rules, up to its full length.
    std::size_t good = rule.length == 0 ? 0 : 1;
    while (good > 0 && good < rule.length && i + good < bytes.size()) {
      const auto b = static_cast<unsigned char>(bytes[i + good]);
      const bool fits = good == 1 ? in_range(b, rule.second_low, rule.second_high) : in_range(b, 0x80, 0xBF);
      if (!fits) break;
      ++good;
    }
    if (good > 0 && good == rule.length) {
      char32_t c = lead & (0x7F >> rule.length);
      for (std::size_t k = 1; k < rule.length; ++k) c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
      out += c;
      i += rule.length;
    } else if (good > 0 && i + good == bytes.size()) {
      // The start of a character that the next write may finish.
      break;
    } else {
      out += kReplacement;
      ++i;
    }
  }
  return i;
}

ConsoleText::ConsoleText() {
  // A write of up to 256 characters needs no further memory.
  joined_.reserve(256);
  characters_.reserve(256);
  units_.reserve(512);
}

std::optional<WriteFailure> ConsoleText::write(std::string_view bytes, ConsoleSink& sink) {
  std::string_view input = bytes;
  if (held_size_ > 0) {
    joined_.assign(held_, held_size_);
    joined_ += bytes;
    input = joined_;
    held_size_ = 0;
  }
  characters_.clear();
  const std::size_t consumed = decode_utf8(input, characters_);
  held_size_ = input.size() - consumed;
  std::copy(input.begin() + static_cast<std::ptrdiff_t>(consumed), input.end(), held_);

  for (std::size_t start = 0; start < characters_.size(); start += kConsoleChunkCharacters) {
    const std::size_t end = std::min(characters_.size(), start + kConsoleChunkCharacters);
    units_.clear();
    for (std::size_t k = start; k < end; ++k) append_utf16(units_, characters_[k]);
    std::u16string_view rest = units_;
    while (!rest.empty()) {
      const ConsoleTake take = sink.write_console(rest);
      if (take.failure) return take.failure;
      // A console that takes nothing and reports no failure would hold this write forever.
      if (take.units == 0) return InvalidArgument{};
      rest.remove_prefix(std::min(take.units, rest.size()));
    }
  }
  return std::nullopt;
}

}  // namespace bare::console
