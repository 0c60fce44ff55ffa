// Shared pieces of the end-to-end suite: the program under test as a child process, a raw TCP
// client with deadlines, and the answers we expect on the wire.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace bare_e2e {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline constexpr int kPort = 3232;

// The start-up line, as it must arrive on a pipe: 34 bytes, the arrow as UTF-8.
inline constexpr std::string_view kStartupLine = " \xE2\x87\x9B http server started on :3232\n";
// The line on standard output that says the orderly shutdown began.
inline constexpr std::string_view kInitiated = "bare: shutdown initiated\n";

// Under Wine the first start of a program can take many seconds.
inline constexpr auto kStartTimeout = 20s;
// Every read of an answer gives up after this; a hang fails the test instead of blocking it.
inline constexpr auto kIoTimeout = 10s;

// Stands for the value of the "Date" field in expected answers.
inline constexpr std::string_view kDateMark = "<date>";

// The bad-request answer without a cause, 88 bytes; the server closes the connection after it.
inline constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n"
    "400 Bad Request";

// A plain request that every connection kept open must go on serving.
inline constexpr std::string_view kGet = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";

// The not-found answer to any method but exactly "HEAD". `version` is the status line's.
std::string not_found(std::string_view version = "HTTP/1.1");
// The not-found answer to "HEAD": "Date" before the type the server adds, no length, no body.
std::string not_found_head(std::string_view version = "HTTP/1.1");

// Empty when the suite can run; otherwise why it cannot (no program named).
std::string why_cannot_run();

// Whether the program under test is the Windows one, run under Wine (BARE_WINE=1).
bool under_wine();

// Checks the one "Date" field of `answer` (form, a real calendar day, the weekday that goes
// with it, a moment within [earliest - 1 s, latest + 1 s]) and replaces its value by kDateMark,
// so that the rest of the answer can be compared byte for byte; the moment it names goes to
// `date` when given. An answer without a "Date" field is left as it is.
::testing::AssertionResult mask_date(std::string& answer, std::time_t earliest,
                                     std::time_t latest, std::time_t* date = nullptr);

// Compares an answer read at some moment after `sent_at` with `expected` (kDateMark in place
// of the date). A missing answer (nullopt) fails.
::testing::AssertionResult answer_is(std::optional<std::string> got, std::string_view expected,
                                     std::time_t sent_at, std::time_t* date = nullptr);

// The moment that a line's stamp "YYYY/MM/DD HH:MM:SS" names, read as the local time of a zone
// `offset` seconds east of UTC; nullopt when it names no real moment.
std::optional<std::time_t> stamp_moment(const std::string& stamp, long offset);

// Bytes shown with their escapes, for failure messages.
std::string printable(std::string_view bytes);

// Whether this machine lets a client reach an IPv6 dual-stack listener over ::1: the loopback
// has ::1 and IPv6 sockets take IPv4-mapped addresses.
bool ipv6_loopback_usable();

// The program under test, started with stdin from /dev/null and stdout and stderr on pipes
// that a thread of ours drains, so that the program never blocks on its output. It runs in a
// process group of its own (under Wine, helpers it starts go with it) and dies with the test
// process, however that ends. The destructor kills and reaps it.
class Server {
 public:
  struct Options {
    std::vector<std::string> args = {};       // after the program's name
    std::vector<std::string> extra_env = {};  // "NAME=value", replacing inherited ones
    // The limit on open descriptors, soft and hard alike, set before the program runs; 0
    // leaves the test's own.
    unsigned open_files = 0;
    // The soft limit on open descriptors alone, below the hard one; 0 leaves it.
    unsigned soft_open_files = 0;
    // Every descriptor from 3 up to the soft limit is open as the program starts, but the
    // last, which the system's loader needs to open the program's libraries.
    bool table_full = false;
    // The limit on the processes and threads of the program's user, soft and hard alike; 0
    // leaves it. A limit binds only a user without the privilege to exceed it: see `user`.
    unsigned processes = 0;
    // The user (and group) that the program runs as; the test's own when empty.
    std::optional<uid_t> user = std::nullopt;
    // The program to run instead of BARE_EXE.
    std::string program = {};
    // Standard output or error is a pipe whose reader is gone before the program starts.
    bool out_reader_gone = false;
    bool err_reader_gone = false;
    // Under Wine, "NAME=value" set in the Windows environment alone, by the command
    // interpreter that then runs the program (Wine's own side does not see them).
    std::vector<std::string> windows_env = {};
  };

  Server() : Server(Options{}) {}
  explicit Server(Options options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  bool spawned() const { return pid_ > 0; }
  // The process started (under Wine, the wine process, to which SIGINT is Ctrl+C).
  pid_t pid() const { return pid_; }

  // Waits for the whole start-up line (unless standard output has no reader) and then for
  // port 3232 to accept on 127.0.0.1.
  ::testing::AssertionResult wait_until_serving();
  // The same, and then one request answered: the program's accept loop runs, so its interrupts
  // are subscribed to. The port accepts a little before that.
  ::testing::AssertionResult wait_until_answering();

  // Whether a connection to 127.0.0.1:3232 is accepted now.
  bool accepting();

  // Waits for the process to end; its wait status, or nullopt when it is still running.
  std::optional<int> wait_exit(Clock::duration timeout);
  bool running();

  // Waits (bounded) until both pipes have reached their end, so that all output is in.
  void wait_output_closed(Clock::duration timeout);

  // Waits until standard output, or standard error, holds `text`.
  ::testing::AssertionResult wait_for_out(std::string_view text, Clock::duration timeout);
  ::testing::AssertionResult wait_for_err(std::string_view text, Clock::duration timeout);

  std::string out() const;
  std::string err() const;
  // Exit status, output so far: for failure messages.
  std::string describe();

 private:
  void drain();
  void kill_and_reap();

  ::testing::AssertionResult wait_for(const std::string& from, std::string_view name, std::string_view text,
                                      Clock::duration timeout);

  pid_t pid_ = -1;
  bool out_reader_gone_ = false;
  bool reaped_ = false;
  int wait_status_ = 0;
  int out_fd_ = -1;
  int err_fd_ = -1;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::string out_;
  std::string err_;
  bool out_done_ = false;
  bool err_done_ = false;
  std::atomic<bool> stop_drain_{false};
  std::thread drainer_;
};

// One TCP connection to port 3232. Every wait has a deadline; failures are added to the running
// test with the bytes seen so far.
class Client {
 public:
  enum class Family { v4, v6 };

  explicit Client(Family family = Family::v4);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return fd_ >= 0; }

  bool send(std::string_view bytes);
  // Sends one byte per segment, with a short pause between them.
  bool send_bytewise(std::string_view bytes);
  void shutdown_send();
  // Ends the connection with a reset instead of the orderly close.
  void reset();

  // From here on the server may end the connection between answers: a send that finds it gone
  // fails nothing, and read_answer gives nullopt without a failure when the stream ends before
  // the first byte of an answer. An end within an answer still fails.
  void allow_end_between_answers() { end_allowed_ = true; }
  // The server's end of the stream, or a reset, has been seen.
  bool ended() const { return ended_; }

  // Reads one complete answer. An answer to "HEAD" (head_request) ends with its head; any
  // other ends after the "Content-Length" bytes of body or, without that field, at the end
  // of the stream.
  std::optional<std::string> read_answer(bool head_request = false);

  // Reads until the server closes the connection; fails when bytes come instead or the
  // connection stays open past the deadline.
  ::testing::AssertionResult closed_by_server();

  // Fails when any byte arrives within `quiet`; the server may close the connection meanwhile.
  ::testing::AssertionResult nothing_more_within(Clock::duration quiet);

 private:
  enum class Fill { data, end, timeout, error };
  Fill fill(Clock::time_point deadline);

  int fd_ = -1;
  std::string buf_;
  bool ended_ = false;  // the server's end of the stream, or a reset, has been seen
  bool end_allowed_ = false;
  std::string error_;
};

// In a child just forked to run the program under test: its own process group, death with the
// test process (`parent`), and the default signal dispositions with nothing blocked.
void prepare_program_child(pid_t parent);

// Port 3232 held by a listening socket of the test's own (no address reuse), so that the
// program finds it taken; released when this goes.
class PortTaker {
 public:
  PortTaker();
  ~PortTaker();
  PortTaker(const PortTaker&) = delete;
  PortTaker& operator=(const PortTaker&) = delete;

  // Empty when the port is held; otherwise why it could not be taken.
  const std::string& failure() const { return failure_; }

 private:
  int fd_ = -1;
  std::string failure_;
};

// Waits for a program that cannot start to end by itself, and checks what it left: status 1,
// `out` on standard output, and on standard error exactly one fatal line whose message matches
// the regular expression `message`, stamped with the local time, in a zone `offset` seconds east
// of UTC, of a moment from `started` on.
::testing::AssertionResult ended_with_fatal_line(Server& server, std::time_t started, std::string_view out,
                                                 const std::string& message, long offset);

// Sends kGet on `client` and checks that the whole not-found answer, and only it, comes
// back: the connection was kept, and nothing stray followed the answers before.
::testing::AssertionResult serves_another(Client& client);

// Base of the suites that talk to one shared server. The server starts with the first test
// of a suite and is killed after the last. A test after which the server is gone, no longer
// accepts, or has written anything but its start-up line fails, and the next test gets a
// fresh server.
class LiveServerTest : public ::testing::Test {
 protected:
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  static std::unique_ptr<Server> server_;
};

}  // namespace bare_e2e
