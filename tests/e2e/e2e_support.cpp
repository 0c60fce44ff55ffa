/*
 * Runs the program under test as a child process and talks to it over loopback TCP, for the
 * end-to-end tests. The Server constructor builds the child's argv and environment before fork;
 * the child then sets limits, descriptors and signals, and execs. A drainer thread appends the
 * child's standard output and error to out_ and err_ under mu_ and signals cv_, which wait_for,
 * wait_output_closed and wait_until_serving wait on. Client buffers received bytes in buf_, and
 * read_answer splits whole answers off it. answer_is masks the Date value with mask_date and then
 * compares bytes; LiveServerTest shares one Server across a suite's tests.
 */
#include "e2e_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <regex>

// The test process's own environment, copied by the Server constructor as the base of the child's.
extern char** environ;

namespace bare_e2e {
namespace {

// Clamped at zero because poll treats a negative timeout as waiting forever; a deadline already
// past gives a single non-blocking check.
int remaining_ms(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(0, left.count()));
}

std::string errno_text(int err) { return std::strerror(err); }

// Searches the way a shell does, because execve does not search PATH. A name with a slash is used
// as given; otherwise each PATH entry is tried in order, an empty entry meaning the current
// directory, e.g. PATH "/a::/b" tries /a/wine, ./wine, /b/wine. With no match the bare name comes
// back, so the later execve fails and the child reports that.
std::string find_in_path(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (!dirs.empty()) {
    auto colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

// An entry without '=' yields the whole entry, since find returns npos and substr then takes
// everything.
std::string env_name(std::string_view entry) {
  return std::string(entry.substr(0, entry.find('=')));
}

// Connects a non-blocking socket to port 3232 on the loopback of `family`; -1 and `error` on
// failure.
int connect_loopback(Client::Family family, Clock::time_point deadline, std::string& error) {
  const int domain = family == Client::Family::v4 ? AF_INET : AF_INET6;
  int fd = ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    error = "socket: " + errno_text(errno);
    return -1;
  }
  sockaddr_storage addr{};
  socklen_t len = 0;
  if (family == Client::Family::v4) {
    auto* a = reinterpret_cast<sockaddr_in*>(&addr);
    a->sin_family = AF_INET;
    a->sin_port = htons(kPort);
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&addr);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(kPort);
    a->sin6_addr = in6addr_loopback;
    len = sizeof *a;
  }
  // On loopback the connect may finish at once; otherwise EINPROGRESS means the handshake goes on,
  // and the socket becomes writable when it ends.
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0) return fd;
  if (errno != EINPROGRESS) {
    error = "connect: " + errno_text(errno);
    ::close(fd);
    return -1;
  }
  pollfd p{fd, POLLOUT, 0};
  int r = ::poll(&p, 1, remaining_ms(deadline));
  if (r <= 0) {
    error = r == 0 ? "connect: no answer before the deadline" : "poll: " + errno_text(errno);
    ::close(fd);
    return -1;
  }
  // Writability only says that the attempt finished; SO_ERROR tells whether it succeeded, e.g.
  // ECONNREFUSED when nothing listens on the port.
  int so_error = 0;
  socklen_t so_len = sizeof so_error;
  ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &so_len);
  if (so_error != 0) {
    error = "connect: " + errno_text(so_error);
    ::close(fd);
    return -1;
  }
  return fd;
}

// Binds a throwaway socket to see whether the address can be had, closing it at once so that
// nothing is held. IPV6_V6ONLY is set either way so that the result does not hang on the system
// default.
bool bindable(int domain, bool v6only, const sockaddr* addr, socklen_t len) {
  int fd = ::socket(domain, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  if (domain == AF_INET6) {
    int on = v6only ? 1 : 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  }
  bool ok = ::bind(fd, addr, len) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

// The 404 answer that the program gives to a GET, with the Date value already replaced by
// kDateMark as mask_date leaves a received answer; the body "Not Found" is the 9 bytes that
// Content-Length names.
std::string not_found(std::string_view version) {
  return std::string(version) +
         " 404 Not Found\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "Date: " + std::string(kDateMark) + "\r\n"
         "Content-Length: 9\r\n"
         "\r\n"
         "Not Found";
}

// The answer to a HEAD request: the head alone, without Content-Length, and with Date before
// Content-Type, unlike not_found.
std::string not_found_head(std::string_view version) {
  return std::string(version) +
         " 404 Not Found\r\n"
         "Date: " + std::string(kDateMark) + "\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "\r\n";
}

// An empty result means that the tests can run; otherwise it is the skip message.
std::string why_cannot_run() {
  const char* exe = std::getenv("BARE_EXE");
  if (exe == nullptr || *exe == '\0') {
    return "BARE_EXE is not set: it names the program to test (with BARE_WINE=1 it runs "
           "under Wine); nothing to run";
  }
  return {};
}

// Only the exact value "1" counts; "true" or "yes" do not.
bool under_wine() {
  const char* wine = std::getenv("BARE_WINE");
  return wine != nullptr && std::string_view(wine) == "1";
}

// Renders bytes for failure messages: CR, LF, tab, backslash and quote as C escapes, other bytes
// outside printable ASCII as \xHH, e.g. byte 0x07 as \x07. Only the first 3000 bytes are shown,
// followed by the total length.
std::string printable(std::string_view bytes) {
  constexpr std::size_t kMax = 3000;
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size() && i < kMax; ++i) {
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    switch (c) {
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      default:
        if (c >= 0x20 && c < 0x7F) {
          out += static_cast<char>(c);
        } else {
          static constexpr char kHex[] = "0123456789ABCDEF";
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        }
    }
  }
  out += "\"";
  if (bytes.size() > kMax) out += " ... (" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

::testing::AssertionResult mask_date(std::string& answer, std::time_t earliest,
                                     std::time_t latest, std::time_t* date) {
  // Only a Date field inside the head is taken; an answer without one passes unchanged.
  const std::size_t head_end = answer.find("\r\n\r\n");
  const std::size_t field = answer.find("\r\nDate: ");
  if (field == std::string::npos || field >= head_end) return ::testing::AssertionSuccess();
  // 8 is the length of "\r\nDate: ", so start points at the first byte of the value.
  const std::size_t start = field + 8;
  const std::size_t end = answer.find("\r\n", start);
  const std::string value = answer.substr(start, end - start);

  static const std::regex kForm(
      "(Sun|Mon|Tue|Wed|Thu|Fri|Sat), ([0-9]{2}) "
      "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) ([0-9]{4}) "
      "([0-9]{2}):([0-9]{2}):([0-9]{2}) GMT");
  std::smatch m;
  if (value.size() != 29 || !std::regex_match(value, m, kForm)) {
    return ::testing::AssertionFailure() << "the Date value " << printable(value)
                                         << " is not a 29-byte date like "
                                            "\"Mon, 14 Dec 2026 09:54:19 GMT\"";
  }
  static constexpr std::string_view kMonths = "JanFebMarAprMayJunJulAugSepOctNovDec";
  static constexpr std::string_view kDays = "SunMonTueWedThuFriSat";
  std::tm tm{};
  tm.tm_mday = std::stoi(m[2]);
  // The month's number comes from its position in the table of three-letter names: "Mar" is found
  // at 6, and 6 / 3 gives tm_mon 2.
  tm.tm_mon = static_cast<int>(kMonths.find(m[3].str()) / 3);
  tm.tm_year = std::stoi(m[4]) - 1900;
  tm.tm_hour = std::stoi(m[5]);
  tm.tm_min = std::stoi(m[6]);
  tm.tm_sec = std::stoi(m[7]);
  // A copy is kept because timegm normalizes the fields it is given. The round trip through
  // gmtime_r exposes a day that does not exist: 31 Feb comes back as a day of March, so a field
  // differs.
  const std::tm written = tm;
  const std::time_t when = ::timegm(&tm);
  std::tm back{};
  ::gmtime_r(&when, &back);
  if (back.tm_year != written.tm_year || back.tm_mon != written.tm_mon ||
      back.tm_mday != written.tm_mday || back.tm_hour != written.tm_hour ||
      back.tm_min != written.tm_min || back.tm_sec != written.tm_sec) {
    return ::testing::AssertionFailure() << "the Date value " << printable(value)
                                         << " names no real moment";
  }
  // The weekday is checked against the one computed for the date, e.g. "Sun" at position 0 must
  // meet tm_wday 0.
  if (kDays.find(m[1].str()) / 3 != static_cast<std::size_t>(back.tm_wday)) {
    return ::testing::AssertionFailure() << "the Date value " << printable(value)
                                         << " names the wrong weekday for its day";
  }
  // A second of slack on each side: the server truncates to whole seconds, as we do.
  if (when < earliest - 1 || when > latest + 1) {
    char now[64];
    std::tm now_tm{};
    ::gmtime_r(&latest, &now_tm);
    std::strftime(now, sizeof now, "%a, %d %b %Y %H:%M:%S GMT", &now_tm);
    return ::testing::AssertionFailure() << "the Date value " << printable(value)
                                         << " is not the current time in UTC (now: " << now
                                         << ")";
  }
  // Masking the value lets the caller compare the whole answer byte for byte against a template
  // such as not_found().
  answer.replace(start, value.size(), kDateMark);
  if (date != nullptr) *date = when;
  return ::testing::AssertionSuccess();
}

// Turns a "YYYY/MM/DD hh:mm:ss" wall-clock stamp of a zone `offset` seconds east of UTC into a
// moment. timegm reads the fields as if they were UTC, so subtracting the offset gives the real
// moment: a stamp at 05:30:00 with offset 19800 gives 00:00:00 UTC of the same day. An impossible
// stamp gives nullopt.
std::optional<std::time_t> stamp_moment(const std::string& stamp, long offset) {
  static const std::regex kStamp("([0-9]{4})/([0-9]{2})/([0-9]{2}) ([0-9]{2}):([0-9]{2}):([0-9]{2})");
  std::smatch m;
  if (!std::regex_match(stamp, m, kStamp)) return std::nullopt;
  std::tm tm{};
  tm.tm_year = std::stoi(m[1]) - 1900;
  tm.tm_mon = std::stoi(m[2]) - 1;
  tm.tm_mday = std::stoi(m[3]);
  tm.tm_hour = std::stoi(m[4]);
  tm.tm_min = std::stoi(m[5]);
  tm.tm_sec = std::stoi(m[6]);
  const std::tm written = tm;
  const std::time_t local_as_utc = ::timegm(&tm);
  // timegm moves fields that are out of their range into the next ones.
  if (tm.tm_mon != written.tm_mon || tm.tm_mday != written.tm_mday || tm.tm_hour != written.tm_hour ||
      tm.tm_min != written.tm_min || tm.tm_sec != written.tm_sec) {
    return std::nullopt;
  }
  return local_as_utc - offset;
}

::testing::AssertionResult answer_is(std::optional<std::string> got, std::string_view expected,
                                     std::time_t sent_at, std::time_t* date) {
  // The Date must fall between the moment of sending and now, one second of slack each way, before
  // the bytes are compared.
  if (!got) return ::testing::AssertionFailure() << "no complete answer";
  std::string answer = std::move(*got);
  if (auto dated = mask_date(answer, sent_at, std::time(nullptr), date); !dated) return dated;
  if (answer != expected) {
    return ::testing::AssertionFailure() << "\n  got:  " << printable(answer)
                                         << "\n  want: " << printable(expected);
  }
  return ::testing::AssertionSuccess();
}

bool ipv6_loopback_usable() {
  sockaddr_in6 loop{};
  loop.sin6_family = AF_INET6;
  loop.sin6_addr = in6addr_loopback;
  sockaddr_in6 mapped{};
  mapped.sin6_family = AF_INET6;
  ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr);
  return bindable(AF_INET6, true, reinterpret_cast<sockaddr*>(&loop), sizeof loop) &&
         bindable(AF_INET6, false, reinterpret_cast<sockaddr*>(&mapped), sizeof mapped);
}

// ---------------------------------------------------------------------------------------------
// Server

Server::Server(Options options) {
  const char* exe = std::getenv("BARE_EXE");
  const char* wine = std::getenv("BARE_WINE");
  if (exe == nullptr || *exe == '\0') {
    ADD_FAILURE() << why_cannot_run();
    return;
  }

  // Everything the child needs is built before the fork: after it, only plain system calls.
  if (!options.program.empty()) exe = options.program.c_str();
  std::vector<std::string> argv;
  // Under Wine the program becomes wine's first argument, and wine's path is resolved here since
  // execve does not search PATH.
  if (wine != nullptr && std::string_view(wine) == "1") argv.push_back(find_in_path("wine"));
  if (!options.windows_env.empty() && under_wine()) {
    // cmd /c "set A=1&& set B=2&& Z:\path\bare.exe args": the program's status is cmd's.
    std::string line;
    for (const std::string& entry : options.windows_env) line += "set " + entry + "&& ";
    // The Unix path is given as a Wine drive path, e.g. /tmp/bare.exe becomes Z:\tmp\bare.exe.
    std::string path = std::string("Z:") + exe;
    std::replace(path.begin(), path.end(), '/', '\\');
    line += path;
    for (const std::string& arg : options.args) line += " " + arg;
    argv.insert(argv.end(), {"cmd", "/c", line});
  } else {
    argv.emplace_back(exe);
    argv.insert(argv.end(), options.args.begin(), options.args.end());
  }

  std::vector<std::string> env;
  // Inherited entries whose name appears in extra_env are dropped before extra_env is appended, so
  // an added TZ=... replaces an inherited TZ instead of standing beside it.
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string name = env_name(*e);
    const bool replaced =
        std::any_of(options.extra_env.begin(), options.extra_env.end(),
                    [&](const std::string& x) { return env_name(x) == name; });
    if (!replaced) env.emplace_back(*e);
  }
  env.insert(env.end(), options.extra_env.begin(), options.extra_env.end());

  // The char* arrays point into argv and env, which must stay alive and unchanged until execve;
  // the forked child has its own copy of this frame.
  std::vector<char*> argv_c;
  for (auto& a : argv) argv_c.push_back(a.data());
  argv_c.push_back(nullptr);
  std::vector<char*> env_c;
  for (auto& e : env) env_c.push_back(e.data());
  env_c.push_back(nullptr);

  // With O_CLOEXEC no pipe end survives exec except those that the child dup2s onto 1 and 2, since
  // dup2 clears the flag on the new descriptor.
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << errno_text(errno);
    return;
  }
  const int null_in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Taken before fork so that the child can tell whether the parent died before the death signal
  // was armed.
  const pid_t parent = ::getpid();
  // Closed before the program exists, so that its first write already finds no reader.
  if (options.out_reader_gone) {
    ::close(out[0]);
    out[0] = -1;
    // Marked done at once, so drain never polls the closed end and wait_output_closed does not
    // wait for it.
    out_done_ = true;
    out_reader_gone_ = true;
  }
  if (options.err_reader_gone) {
    ::close(err[0]);
    err[0] = -1;
    err_done_ = true;
  }
  // Zero in these options means to leave the inherited limit; the child checks rlim_cur before
  // setting.
  const rlimit open_files{options.open_files, options.open_files};
  const rlimit processes{options.processes, options.processes};

  const pid_t pid = ::fork();
  if (pid == 0) {
    prepare_program_child(parent);
    // Soft and hard limits are both set to open_files, so the program cannot raise them. This is
    // set before the dup2 calls, which need descriptors 0 to 2 only.
    if (open_files.rlim_cur != 0) ::setrlimit(RLIMIT_NOFILE, &open_files);
    ::dup2(null_in, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    // Nothing else of the test runner's: under a tight limit on descriptors every one counts.
    ::close_range(3, ~0U, 0);
    // Only the soft limit changes; the hard limit stays as it was, leaving room to raise the soft
    // one again.
    rlimit limit{};
    if (options.soft_open_files != 0 && ::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
      limit.rlim_cur = options.soft_open_files;
      ::setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Fills descriptors 3 up to the soft limit minus 2 with copies of standard input, leaving the
    // highest one free: with a soft limit of 1024, descriptors 3 to 1022 are taken and 1023 stays
    // open.
    if (options.table_full && ::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
      // Without close-on-exec: the program inherits them all.
      for (rlim_t fd = 3; fd + 1 < limit.rlim_cur; ++fd) {
        // A failing dup2 ends the fill early rather than ending the child.
        if (::dup2(0, static_cast<int>(fd)) < 0) break;
      }
    }
    if (processes.rlim_cur != 0) ::setrlimit(RLIMIT_NPROC, &processes);
    if (options.user) {
      // Groups and gid are dropped before uid, since once the uid is no longer root the other two
      // calls would be refused. Status 126 keeps this failure apart from the 127 of a failed exec.
      if (::setgroups(0, nullptr) != 0 || ::setgid(*options.user) != 0 || ::setuid(*options.user) != 0) {
        static constexpr char kMsg[] = "e2e: cannot become the user\n";
        [[maybe_unused]] auto n = ::write(2, kMsg, sizeof kMsg - 1);
        ::_exit(126);
      }
      // A change of user clears it.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The parent may have died between the change of user and the new death signal.
      if (::getppid() != parent) ::_exit(127);
    }
    ::execve(argv_c[0], argv_c.data(), env_c.data());
    // Reached only when execve failed. Only write and _exit follow, which skip the atexit handlers
    // and stdio buffers copied from the test runner.
    static constexpr char kMsg[] = "e2e: cannot execute the program under test\n";
    [[maybe_unused]] auto n = ::write(2, kMsg, sizeof kMsg - 1);
    ::_exit(127);
  }
  // Kept before the close calls, which may change errno.
  const int fork_errno = errno;
  ::close(out[1]);
  ::close(err[1]);
  if (null_in >= 0) ::close(null_in);
  if (pid < 0) {
    if (out[0] >= 0) ::close(out[0]);
    if (err[0] >= 0) ::close(err[0]);
    ADD_FAILURE() << "fork: " << errno_text(fork_errno);
    return;
  }
  ::setpgid(pid, pid);
  pid_ = pid;
  out_fd_ = out[0];
  err_fd_ = err[0];
  // Started last, once both read ends are stored, since drain reads them.
  drainer_ = std::thread([this] { drain(); });
}

// Destruction kills the program if it still runs and collects its remaining output.
Server::~Server() { kill_and_reap(); }

// Runs on its own thread until both pipes reach end of file or stop_drain_ is set. poll waits at
// most 100 ms, so stop_drain_ is seen at least that often. Each ready pipe yields one read of up
// to 4096 bytes per round, appended under mu_, and each change wakes the waiters on cv_.
void Server::drain() {
  char chunk[4096];
  while (!stop_drain_) {
    pollfd p[2];
    int n = 0;
    int which[2];
    {
      std::lock_guard lock(mu_);
      if (!out_done_) { p[n] = {out_fd_, POLLIN, 0}; which[n++] = 1; }
      if (!err_done_) { p[n] = {err_fd_, POLLIN, 0}; which[n++] = 2; }
    }
    if (n == 0) break;
    // A timeout, or a poll failure such as EINTR, just starts the next round.
    if (::poll(p, n, 100) <= 0) continue;
    for (int i = 0; i < n; ++i) {
      if ((p[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t got = ::read(p[i].fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      std::lock_guard lock(mu_);
      std::string& into = which[i] == 1 ? out_ : err_;
      bool& done = which[i] == 1 ? out_done_ : err_done_;
      if (got > 0) {
        into.append(chunk, static_cast<std::size_t>(got));
      } else {
        done = true;
      }
      cv_.notify_all();
    }
  }
}

// Kills the group, then the child directly, which reaches it even when it is not yet in its own
// group. The child is reaped unless running or wait_exit already did so. Setting pid_ to -1 makes
// a second call do nothing.
void Server::kill_and_reap() {
  if (pid_ <= 0) return;
  // The whole group: under Wine the program may have started helpers of its own.
  ::kill(-pid_, SIGKILL);
  if (!reaped_) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    wait_status_ = status;
  }
  // Gives drain up to 3 s to collect the last output, since descendants may still hold the pipes
  // after the child has died.
  wait_output_closed(3s);
  stop_drain_ = true;
  if (drainer_.joinable()) drainer_.join();
  if (out_fd_ >= 0) ::close(out_fd_);
  if (err_fd_ >= 0) ::close(err_fd_);
  pid_ = -1;
}

// Reaps without blocking and keeps the status in wait_status_; any other result of waitpid, 0 or
// an error, counts as running.
bool Server::running() {
  if (pid_ <= 0 || reaped_) return false;
  int status = 0;
  const pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    wait_status_ = status;
    return false;
  }
  return true;
}

// Polls every 20 ms until the child ends or the timeout passes; it never kills. nullopt means that
// the child was still running.
std::optional<int> Server::wait_exit(Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  while (running() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  if (!reaped_) return std::nullopt;
  return wait_status_;
}

// Returns quietly when the timeout passes with a stream still open; callers check the output
// themselves.
void Server::wait_output_closed(Clock::duration timeout) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return out_done_ && err_done_; });
}

::testing::AssertionResult Server::wait_for(const std::string& from, std::string_view name, std::string_view text,
                                            Clock::duration timeout) {
  // `from` is out_ or err_, so the predicate reads it under mu_; drain's notify wakes the wait
  // whenever bytes arrive.
  std::unique_lock lock(mu_);
  if (cv_.wait_for(lock, timeout, [&] { return from.find(text) != std::string::npos; })) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << name << " never held " << printable(text) << "; it holds "
                                       << printable(from);
}

::testing::AssertionResult Server::wait_for_out(std::string_view text, Clock::duration timeout) {
  return wait_for(out_, "standard output", text, timeout);
}

::testing::AssertionResult Server::wait_for_err(std::string_view text, Clock::duration timeout) {
  return wait_for(err_, "standard error", text, timeout);
}

std::string Server::out() const {
  std::lock_guard lock(mu_);
  return out_;
}

std::string Server::err() const {
  std::lock_guard lock(mu_);
  return err_;
}

// Calling running here may reap the child, so the state shown is current.
std::string Server::describe() {
  std::string state;
  if (pid_ <= 0) {
    state = "not started";
  } else if (running()) {
    state = "running";
  } else if (WIFEXITED(wait_status_)) {
    state = "exited with status " + std::to_string(WEXITSTATUS(wait_status_));
  } else if (WIFSIGNALED(wait_status_)) {
    state = "killed by signal " + std::to_string(WTERMSIG(wait_status_));
  }
  return "program " + state + "; stdout " + printable(out()) + "; stderr " + printable(err());
}

// A single connection attempt of up to 2 s, closed at once.
bool Server::accepting() {
  std::string error;
  const int fd = connect_loopback(Client::Family::v4, Clock::now() + 2s, error);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

::testing::AssertionResult Server::wait_until_serving() {
  // Two stages under one deadline of kStartTimeout: first the start-up line's length in standard
  // output or its end, then connection attempts every 50 ms, each bounded by 1 s and the deadline.
  // With out_reader_gone_ there is no output to read, so the line check is skipped.
  if (pid_ <= 0) return ::testing::AssertionFailure() << "the program was not started";
  const auto deadline = Clock::now() + kStartTimeout;
  {
    std::unique_lock lock(mu_);
    cv_.wait_until(lock, deadline,
                   [&] { return out_.size() >= kStartupLine.size() || out_done_; });
  }
  if (out().size() < kStartupLine.size() && !out_reader_gone_) {
    return ::testing::AssertionFailure() << "no whole start-up line: " << describe();
  }
  std::string error;
  while (Clock::now() < deadline) {
    if (!running()) {
      return ::testing::AssertionFailure() << "ended before it accepted: " << describe();
    }
    const int fd = connect_loopback(Client::Family::v4, std::min(deadline, Clock::now() + 1s),
                                    error);
    if (fd >= 0) {
      ::close(fd);
      return ::testing::AssertionSuccess();
    }
    std::this_thread::sleep_for(50ms);
  }
  return ::testing::AssertionFailure() << "port " << kPort << " did not accept on 127.0.0.1 ("
                                       << error << "): " << describe();
}

::testing::AssertionResult Server::wait_until_answering() {
  // Beyond accepting, one whole request and answer on a fresh connection.
  if (auto serving = wait_until_serving(); !serving) return serving;
  Client client;
  if (!client.connected()) return ::testing::AssertionFailure() << "no connection: " << describe();
  return serves_another(client);
}

// ---------------------------------------------------------------------------------------------
// Client

Client::Client(Family family) {
  // A failed connection is a test failure here, and error_ keeps the reason.
  fd_ = connect_loopback(family, Clock::now() + kIoTimeout, error_);
  if (fd_ < 0) {
    ADD_FAILURE() << "cannot connect to " << (family == Family::v4 ? "127.0.0.1" : "[::1]")
                  << ":" << kPort << ": " << error_;
  }
}

// The Windows program binds its port without address reuse, and so does PortTaker, so a
// connection that the server closed first and that then lingers in TIME_WAIT on port 3232 would
// keep the next server under Wine, or the port taker, from binding for a minute. Ending every
// connection with a reset leaves no such remnant, whichever side closed first.
Client::~Client() {
  if (fd_ >= 0) reset();
}

// Keeps sending until every byte is out, resuming after partial sends, all within one kIoTimeout
// for the whole call. MSG_NOSIGNAL makes a closed peer give EPIPE instead of SIGPIPE. EPIPE or
// ECONNRESET ends the connection quietly only when end_allowed_ is set.
bool Client::send(std::string_view bytes) {
  const auto deadline = Clock::now() + kIoTimeout;
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd_, POLLOUT, 0};
      if (::poll(&p, 1, remaining_ms(deadline)) > 0) continue;
      ADD_FAILURE() << "send: the server took no more bytes within the deadline";
      return false;
    }
    if (end_allowed_ && (errno == EPIPE || errno == ECONNRESET)) {
      ended_ = true;
      return false;
    }
    ADD_FAILURE() << "send: " << errno_text(errno);
    return false;
  }
  return true;
}

bool Client::send_bytewise(std::string_view bytes) {
  // TCP_NODELAY turns off Nagle's coalescing, so each byte, 2 ms after the last, leaves in a
  // segment of its own.
  int on = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  for (char c : bytes) {
    if (!send(std::string_view(&c, 1))) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

void Client::shutdown_send() { ::shutdown(fd_, SHUT_WR); }

// A linger time of zero makes close send a reset and discard the connection, leaving no TIME_WAIT.
void Client::reset() {
  linger l{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd_);
  fd_ = -1;
}

// Waits for readability and then does one recv of up to 16 KiB, telling apart data, end of stream
// (FIN or reset), timeout and error; EINTR and EAGAIN are retried within the same deadline.
Client::Fill Client::fill(Clock::time_point deadline) {
  char chunk[16384];
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int r = ::poll(&p, 1, remaining_ms(deadline));
    if (r == 0) return Fill::timeout;
    if (r < 0) {
      if (errno == EINTR) continue;
      error_ = "poll: " + errno_text(errno);
      return Fill::error;
    }
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n > 0) {
      buf_.append(chunk, static_cast<std::size_t>(n));
      return Fill::data;
    }
    if (n == 0) {
      ended_ = true;
      return Fill::end;
    }
    if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
    if (errno == ECONNRESET) {
      // What the peer sees of a close with unread input is the system's business: a reset
      // ends the stream as well as a FIN does.
      ended_ = true;
      return Fill::end;
    }
    error_ = "recv: " + errno_text(errno);
    return Fill::error;
  }
}

std::optional<std::string> Client::read_answer(bool head_request) {
  const auto deadline = Clock::now() + kIoTimeout;
  for (;;) {
    // Reads until buf_ holds one whole answer and removes just that, leaving any bytes behind it
    // for the next call.
    const std::size_t blank = buf_.find("\r\n\r\n");
    if (blank != std::string::npos) {
      const std::size_t head_len = blank + 4;
      std::string lower = buf_.substr(0, head_len);
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      std::optional<std::size_t> length;
      if (auto at = lower.find("\r\ncontent-length:"); at != std::string::npos) {
        // 17 is the length of "\r\ncontent-length:"; the lowered copy makes the field name
        // case-insensitive.
        std::size_t from = at + 17;
        while (from < lower.size() && lower[from] == ' ') ++from;
        std::size_t value = 0;
        auto [end, ec] = std::from_chars(lower.data() + from, lower.data() + lower.size(), value);
        if (ec == std::errc{}) length = value;
      }
      // Index 9 is the first digit of the status code after "HTTP/1.1 ", so "HTTP/1.1 100
      // Continue" counts as interim and has no body.
      const bool interim = lower.size() > 9 && lower[9] == '1';
      std::optional<std::size_t> whole;
      if (head_request || interim) {
        whole = head_len;  // no body, whatever length the head names
      } else if (length) {
        whole = head_len + *length;
      } else if (ended_) {
        whole = buf_.size();  // an answer that runs to the end of the stream
      }
      if (whole && buf_.size() >= *whole) {
        std::string answer = buf_.substr(0, *whole);
        buf_.erase(0, *whole);
        return answer;
      }
    }
    if (ended_) {
      // An end with nothing buffered is no failure when the end is allowed; the caller sees
      // nullopt.
      if (end_allowed_ && buf_.empty()) return std::nullopt;
      ADD_FAILURE() << "the connection ended within an answer; got " << printable(buf_);
      return std::nullopt;
    }
    switch (fill(deadline)) {
      case Fill::data:
      case Fill::end:
        break;
      case Fill::timeout:
        ADD_FAILURE() << "no complete answer within " << kIoTimeout.count() << " s; got "
                      << printable(buf_);
        return std::nullopt;
      case Fill::error:
        ADD_FAILURE() << error_ << "; got " << printable(buf_);
        return std::nullopt;
    }
  }
}

::testing::AssertionResult Client::closed_by_server() {
  // Reads until the server ends the stream; any byte that arrives first makes a failure, and so
  // does kIoTimeout without an end.
  const auto deadline = Clock::now() + kIoTimeout;
  while (!ended_) {
    switch (fill(deadline)) {
      case Fill::data:
      case Fill::end:
        break;
      case Fill::timeout:
        return ::testing::AssertionFailure()
               << "the server kept the connection open for " << kIoTimeout.count() << " s"
               << (buf_.empty() ? "" : " and sent " + printable(buf_));
      case Fill::error:
        return ::testing::AssertionFailure() << error_;
    }
  }
  if (!buf_.empty()) {
    return ::testing::AssertionFailure() << "the server sent more before it closed: "
                                         << printable(buf_);
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult Client::nothing_more_within(Clock::duration quiet) {
  // Passes when `quiet` elapses with nothing new, or when the stream ends with nothing buffered;
  // bytes already in buf_ fail at once.
  const auto deadline = Clock::now() + quiet;
  while (buf_.empty() && !ended_) {
    switch (fill(deadline)) {
      case Fill::data:
      case Fill::end:
        break;
      case Fill::timeout:
        return ::testing::AssertionSuccess();
      case Fill::error:
        return ::testing::AssertionFailure() << error_;
    }
  }
  if (!buf_.empty()) {
    return ::testing::AssertionFailure() << "unexpected bytes after the answer: "
                                         << printable(buf_);
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult serves_another(Client& client) {
  // The answer's Date must lie between this moment and its arrival.
  const std::time_t sent = std::time(nullptr);
  if (!client.send(kGet)) return ::testing::AssertionFailure() << "the connection is gone";
  auto result = answer_is(client.read_answer(), not_found(), sent);
  if (!result) return ::testing::AssertionFailure() << "a further request on the connection: "
                                                    << result.message();
  return result;
}

// ---------------------------------------------------------------------------------------------
// LiveServerTest

std::unique_ptr<Server> LiveServerTest::server_;

// Destroying the shared server kills the program at the end of the suite.
void LiveServerTest::TearDownTestSuite() { server_.reset(); }

// A server that still runs is reused; one that ended is replaced. A fresh one that never serves is
// dropped and fails the test.
void LiveServerTest::SetUp() {
  if (auto why = why_cannot_run(); !why.empty()) GTEST_SKIP() << why;
  if (server_ && !server_->running()) server_.reset();
  if (!server_) {
    server_ = std::make_unique<Server>();
    auto serving = server_->wait_until_serving();
    if (!serving) {
      server_.reset();
      FAIL() << serving.message();
    }
  }
}

// A server that ended or stopped accepting is reported and dropped; otherwise its output must
// still be the start-up line alone, with nothing on standard error.
void LiveServerTest::TearDown() {
  if (!server_) return;
  if (!server_->running()) {
    ADD_FAILURE() << "the server ended during this test: " << server_->describe();
    server_.reset();
    return;
  }
  if (!server_->accepting()) {
    ADD_FAILURE() << "the server stopped accepting on port " << kPort
                  << " during this test: " << server_->describe();
    server_.reset();
    return;
  }
  const std::string out = server_->out();
  const std::string err = server_->err();
  EXPECT_EQ(printable(out), printable(kStartupLine))
      << "standard output must hold the start-up line and nothing else";
  EXPECT_EQ(printable(err), printable(""))
      << "nothing may reach standard error while serving";
  // The next test gets a fresh server, so that this one's stray output is not blamed on it.
  if (out != kStartupLine || !err.empty()) server_.reset();
}

// Holds port kPort on every IPv4 address, without address reuse, so that a program started
// meanwhile fails to bind it. failure_ is non-empty when the port could not be taken; the
// destructor frees it.
PortTaker::PortTaker() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    failure_ = std::strerror(errno);
    return;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(kPort);
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 16) != 0) {
    failure_ = std::string("cannot take port ") + std::to_string(kPort) + " (" + std::strerror(errno) +
               "); something else listens there: run the suite in a network namespace of its own";
  }
}

PortTaker::~PortTaker() {
  if (fd_ >= 0) ::close(fd_);
}

::testing::AssertionResult ended_with_fatal_line(Server& server, std::time_t started, std::string_view out,
                                                 const std::string& message, long offset) {
  // Requires exit status 1, standard output equal to `out`, and standard error of exactly one
  // line: a stamp, a space and `message`, with the stamp inside the start and end of the run once
  // read in the zone `offset` seconds east of UTC.
  const auto status = server.wait_exit(kStartTimeout);
  const std::time_t ended = std::time(nullptr);
  if (!status) return ::testing::AssertionFailure() << "still running: " << server.describe();
  server.wait_output_closed(5s);
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 1) {
    return ::testing::AssertionFailure() << "not status 1: " << server.describe();
  }
  if (server.out() != out) {
    return ::testing::AssertionFailure() << "standard output holds " << printable(server.out()) << ", not "
                                         << printable(out);
  }
  const std::string err = server.err();
  // `message` goes into the pattern as it is, so any regex characters in it keep their regex
  // meaning.
  const std::regex line("([0-9/]{10} [0-9:]{8}) (" + message + ")\n");
  std::smatch m;
  if (!std::regex_match(err, m, line)) {
    return ::testing::AssertionFailure() << "standard error holds " << printable(err) << ", not one line of "
                                         << printable(message);
  }
  const auto when = stamp_moment(m[1].str(), offset);
  if (!when || *when < started - 1 || *when > ended + 1) {
    return ::testing::AssertionFailure() << "not the local time of the zone " << offset << " s east of UTC: "
                                         << printable(err);
  }
  return ::testing::AssertionSuccess();
}

// Runs in the forked child before exec: a process group of its own, death with the parent, and
// default signal handling.
void prepare_program_child(pid_t parent) {
  ::setpgid(0, 0);
  // Dies with the test process, whatever ends it.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The death signal fires only for a parent that dies after it is set; a parent already gone
  // shows as a changed parent pid.
  if (::getppid() != parent) ::_exit(127);
  // The program must meet the default signal dispositions, not whatever the test runner
  // ignores or blocks.
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
}

}  // namespace bare_e2e
