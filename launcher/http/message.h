#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/http/blocks.h"

namespace bare::http {

struct Field {
  std::string_view name;
  std::string_view value;
};

// Header fields in the order of arrival. Names are in canonical form, so every lookup uses the
// canonical name; a name that came on several lines has one value per line, in order.
class HeaderFields {
 public:
  // Empties the map, and lets its storage go when a large head made it grow.
  void reset() {
    fields_.clear();
    let_go_if_grown(fields_);
  }
  // Makes room for `n` fields at once: a head with many fields takes one block of the size it
  // needs, not a series of ever larger ones.
  void reserve(std::size_t n) { fields_.reserve(n); }
  void add(std::string_view name, std::string_view value) { fields_.push_back({name, value}); }
  // The first value of `name`, when it came at all.
  std::optional<std::string_view> first(std::string_view name) const;
  std::size_t count(std::string_view name) const;
  bool has(std::string_view name) const { return count(name) != 0; }
  // Takes out every line of `name`; the others keep their order.
  void remove(std::string_view name);
  const Buffer<Field>& all() const { return fields_; }

 private:
  Buffer<Field> fields_;  // capacity is kept from request to request, up to a bound
};

// A request head as read from a connection. Its texts live in the connection's head buffer and
// are valid until the next head is read.
struct Request {
  std::string_view method;   // exactly as received
  std::string_view target;   // exactly as received
  std::string_view version;  // the version text
  int major = 0;
  int minor = 0;
  std::string_view path;  // the target's path, percent-decoded, without its query
  HeaderFields fields;

  // HTTP/1.1 or later: major 1 with minor 1 or more, or major above 1.
  bool at_least_1_1() const { return major > 1 || (major == 1 && minor >= 1); }
};

// Puts a name into canonical form in place ("content-type" -> "Content-Type") when every byte
// is a token character; any other name stays exactly as it came.
void canonicalize(char* name, std::size_t size);
std::string canonical(std::string_view name);

}  // namespace bare::http
