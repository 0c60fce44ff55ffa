#include <windows.h>

#include "launcher/console/failure.h"

namespace bare::console {
namespace {

// FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_IGNORE_INSERTS
constexpr DWORD kLookupFlags = 0x3200;
constexpr DWORD kUsEnglish = 0x409;
constexpr DWORD kBufferUnits = 300;

DWORD look_up(std::uint32_t code, DWORD language, wchar_t* buffer) {
  return ::FormatMessageW(kLookupFlags, nullptr, code, language, buffer, kBufferUnits, nullptr);
}

}  // namespace

std::string message_text(std::uint32_t code) {
  wchar_t buffer[kBufferUnits];
  DWORD n = look_up(code, kUsEnglish, buffer);
  if (n == 0) n = look_up(code, 0, buffer);
  if (n == 0) return "winapi error #" + std::to_string(code);
  // wchar_t is 16 bits wide here, so the buffer is UTF-16 as it stands.
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  const std::u16string_view units(reinterpret_cast<const char16_t*>(buffer), n);
  return utf16_to_utf8(trim_line_ends(units));
}

// The system's codes are its own; the C runtime's error numbers name none of them.
std::optional<std::uint32_t> system_code_of_errno(int) { return std::nullopt; }

std::string zone_text(std::uint32_t index) {
  // Interface names would need the IP helper library, which this program does not link; the
  // index is the text used when no interface has a name.
  return std::to_string(index);
}

}  // namespace bare::console
