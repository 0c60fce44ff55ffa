#include <windows.h>

#include "launcher/console/failure.h"

namespace bare::console {
namespace {

// FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY | FORMAT_MESSAGE_IGNORE_INSERTS
constexpr DWORD kLookupFlags = 0x3200;

DWORD look_up(std::uint32_t code, DWORD language, wchar_t* buffer, DWORD size) {
  return ::FormatMessageW(kLookupFlags, nullptr, code, language, buffer, size, nullptr);
}

}  // namespace

std::string message_text(std::uint32_t code) {
  wchar_t buffer[300];
  DWORD n = look_up(code, 0x409, buffer, 300);
  if (n == 0) n = look_up(code, 0, buffer, 300);
  if (n == 0) return "winapi error #" + std::to_string(code);
  while (n > 0 && (buffer[n - 1] == L'\r' || buffer[n - 1] == L'\n')) --n;
  if (n == 0) return {};
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(n), out.data(), bytes, nullptr, nullptr);
  return out;
}

}  // namespace bare::console
