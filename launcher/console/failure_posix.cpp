#include <net/if.h>
#include <string.h>

#include "launcher/console/failure.h"

namespace bare::console {

std::string message_text(std::uint32_t code) {
  // The program never calls setlocale, so it runs in the C locale and the system's texts are
  // its English ones.
  char buffer[256];
  // The GNU strerror_r may return a static text instead of filling the buffer.
  const char* message = ::strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  const std::string_view found = message == nullptr ? std::string_view() : trim_line_ends(message);
  // The system words a number it does not know as "Unknown error N": that is no text of its own.
  if (found.empty() || found.starts_with("Unknown error")) return "winapi error #" + std::to_string(code);
  return std::string(found);
}

// The system's codes are the portable error numbers.
std::optional<std::uint32_t> system_code_of_errno(int number) { return static_cast<std::uint32_t>(number); }

std::string zone_text(std::uint32_t index) {
  char name[IF_NAMESIZE];
  if (::if_indextoname(index, name) != nullptr) return name;
  return std::to_string(index);
}

}  // namespace bare::console
