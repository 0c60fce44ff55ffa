/*
 * Formats a time as the fixed 29-character HTTP date by integer arithmetic, and keeps each
 * thread's text for the current second so that it is rebuilt only when the second changes.
 */
#include "launcher/http/date.h"

#include <cstdint>

namespace bare::http {
namespace {

constexpr char kWeekdays[] = "SunMonTueWedThuFriSat";
constexpr char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";

void put2(char* p, int v) {
  p[0] = static_cast<char>('0' + v / 10);
  p[1] = static_cast<char>('0' + v % 10);
}

}  // namespace

void format_http_date(std::time_t t, char (&out)[kHttpDateSize]) {
  // The civil date from days since 1970, so that no time-zone state of the C library is touched.
  std::int64_t secs = static_cast<std::int64_t>(t);
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  // For days before 1970 the remainder is negative; adding 11 keeps it in 0..6 with Sunday 0, and
  // day 0 gives 4, a Thursday.
  const int weekday = static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  // Counts days from 0000-03-01, so that each year ends with February and its leap day.
  std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // The month counted from March: 0 is March, 11 is February.
  const std::int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // January and February fall in the next civil year.
  const int year = static_cast<int>(yoe + era * 400 + (month <= 2));

  char* p = out;
  for (int i = 0; i < 3; ++i) *p++ = kWeekdays[weekday * 3 + i];
  *p++ = ',';
  *p++ = ' ';
  put2(p, day);
  p += 2;
  *p++ = ' ';
  for (int i = 0; i < 3; ++i) *p++ = kMonths[(month - 1) * 3 + i];
  *p++ = ' ';
  put2(p, year / 100 % 100);
  put2(p + 2, year % 100);
  p += 4;
  *p++ = ' ';
  put2(p, static_cast<int>(rem / 3600));
  p[2] = ':';
  put2(p + 3, static_cast<int>(rem / 60 % 60));
  p[5] = ':';
  put2(p + 6, static_cast<int>(rem % 60));
  p += 8;
  *p++ = ' ';
  *p++ = 'G';
  *p++ = 'M';
  *p = 'T';
}

std::string_view current_http_date() {
  thread_local std::time_t second = -1;
  thread_local char text[kHttpDateSize];
  const std::time_t now = std::time(nullptr);
  if (now != second) {
    format_http_date(now, text);
    second = now;
  }
  // The view points into this thread's buffer, which a call in a later second overwrites.
  return std::string_view(text, kHttpDateSize);
}

}  // namespace bare::http
