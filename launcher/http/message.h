#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace bare::http {

// What a buffer of a request's may keep between requests. A large head makes the buffers grow
// far beyond that; they are let go once it has been dealt with, so that a burst of large heads
// leaves nothing behind.
inline constexpr std::size_t kKeptBufferBytes = 8192;

// A block this large is one that every system's allocator maps on its own and gives back to
// the system as soon as it is freed.
inline constexpr std::size_t kOwnBlockBytes = 2 * 1024 * 1024;

// Lets a buffer go when it has grown beyond what is kept.
template <class Buffer>
void let_go_if_grown(Buffer& buffer) {
  if (buffer.capacity() * sizeof(typename Buffer::value_type) > kKeptBufferBytes) Buffer().swap(buffer);
}

// Makes room for `more` elements. Within what is kept a buffer grows as usual; beyond it, it
// takes a block of its own at once, so that a large head leaves no series of middling blocks
// behind in the allocator's pools. Only the pages written to take memory.
template <class Buffer>
void make_room(Buffer& buffer, std::size_t more) {
  constexpr std::size_t element = sizeof(typename Buffer::value_type);
  const std::size_t needed = buffer.size() + more;
  if (needed <= buffer.capacity() || needed * element <= kKeptBufferBytes) return;
  buffer.reserve(std::max({needed, 2 * buffer.capacity(), kOwnBlockBytes / element}));
}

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
  // Makes room for `n` fields at once: a head with many fields takes one block, not a series of
  // ever larger ones.
  void reserve(std::size_t n) { make_room(fields_, n); }
  void add(std::string_view name, std::string_view value) { fields_.push_back({name, value}); }
  // The first value of `name`, when it came at all.
  std::optional<std::string_view> first(std::string_view name) const;
  std::size_t count(std::string_view name) const;
  bool has(std::string_view name) const { return count(name) != 0; }
  // Takes out every line of `name`; the others keep their order.
  void remove(std::string_view name);
  const std::vector<Field>& all() const { return fields_; }

 private:
  std::vector<Field> fields_;  // capacity is kept from request to request, up to a bound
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
