#pragma once

#include <ctime>
#include <string_view>

namespace bare::http {

inline constexpr std::size_t kHttpDateSize = 29;

// "Sun, 06 Nov 1994 08:49:37 GMT": the preferred date form, always in UTC.
void format_http_date(std::time_t t, char (&out)[kHttpDateSize]);

// The date of the current second, formatted once per second on each thread.
std::string_view current_http_date();

}  // namespace bare::http
