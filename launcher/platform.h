#pragma once

#include <ctime>

// Process-level facilities whose system calls differ between Windows and POSIX systems.
namespace bare::platform {

// Ends the process at once with `status`: no destructor and no clean-up of any task runs.
[[noreturn]] void end_process(int status);

// The number of CPUs this process may run on (its affinity mask), at least 1.
unsigned cpu_count();

// Reads the system's time-zone setting, which the local times follow from then on. Called once,
// at start.
void read_time_zone();

// The local time of day for `t`, by the system's time-zone setting as read once; UTC when it
// could not be read.
std::tm local_time(std::time_t t);

}  // namespace bare::platform
