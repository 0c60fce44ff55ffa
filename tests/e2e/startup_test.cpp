// The program's start: its one line on standard output, and the fatal line and status when
// port 3232 cannot be had.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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
// local time. Under Wine that zone is the system's setting (Wine takes it from TZ), while the
// Windows environment names another zone: the stamp must follow the system, not the variable.
TEST(Startup, TakenPortGivesTheStartupLineThenOneFatalLineAndStatusOne) {
  if (auto why = why_cannot_run(); !why.empty()) GTEST_SKIP() << why;

  const PortTaker taken;
  ASSERT_TRUE(taken.failure().empty()) << taken.failure();

  // 5 h 30 min east of UTC, no daylight saving.
  constexpr long kZoneOffset = 5 * 3600 + 30 * 60;
  const std::time_t before = std::time(nullptr);
  Server server({.args = {}, .extra_env = {"TZ=IST-5:30"}, .windows_env = {"TZ=EST5EDT"}});
  ASSERT_TRUE(server.spawned());
  // The start-up line comes before the port is tried, and nothing after it. Wine words the
  // system's text its own way.
  const std::string reason = under_wine() ? "[^\r\n]+" : "Address already in use";
  EXPECT_TRUE(ended_with_fatal_line(server, before, kStartupLine, "listen tcp :3232: bind: " + reason, kZoneOffset));
}

// A line written where nobody reads any more is lost; it does not end the process, whose status
// stays that of its failure.
TEST(Startup, TakenPortWithNoReaderOfStandardErrorStillEndsWithStatusOne) {
  if (auto why = why_cannot_run(); !why.empty()) GTEST_SKIP() << why;
  const PortTaker taken;
  ASSERT_TRUE(taken.failure().empty()) << taken.failure();

  Server server({.args = {}, .extra_env = {}, .err_reader_gone = true});
  ASSERT_TRUE(server.spawned());
  const auto status = server.wait_exit(kStartTimeout);
  ASSERT_TRUE(status.has_value()) << "still running with the port taken: " << server.describe();
  server.wait_output_closed(5s);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << server.describe();
  EXPECT_EQ(printable(server.out()), printable(kStartupLine));
}

}  // namespace
}  // namespace bare_e2e
