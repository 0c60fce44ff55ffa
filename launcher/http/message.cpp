/*
 * Looks up and removes header fields by exact comparison of names over the list in order of
 * arrival, and puts field names into canonical capitals; a lookup finds a field only when given
 * the canonical form.
 */
#include "launcher/http/message.h"

#include "launcher/http/chars.h"

namespace bare::http {

std::optional<std::string_view> HeaderFields::first(std::string_view name) const {
  for (const Field& f : fields_) {
    if (f.name == name) return f.value;
  }
  return std::nullopt;
}

std::size_t HeaderFields::count(std::string_view name) const {
  std::size_t n = 0;
  for (const Field& f : fields_) n += f.name == name;
  return n;
}

void HeaderFields::remove(std::string_view name) {
  std::erase_if(fields_, [name](const Field& f) { return f.name == name; });
}

void canonicalize(char* name, std::size_t size) {
  if (!chars::all_in(chars::kTchar, std::string_view(name, size))) return;
  // A letter becomes a capital at the start and after each '-', and small everywhere else, so
  // "x-FORWARDED-for" becomes "X-Forwarded-For"; digits and other token bytes pass unchanged.
  bool upper = true;
  for (std::size_t i = 0; i < size; ++i) {
    char& c = name[i];
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    upper = c == '-';
  }
}

std::string canonical(std::string_view name) {
  std::string out(name);
  canonicalize(out.data(), out.size());
  return out;
}

}  // namespace bare::http
