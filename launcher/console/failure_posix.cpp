#include <string.h>

#include "launcher/console/failure.h"

namespace bare::console {

std::string message_text(std::uint32_t code) {
  char buffer[256];
  // The GNU strerror_r may return a static text instead of filling the buffer.
  const char* message = ::strerror_r(static_cast<int>(code), buffer, sizeof buffer);
  if (message == nullptr || *message == '\0') return "winapi error #" + std::to_string(code);
  return message;
}

}  // namespace bare::console
