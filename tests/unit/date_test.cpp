/*
 * format_http_date writes a fixed kHttpDateSize-byte UTC date with day name, two-digit day, month,
 * four-digit year, time and GMT. The cases cover the epoch, negative times, every month, leap-year
 * rules across centuries and seconds beyond the 32-bit range. current_http_date is checked to give
 * the current second in that same form.
 */
#include "launcher/http/date.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace bare::http {
namespace {

// The output is read as exactly kHttpDateSize bytes with no terminator expected.
std::string formatted(std::time_t t) {
  char out[kHttpDateSize];
  format_http_date(t, out);
  return std::string(out, kHttpDateSize);
}

TEST(HttpDate, PreferredFormInUtc) {
  struct Case {
    // long long keeps the times before 1970 and past the 32-bit range exact in the table before
    // the cast to time_t.
    long long t;
    std::string_view text;
  };
  const std::vector<Case> cases = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      // Every month, and the days of the week between them.
      {978311045, "Mon, 01 Jan 2001 01:04:05 GMT"},
      {981166090, "Sat, 03 Feb 2001 02:08:10 GMT"},
      {983675535, "Sun, 04 Mar 2001 03:12:15 GMT"},
      {986530580, "Fri, 06 Apr 2001 04:16:20 GMT"},
      {989212825, "Mon, 07 May 2001 05:20:25 GMT"},
      {992067870, "Sat, 09 Jun 2001 06:24:30 GMT"},
      {994750115, "Tue, 10 Jul 2001 07:28:35 GMT"},
      {997605160, "Sun, 12 Aug 2001 08:32:40 GMT"},
      {1000373805, "Thu, 13 Sep 2001 09:36:45 GMT"},
      {1003142450, "Mon, 15 Oct 2001 10:40:50 GMT"},
      {1005911095, "Fri, 16 Nov 2001 11:44:55 GMT"},
      {1008679680, "Tue, 18 Dec 2001 12:48:00 GMT"},
      // Leap years: every fourth, not every hundredth, but every four hundredth.
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {951868799, "Tue, 29 Feb 2000 23:59:59 GMT"},
      {951868800, "Wed, 01 Mar 2000 00:00:00 GMT"},
      {1709211909, "Thu, 29 Feb 2024 13:05:09 GMT"},
      {1704067199, "Sun, 31 Dec 2023 23:59:59 GMT"},
      {-2203934400, "Wed, 28 Feb 1900 12:00:00 GMT"},
      {-2203891200, "Thu, 01 Mar 1900 00:00:00 GMT"},
      {4107542399, "Sun, 28 Feb 2100 23:59:59 GMT"},
      {4107542400, "Mon, 01 Mar 2100 00:00:00 GMT"},
      {-11670998400, "Tue, 29 Feb 1600 00:00:00 GMT"},
      // Past the 32-bit second count, and the last second with a four-digit year.
      {2147483647, "Tue, 19 Jan 2038 03:14:07 GMT"},
      {2147483648, "Tue, 19 Jan 2038 03:14:08 GMT"},
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    EXPECT_EQ(formatted(static_cast<std::time_t>(c.t)), c.text);
  }
}

// The value written into answers is the formatted current second.
TEST(HttpDate, CurrentDateIsThisSecond) {
  // The second may tick between the two time() calls, so a date formatted from either is accepted.
  const std::time_t before = std::time(nullptr);
  const std::string now(current_http_date());
  const std::time_t after = std::time(nullptr);
  EXPECT_EQ(now.size(), kHttpDateSize);
  EXPECT_TRUE(now == formatted(before) || now == formatted(after)) << now;
}

}  // namespace
}  // namespace bare::http
