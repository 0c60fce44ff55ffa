// The orderly shutdown on an interrupt (under Wine, SIGINT to the wine process is the console's
// Ctrl+C): what becomes of each kind of connection, the lines on standard output, and the exit
// status.
#include <sys/types.h>
#include <sys/wait.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "body_support.h"
#include "e2e_support.h"

namespace bare_e2e {
namespace {

constexpr std::string_view kAlready = "bare: already shutting down\n";
constexpr auto kShutdownTimeout = 15s;

// A POST whose body of 10 bytes the client holds back, so that its answer waits for the body.
constexpr std::string_view kPostAwaitingBody = "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\n";
// The first request head, not yet complete.
constexpr std::string_view kHeadPart = "GET / HTTP/1.1\r\nHo";
constexpr std::string_view kHeadRest = "st: a\r\n\r\n";

std::string output(std::initializer_list<std::string_view> shutdown_lines) {
  std::string out(kStartupLine);
  for (std::string_view line : shutdown_lines) out += line;
  return out;
}

std::string closing_not_found() { return with_connection(not_found(), "close"); }

// Waits until the listening socket refuses connections.
::testing::AssertionResult stops_accepting(Server& server) {
  const auto deadline = Clock::now() + kIoTimeout;
  while (server.accepting()) {
    if (Clock::now() > deadline) {
      return ::testing::AssertionFailure() << "still accepts connections after the shutdown began";
    }
    std::this_thread::sleep_for(20ms);
  }
  return ::testing::AssertionSuccess();
}

// Interrupts the program and waits until the shutdown has begun: its line is out, and the
// listening socket refuses connections.
::testing::AssertionResult begin_shutdown(Server& server) {
  if (::kill(server.pid(), SIGINT) != 0) return ::testing::AssertionFailure() << "kill: " << std::strerror(errno);
  if (auto seen = server.wait_for_out(kInitiated, kIoTimeout); !seen) return seen;
  return stops_accepting(server);
}

// Waits for the program to end with status 0, having written exactly `expected` to standard
// output and nothing to standard error.
::testing::AssertionResult ended_in_order(Server& server, std::string_view expected, Clock::duration within) {
  const auto status = server.wait_exit(within);
  if (!status) return ::testing::AssertionFailure() << "still running: " << server.describe();
  server.wait_output_closed(5s);
  if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0 || server.out() != expected || !server.err().empty()) {
    return ::testing::AssertionFailure() << server.describe() << "; expected stdout " << printable(expected);
  }
  return ::testing::AssertionSuccess();
}

// Sends the rest of a request on `client` and checks that its answer is the last on the
// connection: it says so, and the server closes the connection after it.
::testing::AssertionResult answered_as_last(Client& client, std::string_view rest) {
  const std::time_t sent = std::time(nullptr);
  if (!client.send(rest)) return ::testing::AssertionFailure() << "the connection is gone";
  if (auto answer = answer_is(client.read_answer(), closing_not_found(), sent); !answer) return answer;
  return client.closed_by_server();
}

// A connection on which part of the first request head has been sent and, after a moment,
// read by the server.
std::unique_ptr<Client> head_begun() {
  auto client = std::make_unique<Client>();
  if (client->connected()) client->send(kHeadPart);
  std::this_thread::sleep_for(200ms);
  return client;
}

// Still open, and silent, a while after the shutdown began.
::testing::AssertionResult held_open(Client& client) {
  if (auto quiet = client.nothing_more_within(300ms); !quiet) return quiet;
  if (client.ended()) return ::testing::AssertionFailure() << "the server closed the connection";
  return ::testing::AssertionSuccess();
}

// Connections idle between requests are closed at once and get nothing, also one whose next
// request head has partly arrived. Several of them, so that they sit on several workers.
TEST(Shutdown, IdleConnectionsAreClosedAtOnceWithNothingSent) {
  if (auto why = why_cannot_run(); !why.empty()) GTEST_SKIP() << why;
  Server server;
  ASSERT_TRUE(server.wait_until_answering());
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 8; ++i) {
    auto& client = clients.emplace_back(std::make_unique<Client>());
    ASSERT_TRUE(client->connected());
    ASSERT_TRUE(serves_another(*client));
    if (i % 2 == 1) {
      ASSERT_TRUE(client->send(kHeadPart));
    }
  }
  // Let the partial heads be read into the connections.
  std::this_thread::sleep_for(200ms);

  ASSERT_TRUE(begin_shutdown(server));
  for (std::size_t i = 0; i < clients.size(); ++i) {
    EXPECT_TRUE(clients[i]->closed_by_server()) << "connection " << i << (i % 2 == 1 ? ", with part of a head" : "");
  }
  EXPECT_TRUE(ended_in_order(server, output({kInitiated}), kIoTimeout));
}

// A connection accepted before the shutdown whose first head is not complete is waited for,
// whether nothing or part of the head has come; the request is then answered as the last on
// its connection. The program ends with the last of them.
TEST(Shutdown, FirstHeadsNotCompleteAreWaitedForAndAnsweredWithClose) {
  if (auto why = why_cannot_run(); !why.empty()) GTEST_SKIP() << why;
  Server server;
  ASSERT_TRUE(server.wait_until_answering());
  Client silent;
  ASSERT_TRUE(silent.connected());
  auto partial = head_begun();
  ASSERT_TRUE(partial->connected());

  ASSERT_TRUE(begin_shutdown(server));
  EXPECT_TRUE(held_open(silent));
  EXPECT_TRUE(held_open(*partial));

  EXPECT_TRUE(answered_as_last(*partial, kHeadRest));
  EXPECT_TRUE(server.running()) << "the silent connection no longer held the drain: " << server.describe();
  EXPECT_TRUE(answered_as_last(silent, kGet));
  EXPECT_TRUE(ended_in_order(server, output({kInitiated}), kIoTimeout));
}

// A request in flight (its answer waits for the body that the layer drops before answering) is
// answered. Keep-alive was read once its handler had returned, before its body was waited for
// and before the shutdown, so the answer keeps
// the connection, which becomes idle only after the drain began: it stays open and holds the
// drain until its next request, which is answered as the last. The pipelined case shows that a
// request answered from bytes already in hand counts as active, not as idle.
TEST(Shutdown, RequestInFlightIsAnsweredAndItsConnectionHoldsTheDrain) {
  if (auto why = why_cannot_run(); !why.empty()) GTEST_SKIP() << why;
  Server server;
  ASSERT_TRUE(server.wait_until_answering());
  struct Case {
    const char* name;
    bool pipelined;  // behind a request answered at once, sent with it
  };
  const Case cases[] = {{"alone", false}, {"pipelined", true}};
  std::vector<std::unique_ptr<Client>> clients;
  const std::time_t first_sent = std::time(nullptr);
  for (const Case& c : cases) {
    auto& client = clients.emplace_back(std::make_unique<Client>());
    ASSERT_TRUE(client->connected());
    ASSERT_TRUE(client->send(c.pipelined ? std::string(kGet) + std::string(kPostAwaitingBody)
                                         : std::string(kPostAwaitingBody)));
    if (c.pipelined) {
      ASSERT_TRUE(answer_is(client->read_answer(), not_found(), first_sent)) << c.name;
    }
  }
  // The heads are in before the interrupt.
  std::this_thread::sleep_for(300ms);

  ASSERT_TRUE(begin_shutdown(server));
  // Each worker takes the drain request in a moment; the answers below come after it.
  std::this_thread::sleep_for(300ms);
  for (std::size_t i = 0; i < clients.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    Client& client = *clients[i];
    EXPECT_TRUE(held_open(client));
    const std::time_t sent = std::time(nullptr);
    ASSERT_TRUE(client.send("0123456789"));
    EXPECT_TRUE(answer_is(client.read_answer(), not_found(), sent));
    EXPECT_TRUE(held_open(client));
  }
  EXPECT_TRUE(server.running()) << server.describe();
  for (std::size_t i = 0; i < clients.size(); ++i) {
    EXPECT_TRUE(answered_as_last(*clients[i], kGet)) << cases[i].name;
  }
  EXPECT_TRUE(ended_in_order(server, output({kInitiated}), kIoTimeout));
}

// A request whose answer is composed during the drain: the server-wide options answer reads its
// body first, and the client sends that body only after the interrupt. The answer says it is the
// last on its connection, the connection is closed, and the program ends.
TEST(Shutdown, AnswerComposedDuringTheDrainIsTheLast) {
  if (auto why = why_cannot_run(); !why.empty()) GTEST_SKIP() << why;
  Server server;
  ASSERT_TRUE(server.wait_until_answering());
  Client client;
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.send("OPTIONS * HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\n"));
  // The head is in before the interrupt.
  std::this_thread::sleep_for(300ms);

  ASSERT_TRUE(begin_shutdown(server));
  EXPECT_TRUE(held_open(client));
  const std::time_t sent = std::time(nullptr);
  ASSERT_TRUE(client.send("0123456789"));
  EXPECT_TRUE(answer_is(client.read_answer(),
                        "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nDate: " + std::string(kDateMark) +
                            "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n",
                        sent));
  EXPECT_TRUE(client.closed_by_server());
  EXPECT_TRUE(ended_in_order(server, output({kInitiated}), kIoTimeout));
}

// With nobody reading standard output any more, the shutdown's lines are lost, and nothing else
// is: a connection with part of its first head is waited for and answered as the last, and the
// program ends with status 0.
TEST(Shutdown, NoReaderOfStandardOutputLosesTheLinesAndNothingElse) {
  if (auto why = why_cannot_run(); !why.empty()) GTEST_SKIP() << why;
  Server server({.args = {}, .extra_env = {}, .out_reader_gone = true});
  ASSERT_TRUE(server.wait_until_answering());
  auto partial = head_begun();
  ASSERT_TRUE(partial->connected());

  ASSERT_EQ(::kill(server.pid(), SIGINT), 0);
  ASSERT_TRUE(stops_accepting(server)) << server.describe();
  EXPECT_TRUE(held_open(*partial));
  EXPECT_TRUE(answered_as_last(*partial, kHeadRest));
  EXPECT_TRUE(ended_in_order(server, "", kIoTimeout));
}

// Every further signal only writes its line; the drain goes on as before.
TEST(Shutdown, FurtherSignalsOnlySayAlreadyShuttingDown) {
  if (auto why = why_cannot_run(); !why.empty()) GTEST_SKIP() << why;
  Server server;
  ASSERT_TRUE(server.wait_until_answering());
  auto partial = head_begun();
  ASSERT_TRUE(partial->connected());
  ASSERT_TRUE(begin_shutdown(server));

  std::vector<int> further = {SIGINT};
  // The terminate signal never reaches a program under Wine.
  if (!under_wine()) further.push_back(SIGTERM);
  std::string expected = output({kInitiated});
  for (int signal : further) {
    SCOPED_TRACE(signal);
    ASSERT_EQ(::kill(server.pid(), signal), 0);
    expected += kAlready;
    // Each is sent once the line of the one before is out, so none merges with another.
    ASSERT_TRUE(server.wait_for_out(expected, kIoTimeout));
  }
  EXPECT_TRUE(held_open(*partial));
  EXPECT_TRUE(answered_as_last(*partial, kHeadRest));
  EXPECT_TRUE(ended_in_order(server, expected, kIoTimeout));
}

// A head that never completes holds the drain until the time-out, 15 s from the start of the
// drain; then the program ends with status 0, and the connection with it.
TEST(Shutdown, TimeOutEndsTheDrainOfAHeadThatNeverCompletes) {
  if (auto why = why_cannot_run(); !why.empty()) GTEST_SKIP() << why;
  Server server;
  ASSERT_TRUE(server.wait_until_answering());
  auto partial = head_begun();
  ASSERT_TRUE(partial->connected());

  const auto interrupted = Clock::now();
  ASSERT_TRUE(begin_shutdown(server));
  EXPECT_TRUE(ended_in_order(server, output({kInitiated}), kShutdownTimeout + kIoTimeout));
  // The drain starts after the signal: it cannot have ended sooner than the time-out after it.
  EXPECT_GE(Clock::now() - interrupted, kShutdownTimeout - 1s);
  EXPECT_TRUE(partial->closed_by_server());
}

// Clients that send requests back to back when the interrupt comes: every answer a client gets
// is whole, and the program ends at once, without waiting for the time-out.
TEST(Shutdown, UnderLoadEveryAnswerIsWholeAndTheProgramEndsAtOnce) {
  if (auto why = why_cannot_run(); !why.empty()) GTEST_SKIP() << why;
  auto server = std::make_unique<Server>();
  ASSERT_TRUE(server->wait_until_answering());
  constexpr int kClients = 32;
  std::atomic<int> started{0};
  std::atomic<long> answers{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      Client client;
      if (!client.connected()) return;
      client.allow_end_between_answers();
      bool counted = false;
      for (;;) {
        const std::time_t sent = std::time(nullptr);
        if (!client.send(kGet)) break;
        auto answer = client.read_answer();
        // The connection was idle when the drain began (an end within an answer fails there).
        if (!answer) break;
        ++answers;
        if (!counted) {
          counted = true;
          ++started;
        }
        if (answer->find("\r\nConnection: close\r\n") != std::string::npos) {
          EXPECT_TRUE(answer_is(answer, closing_not_found(), sent)) << "client " << i;
          EXPECT_TRUE(client.closed_by_server()) << "client " << i;
          break;
        }
        EXPECT_TRUE(answer_is(answer, not_found(), sent)) << "client " << i;
      }
      EXPECT_TRUE(client.ended()) << "client " << i << ": the connection did not end";
    });
  }
  const auto deadline = Clock::now() + kIoTimeout;
  while (started < kClients && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(started.load(), kClients) << "not every client got an answer before the interrupt";

  EXPECT_TRUE(begin_shutdown(*server));
  EXPECT_TRUE(ended_in_order(*server, output({kInitiated}), kIoTimeout));
  // A program still running would keep the clients going.
  server.reset();
  for (auto& t : threads) t.join();
  EXPECT_GT(answers.load(), kClients);
}

// Every shutdown closes connections itself, and those leave their last traces on the port for a
// while. A program started again right away must serve all the same.
TEST(Shutdown, RestartRightAfterAShutdownThatClosedConnections) {
  if (auto why = why_cannot_run(); !why.empty()) GTEST_SKIP() << why;
  if (under_wine()) GTEST_SKIP() << "on Windows the listening socket sets no address-reuse option";
  // The client keeps its end open past the restart, so that the connection the server closed
  // lingers on the server's side of the port.
  std::unique_ptr<Client> idle;
  {
    Server first;
    ASSERT_TRUE(first.wait_until_answering());
    idle = std::make_unique<Client>();
    ASSERT_TRUE(idle->connected());
    ASSERT_TRUE(serves_another(*idle));
    ASSERT_TRUE(begin_shutdown(first));
    EXPECT_TRUE(idle->closed_by_server());
    ASSERT_TRUE(ended_in_order(first, output({kInitiated}), kIoTimeout));
  }
  Server second;
  EXPECT_TRUE(second.wait_until_answering());
  EXPECT_EQ(printable(second.err()), printable(""));
}

}  // namespace
}  // namespace bare_e2e
