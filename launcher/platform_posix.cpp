#include "launcher/platform.h"

#include <sched.h>
#include <unistd.h>

#include <ctime>

namespace bare::platform {

void end_process(int status) { ::_exit(status); }

unsigned cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

void read_time_zone() {
  // The C library reads the zone (TZ, or the system's /etc/localtime) here and keeps it: later
  // conversions read nothing more.
  ::tzset();
}

std::tm local_time(std::time_t t) {
  std::tm out{};
  if (::localtime_r(&t, &out) == nullptr) ::gmtime_r(&t, &out);
  return out;
}

}  // namespace bare::platform
