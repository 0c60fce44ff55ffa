// An interrupt while nothing has subscribed to it ends the program at once with status 2 and
// writes nothing more; on Linux the terminate and hang-up signals keep their default action.
#include <sys/types.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <string>
#include <string_view>

#include "e2e_support.h"

namespace bare_e2e {
namespace {

bool under_wine() {
  const char* wine = std::getenv("BARE_WINE");
  return wine != nullptr && std::string_view(wine) == "1";
}

// Nothing in the program subscribes to a signal yet, so every case holds once it serves.
// Under Wine, SIGINT to the wine process is the console's Ctrl+C; a Wine process without a
// handler would end with status 0, so status 2 shows that the handler ended it. The other
// signals end a Wine process without reaching the program.
TEST(Interrupt, UnsubscribedSignalsEndTheProgramAndItWritesNothingMore) {
  if (auto why = why_cannot_run(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    int signal;
    bool exits;   // exits with `status`, else is killed by the signal itself
    int status;
    bool on_wine;
  };
  const Case cases[] = {
      {"interrupt", SIGINT, true, 2, true},
      {"terminate", SIGTERM, false, 0, false},
      {"hang-up", SIGHUP, false, 0, false},
  };
  for (const auto& c : cases) {
    if (under_wine() && !c.on_wine) continue;
    SCOPED_TRACE(c.name);
    Server server;
    ASSERT_TRUE(server.wait_until_serving());
    ASSERT_EQ(::kill(server.pid(), c.signal), 0);
    const auto status = server.wait_exit(kIoTimeout);
    ASSERT_TRUE(status.has_value()) << "still running after the signal: " << server.describe();
    server.wait_output_closed(5s);
    if (c.exits) {
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == c.status) << server.describe();
    } else {
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal) << server.describe();
    }
    EXPECT_EQ(printable(server.out()), printable(kStartupLine));
    EXPECT_EQ(printable(server.err()), printable(""));
  }
}

}  // namespace
}  // namespace bare_e2e
