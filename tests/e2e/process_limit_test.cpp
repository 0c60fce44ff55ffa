// The program under a limit on processes and threads, as an operator may set it for a user:
// too low for the threads that the program starts before it serves. Linux only: the limit is a
// Linux process setting.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "e2e_support.h"

namespace bare_e2e {
namespace {

// A user that runs no process now, so that the limit counts the program's threads alone.
std::optional<uid_t> spare_user() {
  std::set<uid_t> busy;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  while (const dirent* entry = ::readdir(proc)) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::ifstream status(std::string("/proc/") + entry->d_name + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("Uid:", 0) == 0) busy.insert(static_cast<uid_t>(std::strtoul(line.c_str() + 4, nullptr, 10)));
    }
  }
  ::closedir(proc);
  for (uid_t uid = 60'000; uid < 65'000; ++uid) {
    if (!busy.contains(uid)) return uid;
  }
  return std::nullopt;
}

// A copy of the program in a folder that every user may enter, so that another user can run it
// wherever the build is.
class OpenCopy {
 public:
  explicit OpenCopy(const std::string& program) {
    char dir[] = "/tmp/bare-e2e-XXXXXX";
    if (::mkdtemp(dir) == nullptr) return;
    dir_ = dir;
    path_ = dir_ + "/bare";
    std::ifstream in(program, std::ios::binary);
    std::ofstream out(path_, std::ios::binary);
    out << in.rdbuf();
    out.close();
    if (!in || !out || ::chmod(dir_.c_str(), 0755) != 0 || ::chmod(path_.c_str(), 0755) != 0) path_.clear();
  }
  ~OpenCopy() {
    if (dir_.empty()) return;
    ::unlink((dir_ + "/bare").c_str());
    ::rmdir(dir_.c_str());
  }
  OpenCopy(const OpenCopy&) = delete;
  OpenCopy& operator=(const OpenCopy&) = delete;

  // Empty when the copy could not be made.
  const std::string& path() const { return path_; }

 private:
  std::string dir_;
  std::string path_;
};

// The signal relay's thread is started before main, the workers' threads after it: wherever the
// system refuses one, the start fails as a failed start does, with the system's own reason.
TEST(ProcessLimit, ThreadsRefusedGiveOneFatalLineWithTheSystemsReason) {
  if (auto why = why_cannot_run(); !why.empty()) GTEST_SKIP() << why;
  if (under_wine()) GTEST_SKIP() << "a limit on processes is a Linux setting";
  // The limit does not bind a privileged user: the program then runs as one that it binds.
  std::optional<uid_t> user;
  if (::geteuid() == 0) {
    user = spare_user();
    if (!user) GTEST_SKIP() << "no spare user to run the program as";
  }
  const OpenCopy copy(std::getenv("BARE_EXE"));
  ASSERT_FALSE(copy.path().empty()) << "cannot copy the program";

  // 1: the program's main thread alone, so the relay's is refused; 2: the first worker's (when
  // the program's user runs nothing else).
  for (const unsigned limit : {1u, 2u}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    const std::time_t before = std::time(nullptr);
    Server server({.args = {}, .extra_env = {"TZ=UTC0"}, .processes = limit, .user = user, .program = copy.path()});
    ASSERT_TRUE(server.spawned());
    server.wait_exit(kStartTimeout);
    server.wait_output_closed(5s);
    if (server.err().starts_with("e2e: cannot")) {
      GTEST_SKIP() << "another user cannot run the program here: " << server.err();
    }
    EXPECT_TRUE(ended_with_fatal_line(server, before, "", "thread: Resource temporarily unavailable", 0));
  }
}

}  // namespace
}  // namespace bare_e2e
