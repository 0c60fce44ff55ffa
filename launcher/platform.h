#pragma once

#include <ctime>

// Process-level facilities whose system calls differ between Windows and POSIX systems.
namespace bare::platform {

// Ends the process at once with `status`: no destructor and no clean-up of any task runs.
[[noreturn]] void end_process(int status);

// The number of CPUs this process may run on (its affinity mask), at least 1.
unsigned cpu_count();

// Lifts the limit on open descriptors as far as the system allows, where there is one.
void raise_open_file_limit();

// The local time of day for `t`, by the system's time-zone setting (read once).
std::tm local_time(std::time_t t);

}  // namespace bare::platform
