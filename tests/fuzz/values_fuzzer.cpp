// The small readers of field values, against plain readings of what they promise: numbers whose
// size is judged by their digits, word searches by cutting the value into its words.
//
// Input: one byte whose low five bits give the length of a word, the word, then a value. The
// value's lines are the lines of one "Connection" field.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/http/body.h"
#include "launcher/http/message.h"
#include "launcher/http/request_line.h"
#include "launcher/http/reuse.h"
#include "tests/fuzz/reference.h"
#include "tests/fuzz/stream.h"

namespace bare::fuzz {
namespace {

bool is_word_edge(char c) { return c == ' ' || c == ',' || c == '\t'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The value cut at every blank, comma and tab: a word with none of those in it stands in the
// value exactly when it is one of the pieces.
bool has_word_by_pieces(std::string_view value, std::string_view word) {
  std::size_t start = 0;
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i < value.size() && !is_word_edge(value[i])) continue;
    if (same_ignoring_case(value.substr(start, i - start), word)) return true;
    start = i + 1;
  }
  return false;
}

void check_numbers(std::string_view value) {
  std::int64_t length = -7;
  const bool accepted = http::parse_content_length(value, length);
  const std::optional<std::int64_t> expected = content_length(value);
  BARE_FUZZ_CHECK(accepted == expected.has_value());
  if (accepted) BARE_FUZZ_CHECK(length == *expected);

  int major = -7;
  int minor = -7;
  const bool version_read = http::parse_version(value, major, minor);
  std::optional<std::int64_t> expected_major;
  std::optional<std::int64_t> expected_minor;
  if (value.starts_with("HTTP/")) {
    const std::size_t dot = value.find('.', 5);
    if (dot != std::string_view::npos) {
      expected_major = version_number(value.substr(5, dot - 5));
      expected_minor = version_number(value.substr(dot + 1));
    }
  }
  BARE_FUZZ_CHECK(version_read == (expected_major && expected_minor));
  if (version_read) BARE_FUZZ_CHECK(major == *expected_major && minor == *expected_minor);
}

void check_trim(std::string_view value) {
  const std::string_view trimmed = http::trim_unicode_space(value);
  BARE_FUZZ_CHECK(trimmed.data() >= value.data() && trimmed.data() + trimmed.size() <= value.data() + value.size());
  BARE_FUZZ_CHECK(http::trim_unicode_space(trimmed) == trimmed);
}

void check_words(std::string_view word, std::string_view value) {
  bool plain_word = !word.empty();
  for (char c : word) plain_word = plain_word && !is_word_edge(c);
  if (plain_word) BARE_FUZZ_CHECK(http::value_has_word(value, word) == has_word_by_pieces(value, word));
  if (word.empty()) BARE_FUZZ_CHECK(!http::value_has_word(value, word));
  BARE_FUZZ_CHECK(!http::value_has_word(std::nullopt, word));

  // A word listed in the field also stands in one of its lines; a field of another name
  // (holding the very word) lists nothing.
  std::vector<std::string_view> lines;
  http::HeaderFields fields;
  fields.add("Other", word);
  for (std::size_t start = 0;;) {
    const std::size_t lf = value.find('\n', start);
    lines.push_back(value.substr(start, lf - start));
    fields.add("Connection", lines.back());
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  if (plain_word && http::field_lists_word(fields, "Connection", word)) {
    bool in_a_line = false;
    for (std::string_view line : lines) in_a_line = in_a_line || http::value_has_word(line, word);
    BARE_FUZZ_CHECK(in_a_line);
  }
}

}  // namespace
}  // namespace bare::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace bare::fuzz;
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t word_size = std::min<std::size_t>(data[0] & 31, rest.size());
  const std::string_view word = rest.substr(0, word_size);
  const std::string_view value = rest.substr(word_size);
  check_numbers(value);
  check_trim(value);
  check_words(word, value);
  return 0;
}
