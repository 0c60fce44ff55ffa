// The program under a limit on open descriptors, as an operator may set it: too low to start, or
// used up while serving. Linux only: the limit is a Linux process setting.
#include <dirent.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace bare_e2e {
namespace {

// A zone read from the system's zone files, 5 h 30 min east of UTC with no daylight saving: a
// stamp in UTC shows that the zone was not read.
constexpr std::string_view kZone = "Asia/Kolkata";
constexpr long kZoneOffset = 5 * 3600 + 30 * 60;

// The descriptors that a process holds below `limit`. One it inherited above the limit takes
// no room from those it may still open.
int descriptors_below(pid_t pid, unsigned limit) {
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) return -1;
  int n = 0;
  while (const dirent* entry = ::readdir(dir)) {
    n += entry->d_name[0] != '.' && std::stoul(entry->d_name) < limit;
  }
  ::closedir(dir);
  return n;
}

// Room for what the program holds when it serves (a few descriptors for each CPU it may run
// on), and for some connections besides.
unsigned roomy_limit() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cpus = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return 32 + 4 * static_cast<unsigned>(cpus);
}

class DescriptorLimit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = why_cannot_run(); !why.empty()) GTEST_SKIP() << why;
    if (under_wine()) GTEST_SKIP() << "a limit on open descriptors is a Linux setting";
  }

  // Starts the program under `limit` and, once it serves, takes every descriptor that it can
  // still open with an idle connection that has had its answer.
  void start_full(unsigned limit, std::vector<std::string> env = {}) {
    server_ = std::make_unique<Server>(Server::Options{.args = {}, .extra_env = std::move(env), .open_files = limit});
    ASSERT_TRUE(server_->wait_until_answering());
    // The connections of the start-up checks close in a moment; then the count holds still.
    int count = descriptors_below(server_->pid(), limit);
    for (int still = 0; still < 5; ++still) {
      std::this_thread::sleep_for(50ms);
      const int now = descriptors_below(server_->pid(), limit);
      if (now != count) still = 0;
      count = now;
    }
    ASSERT_GT(count, 0) << server_->describe();
    ASSERT_LT(count, static_cast<int>(limit)) << server_->describe();
    for (int i = count; i < static_cast<int>(limit); ++i) {
      auto& client = held_.emplace_back(std::make_unique<Client>());
      ASSERT_TRUE(client->connected());
      ASSERT_TRUE(serves_another(*client)) << "connection " << held_.size() << " of " << limit - count;
    }
  }

  // A connection that the system has queued and the program cannot take yet, with a request.
  std::unique_ptr<Client> waiting() {
    auto client = std::make_unique<Client>();
    if (client->connected()) client->send(kGet);
    return client;
  }

  std::unique_ptr<Server> server_;
  std::vector<std::unique_ptr<Client>> held_;
};

// Too few descriptors for the workers' event loops: the program says so and ends as a failed
// start does, before it writes the start-up line or opens the port.
TEST_F(DescriptorLimit, TooFewToStartGiveOneFatalLineAndStatusOne) {
  if (std::getenv("BARE_CHECKED") != nullptr) {
    GTEST_SKIP() << "built with the checkers, whose runtime needs descriptors of its own at start";
  }
  const std::time_t before = std::time(nullptr);
  Server server({.args = {}, .extra_env = {"TZ=" + std::string(kZone)}, .open_files = 5});
  ASSERT_TRUE(server.spawned());
  EXPECT_TRUE(ended_with_fatal_line(server, before, "", "event loop: Too many open files", kZoneOffset));
}

// Once the limit is reached, the connections that arrive wait in the system's queue; each time
// an accept fails the program says so, stamped in local time, and tries again after a pause.
// As connections end and their descriptors come back, the waiting ones are taken and served,
// and the others go on. Ctrl+C then ends it in order.
TEST_F(DescriptorLimit, RunningOutWhileServingTakesWaitingConnectionsAsDescriptorsComeBack) {
  const std::time_t before = std::time(nullptr);
  const unsigned limit = roomy_limit();
  ASSERT_NO_FATAL_FAILURE(start_full(limit, {"TZ=" + std::string(kZone)}));

  std::vector<std::unique_ptr<Client>> queued;
  for (int i = 0; i < 2; ++i) {
    queued.push_back(waiting());
    ASSERT_TRUE(queued.back()->connected());
  }
  ASSERT_TRUE(server_->wait_for_err("Too many open files", kIoTimeout));
  for (auto& client : queued) EXPECT_TRUE(client->nothing_more_within(200ms));

  held_[0].reset();
  held_[1].reset();
  const std::time_t sent = std::time(nullptr);
  for (auto& client : queued) EXPECT_TRUE(answer_is(client->read_answer(), not_found(), sent));
  for (auto& client : held_) {
    if (client) {
      EXPECT_TRUE(serves_another(*client));
    }
  }

  const std::string err = server_->err();
  const std::time_t after = std::time(nullptr);
  static const std::regex kLine(
      "([0-9/]{10} [0-9:]{8}) http: Accept error: accept tcp (\\[::\\]|0\\.0\\.0\\.0):3232: accept: Too many "
      "open files; retrying in ([0-9]+ms|1s)\n");
  std::size_t lines = 0;
  for (std::size_t at = 0; at < err.size(); ++lines) {
    const std::size_t end = err.find('\n', at);
    ASSERT_NE(end, std::string::npos) << "a line cut short: " << printable(err);
    const std::string line = err.substr(at, end + 1 - at);
    at = end + 1;
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, kLine)) << printable(line);
    const auto when = stamp_moment(m[1].str(), kZoneOffset);
    EXPECT_TRUE(when && *when >= before - 1 && *when <= after + 1) << "not the local time: " << printable(line);
  }
  EXPECT_GT(lines, 0u);

  ASSERT_EQ(::kill(server_->pid(), SIGINT), 0);
  const auto status = server_->wait_exit(kIoTimeout);
  ASSERT_TRUE(status.has_value()) << "still running: " << server_->describe();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << server_->describe();
  server_->wait_output_closed(5s);
  EXPECT_EQ(printable(server_->out()), printable(std::string(kStartupLine) + std::string(kInitiated)));
}

// Ctrl+C while the accept loop pauses after a failed accept: the shutdown does not wait for the
// pause to run out. Every connection is idle, so the drain closes them all at once, and the
// program ends.
TEST_F(DescriptorLimit, InterruptDuringThePauseEndsAtOnce) {
  ASSERT_NO_FATAL_FAILURE(start_full(roomy_limit()));
  const auto queued = waiting();
  ASSERT_TRUE(queued->connected());
  // The pauses grow to a second.
  ASSERT_TRUE(server_->wait_for_err("; retrying in 1s\n", kIoTimeout));

  const auto interrupted = Clock::now();
  ASSERT_EQ(::kill(server_->pid(), SIGINT), 0);
  // The process may take its time to end (a checker's runtime waits a while); the drain may not.
  EXPECT_TRUE(held_.front()->closed_by_server());
  EXPECT_LT(Clock::now() - interrupted, 850ms) << "the shutdown waited for the pause to end";
  const auto status = server_->wait_exit(kIoTimeout);
  ASSERT_TRUE(status.has_value()) << "still running: " << server_->describe();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << server_->describe();
  server_->wait_output_closed(5s);
  EXPECT_EQ(printable(server_->out()), printable(std::string(kStartupLine) + std::string(kInitiated)));
  for (auto& client : held_) EXPECT_TRUE(client->closed_by_server());
}

// A parent may leave every descriptor below the usual soft limit open but one, which the
// system's loader needs for the program's libraries. The program raises the limit before it
// opens anything of its own, so the zone file, read for the stamps, finds room too.
class FullTableAtStart : public DescriptorLimit {
 protected:
  static constexpr unsigned kSoft = 1024;

  void SetUp() override {
    DescriptorLimit::SetUp();
    if (IsSkipped()) return;
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= kSoft) {
      GTEST_SKIP() << "the hard limit on open descriptors leaves nothing to raise";
    }
  }

  Server::Options full(std::vector<std::string> env = {}) {
    return {.args = {}, .extra_env = std::move(env), .soft_open_files = kSoft, .table_full = true};
  }
};

TEST_F(FullTableAtStart, TheFatalLineIsStampedInTheLocalZone) {
  const PortTaker taken;
  ASSERT_TRUE(taken.failure().empty()) << taken.failure();
  const std::time_t before = std::time(nullptr);
  Server server(full({"TZ=" + std::string(kZone)}));
  ASSERT_TRUE(server.spawned());
  EXPECT_TRUE(ended_with_fatal_line(server, before, kStartupLine, "listen tcp :3232: bind: Address already in use",
                                    kZoneOffset));
}

}  // namespace
}  // namespace bare_e2e
