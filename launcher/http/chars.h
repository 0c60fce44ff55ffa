#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// Character classes of the HTTP grammar, as 256-entry tables.
namespace bare::http::chars {

using Table = std::array<bool, 256>;

constexpr Table make_table(std::string_view extra, bool letters, bool digits) {
  Table t{};
  for (int c = 0; c < 256; ++c) {
    const bool is_letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    const bool is_digit = c >= '0' && c <= '9';
    t[c] = (letters && is_letter) || (digits && is_digit);
  }
  for (char c : extra) t[static_cast<unsigned char>(c)] = true;
  return t;
}

// tchar (RFC 7230): the characters of a token, and so of a field name.
inline constexpr Table kTchar = make_table("!#$%&'*+-.^_`|~", true, true);

// What a "Host" field's value may hold.
inline constexpr Table kHost = make_table("!$%&'()*+,-.:;=[]_~", true, true);

// Bytes a field value may not hold: the control bytes but the tab, and DEL. A CR or LF in a
// value could end a line for a peer that reads it after us.
constexpr Table make_forbidden_in_value() {
  Table t{};
  for (int c = 0; c < 32; ++c) t[c] = c != '\t';
  t[127] = true;
  return t;
}
inline constexpr Table kForbiddenInValue = make_forbidden_in_value();

// What may stand unescaped in the host of a target's authority (below 128).
inline constexpr Table kAuthorityHost = make_table("!\"$&'()*+,-.:;<=>[]_~", true, true);

// What a URI scheme is made of after its first letter.
inline constexpr Table kSchemeRest = make_table("+-.", true, true);

inline constexpr bool is(const Table& t, char c) { return t[static_cast<unsigned char>(c)]; }

// Whether every byte of `s` is in `t`, or any is.
inline constexpr bool all_in(const Table& t, std::string_view s) {
  for (char c : s) {
    if (!is(t, c)) return false;
  }
  return true;
}
inline constexpr bool any_in(const Table& t, std::string_view s) {
  for (char c : s) {
    if (is(t, c)) return true;
  }
  return false;
}

inline constexpr bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

inline constexpr int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

inline constexpr bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The white space of a field line: the blank and the tab.
inline constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline constexpr bool is_blank_or_line_end(char c) { return is_blank(c) || c == '\r' || c == '\n'; }

// `s` without the characters that `strip` picks, at both ends.
template <typename Strip>
constexpr std::string_view trim(std::string_view s, Strip strip) {
  while (!s.empty() && strip(s.front())) s.remove_prefix(1);
  while (!s.empty() && strip(s.back())) s.remove_suffix(1);
  return s;
}

inline constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal but for the case of ASCII letters; no other character is folded.
inline constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace bare::http::chars
