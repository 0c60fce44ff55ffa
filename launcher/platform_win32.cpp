#include "launcher/platform.h"

#include <windows.h>

#include <bit>
#include <cstdint>

namespace bare::platform {

void end_process(int status) { ::ExitProcess(static_cast<UINT>(status)); }

unsigned cpu_count() {
  DWORD_PTR process_mask = 0;
  DWORD_PTR system_mask = 0;
  if (!::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask)) return 1;
  const int n = std::popcount(static_cast<unsigned long long>(process_mask));
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

namespace {

// The system's time-zone setting, with its standard and daylight-saving rules. The C runtime's
// conversions would follow a TZ variable of the environment instead.
struct Zone {
  TIME_ZONE_INFORMATION info{};
  bool known = false;
};

const Zone& zone() {
  static const Zone read = [] {
    Zone z;
    z.known = ::GetTimeZoneInformation(&z.info) != TIME_ZONE_ID_INVALID;
    return z;
  }();
  return read;
}

}  // namespace

void read_time_zone() { zone(); }

std::tm local_time(std::time_t t) {
  const Zone& z = zone();
  // A file time counts 100-nanosecond steps from 1601-01-01, 11,644,473,600 seconds before 1970.
  const auto ticks = static_cast<std::uint64_t>((static_cast<std::int64_t>(t) + 11'644'473'600LL) * 10'000'000LL);
  FILETIME file{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  SYSTEMTIME utc{};
  std::tm out{};
  if (!::FileTimeToSystemTime(&file, &utc)) {
    ::gmtime_s(&out, &t);
    return out;
  }
  SYSTEMTIME local = utc;
  if (z.known && !::SystemTimeToTzSpecificLocalTime(&z.info, &utc, &local)) local = utc;
  out.tm_year = local.wYear - 1900;
  out.tm_mon = local.wMonth - 1;
  out.tm_mday = local.wDay;
  out.tm_hour = local.wHour;
  out.tm_min = local.wMinute;
  out.tm_sec = local.wSecond;
  out.tm_wday = local.wDayOfWeek;
  return out;
}

}  // namespace bare::platform
