// Standard output and standard error on a terminal. On Linux a pseudo-terminal is the console:
// with its output processing off it shows exactly the bytes the program wrote. Under Wine a
// pseudo-terminal gives the program a console, whose characters reach the terminal wrapped in
// cursor sequences and with CR CR LF line ends; those are stripped before comparing.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "e2e_support.h"

namespace bare_e2e {
namespace {

// What the terminal received, without the control sequences and carriage returns that Wine's
// console adds around the program's characters.
std::string strip_console_framing(std::string_view raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '\r') continue;
    if (c != '\x1B') {
      out += c;
      continue;
    }
    if (i + 1 >= raw.size()) break;
    const char kind = raw[++i];
    if (kind == '[') {
      // Control sequence: parameters, then one final byte from @ to ~. Wine's console draws a
      // blank as a move of the cursor to the right, which stands for that many blanks here.
      std::size_t count = 0;
      bool has_count = false;
      while (i + 1 < raw.size() && !(raw[i + 1] >= '@' && raw[i + 1] <= '~')) {
        ++i;
        if (raw[i] >= '0' && raw[i] <= '9') {
          count = count * 10 + static_cast<std::size_t>(raw[i] - '0');
          has_count = true;
        }
      }
      ++i;
      if (i < raw.size() && raw[i] == 'C') out.append(has_count ? count : 1, ' ');
    } else if (kind == ']') {
      // Operating-system command, ended by BEL or ESC backslash.
      while (i + 1 < raw.size() && raw[i + 1] != '\a' && raw[i + 1] != '\x1B') ++i;
      ++i;
      if (i < raw.size() && raw[i] == '\x1B') ++i;
    }
  }
  return out;
}

// The program with standard output and standard error on a pseudo-terminal of ours, standard
// input on /dev/null.
class TerminalProgram {
 public:
  TerminalProgram() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0) {
      ADD_FAILURE() << "no pseudo-terminal: " << std::strerror(errno);
      return;
    }
    const int slave = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave < 0) {
      ADD_FAILURE() << "cannot open the pseudo-terminal's slave: " << std::strerror(errno);
      return;
    }
    // No output processing: a line feed must not turn into CR LF on the way, so that what the
    // test reads is what the program wrote.
    termios mode{};
    ::tcgetattr(slave, &mode);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ::tcsetattr(slave, TCSANOW, &mode);

    std::vector<std::string> argv;
    if (under_wine()) argv.emplace_back("wine");
    argv.emplace_back(std::getenv("BARE_EXE"));
    std::vector<char*> argv_c;
    for (auto& a : argv) argv_c.push_back(a.data());
    argv_c.push_back(nullptr);
    const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const pid_t parent = ::getpid();

    pid_ = ::fork();
    if (pid_ == 0) {
      prepare_program_child(parent);
      ::dup2(null_in, 0);
      ::dup2(slave, 1);
      ::dup2(slave, 2);
      ::execvp(argv_c[0], argv_c.data());
      ::_exit(127);
    }
    if (pid_ > 0) ::setpgid(pid_, pid_);
    ::close(slave);
    if (null_in >= 0) ::close(null_in);
  }

  ~TerminalProgram() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      if (!exited_) ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  bool started() const { return pid_ > 0 && master_ >= 0; }

  // Reads what the terminal receives until `done` holds for the text so far (stripped under
  // Wine) or the time is up; the raw bytes stay in raw().
  std::string read_until(const std::function<bool(const std::string&)>& done, Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    std::string shown = visible();
    while (!done(shown) && Clock::now() < deadline) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      char chunk[4096];
      const ssize_t got = ::read(master_, chunk, sizeof chunk);
      // EIO: every holder of the slave has closed it.
      if (got <= 0) break;
      raw_.append(chunk, static_cast<std::size_t>(got));
      shown = visible();
    }
    return shown;
  }

  std::optional<int> wait_exit(Clock::duration timeout) {
    const auto deadline = Clock::now() + timeout;
    int status = 0;
    while (Clock::now() < deadline) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return status;
      }
      std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
  }

  const std::string& raw() const { return raw_; }

 private:
  std::string visible() const { return under_wine() ? strip_console_framing(raw_) : raw_; }

  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  std::string raw_;
};

bool ends_with(const std::string& text, std::string_view tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(Console, TheStartupLineShowsTheArrowAsOneCharacter) {
  if (auto why = why_cannot_run(); !why.empty()) GTEST_SKIP() << why;
  TerminalProgram program;
  ASSERT_TRUE(program.started());
  const std::string shown =
      program.read_until([](const std::string& s) { return s.find(":3232\n") != std::string::npos; }, kStartTimeout);
  EXPECT_EQ(printable(shown), printable(kStartupLine)) << "raw: " << printable(program.raw());
  if (!under_wine()) {
    // The terminal got the program's bytes as they are: one UTF-8 character for the arrow,
    // and a line feed with no carriage return.
    EXPECT_EQ(program.raw().find('\r'), std::string::npos) << printable(program.raw());
  }
}

// Standard error on a terminal takes the fatal line through the console path as well.
TEST(Console, TheFatalLineForATakenPortOnATerminal) {
  if (auto why = why_cannot_run(); !why.empty()) GTEST_SKIP() << why;
  const PortTaker taken;
  ASSERT_TRUE(taken.failure().empty()) << taken.failure();

  TerminalProgram program;
  ASSERT_TRUE(program.started());
  const std::string shown = program.read_until(
      [](const std::string& s) { return s.find("bind: ") != std::string::npos && ends_with(s, "\n"); }, kStartTimeout);
  const auto status = program.wait_exit(kStartTimeout);
  ASSERT_TRUE(status.has_value()) << "still running with the port taken: " << printable(shown);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1);

  static const std::regex kLines(
      " \xE2\x87\x9B http server started on :3232\n"
      "[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} listen tcp :3232: bind: ([^\r\n]+)\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(shown, m, kLines)) << printable(shown) << "\nraw: " << printable(program.raw());
  if (under_wine()) {
    // Wine's message table has no text for the socket layer's code; the fallback names it.
    const std::string system_text = m[1].str();
    EXPECT_TRUE(system_text == "winapi error #10048" || system_text.find("winapi error #") == std::string::npos)
        << system_text;
  } else {
    EXPECT_EQ(m[1].str(), "Address already in use");
    EXPECT_EQ(program.raw().find('\r'), std::string::npos) << printable(program.raw());
  }
}

}  // namespace
}  // namespace bare_e2e
