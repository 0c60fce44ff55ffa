#include "launcher/platform.h"

#include <windows.h>

#include <bit>

namespace bare::platform {

void end_process(int status) { ::ExitProcess(static_cast<UINT>(status)); }

unsigned cpu_count() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask)) return 1;
  const int n = std::popcount(static_cast<unsigned long long>(process_mask));
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

void raise_open_file_limit() {}

std::tm local_time(std::time_t t) {
  std::tm out{};
  if (::localtime_s(&out, &t) != 0) ::gmtime_s(&out, &t);
  return out;
}

}  // namespace bare::platform
