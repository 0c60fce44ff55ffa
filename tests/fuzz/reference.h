// Plain readings of the numbers and characters in a head, written for the fuzz targets to
// compare the parsers against: they check the size of a number by its digits, never by
// arithmetic that could wrap, and spell each character class out.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace bare::fuzz {

// An optional sign and decimal digits whose value, with leading zeros dropped, is at most
// `largest`; a minus sign only before zero.
inline std::optional<std::int64_t> signed_decimal_at_most(std::string_view text, std::string_view largest) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
  if (text.size() > largest.size() || (text.size() == largest.size() && text > largest)) return std::nullopt;
  if (negative && text != "0") return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

// A "Content-Length" value: from 0 to the signed 64-bit maximum.
inline std::optional<std::int64_t> content_length(std::string_view text) {
  return signed_decimal_at_most(text, "9223372036854775807");
}

// One number of an HTTP version: from 0 to 1,000,000.
inline std::optional<std::int64_t> version_number(std::string_view text) {
  return signed_decimal_at_most(text, "1000000");
}

// The character classes of a head, written out as the grammar lists them.
inline bool token_char(char c) {
  const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return alnum || (c != '\0' && std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos);
}
inline bool host_char(char c) {
  const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  return alnum || (c != '\0' && std::string_view("!$%&'()*+,-.:;=[]_~").find(c) != std::string_view::npos);
}
inline bool allowed_in_value(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b == '\t' || (b >= 32 && b != 127);
}

}  // namespace bare::fuzz
