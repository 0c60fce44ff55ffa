// The program's start: its one line on standard output, and the fatal line and status when
// port 3232 cannot be had.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>

#include "e2e_support.h"

namespace bare_e2e {
namespace {

TEST(Startup, ArgumentsChangeNothing) {
  if (auto why = why_cannot_run(); !why.empty()) GTEST_SKIP() << why;
  Server server({.args = {"--port", "8080", "-h", "/?", "0.0.0.0:80"}, .extra_env = {}});
  ASSERT_TRUE(server.wait_until_serving());
  Client client;
  ASSERT_TRUE(client.connected());
  EXPECT_TRUE(serves_another(client));
  EXPECT_EQ(printable(server.out()), printable(kStartupLine));
  EXPECT_EQ(printable(server.err()), printable(""));
}

// A listener of our own on 0.0.0.0:3232, without address reuse, so that the program's bind
// fails. The program runs in a fixed zone far from UTC, which shows whether its stamp is in
// local time.
TEST(Startup, TakenPortGivesTheStartupLineThenOneFatalLineAndStatusOne) {
  if (auto why = why_cannot_run(); !why.empty()) GTEST_SKIP() << why;

  const PortTaker taken;
  ASSERT_TRUE(taken.failure().empty()) << taken.failure();

  // 5 h 30 min east of UTC, no daylight saving.
  constexpr long kZoneOffset = 5 * 3600 + 30 * 60;
  const std::time_t before = std::time(nullptr);
  Server server({.args = {}, .extra_env = {"TZ=IST-5:30"}});
  ASSERT_TRUE(server.spawned());
  const auto status = server.wait_exit(kStartTimeout);
  const std::time_t after = std::time(nullptr);
  ASSERT_TRUE(status.has_value()) << "still running with the port taken: "
                                  << server.describe();
  server.wait_output_closed(5s);

  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << server.describe();
  EXPECT_EQ(printable(server.out()), printable(kStartupLine))
      << "the start-up line comes before the port is tried, and nothing after it";

  const std::string err = server.err();
  static const std::regex kFatal(
      "([0-9]{4})/([0-9]{2})/([0-9]{2}) ([0-9]{2}):([0-9]{2}):([0-9]{2}) "
      "listen tcp :3232: bind: ([^\r\n]+)\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(err, m, kFatal))
      << "standard error must hold exactly one line like \"2026/12/14 09:54:19 listen tcp "
         ":3232: bind: Address already in use\\n\"; got "
      << printable(err);
  if (!under_wine()) {
    EXPECT_EQ(m[7].str(), "Address already in use");
  }

  std::tm stamp{};
  stamp.tm_year = std::stoi(m[1]) - 1900;
  stamp.tm_mon = std::stoi(m[2]) - 1;
  stamp.tm_mday = std::stoi(m[3]);
  stamp.tm_hour = std::stoi(m[4]);
  stamp.tm_min = std::stoi(m[5]);
  stamp.tm_sec = std::stoi(m[6]);
  const std::tm written = stamp;
  const std::time_t local_as_utc = ::timegm(&stamp);
  EXPECT_TRUE(stamp.tm_mon == written.tm_mon && stamp.tm_mday == written.tm_mday &&
              stamp.tm_hour == written.tm_hour && stamp.tm_min == written.tm_min &&
              stamp.tm_sec == written.tm_sec)
      << "the stamp names no real moment: " << printable(err);
  const std::time_t when = local_as_utc - kZoneOffset;
  EXPECT_TRUE(when >= before - 1 && when <= after + 1)
      << "the stamp is not the local time of the zone UTC+05:30 at the failure: "
      << printable(err);
}

}  // namespace
}  // namespace bare_e2e
