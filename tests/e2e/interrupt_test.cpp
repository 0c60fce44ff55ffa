// Signals that reach the program once it serves and no connection is open: the interrupt (and
// on Linux the terminate signal) ends it in order at once; the hang-up signal keeps its default
// action.
#include <sys/types.h>
#include <sys/wait.h>

#include <csignal>
#include <string>

#include "e2e_support.h"

namespace bare_e2e {
namespace {

// Under Wine, SIGINT to the wine process is the console's Ctrl+C; a Wine process without a
// handler would end with status 0 too, so the shutdown line is what shows that the program
// took it. The other signals end a Wine process without reaching the program.
TEST(Interrupt, SignalsWhileServingWithNoConnectionOpen) {
  if (auto why = why_cannot_run(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    int signal;
    bool exits;  // exits with status 0 after the shutdown line, else is killed by the signal itself
    bool on_wine;
  };
  const Case cases[] = {
      {"interrupt", SIGINT, true, true},
      {"terminate", SIGTERM, true, false},
      {"hang-up", SIGHUP, false, false},
  };
  for (const auto& c : cases) {
    if (under_wine() && !c.on_wine) continue;
    SCOPED_TRACE(c.name);
    Server server;
    ASSERT_TRUE(server.wait_until_answering());
    ASSERT_EQ(::kill(server.pid(), c.signal), 0);
    // Well within the shutdown time-out: with nothing to wait for, nothing is waited for.
    const auto status = server.wait_exit(kIoTimeout);
    ASSERT_TRUE(status.has_value()) << "still running after the signal: " << server.describe();
    server.wait_output_closed(5s);
    if (c.exits) {
      EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << server.describe();
      EXPECT_EQ(printable(server.out()), printable(std::string(kStartupLine) + std::string(kInitiated)));
    } else {
      EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == c.signal) << server.describe();
      EXPECT_EQ(printable(server.out()), printable(kStartupLine));
    }
    EXPECT_EQ(printable(server.err()), printable(""));
  }
}

}  // namespace
}  // namespace bare_e2e
