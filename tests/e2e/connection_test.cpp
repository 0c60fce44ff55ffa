// How connections are kept, shared out and ended around the answers.
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.h"

namespace bare_e2e {
namespace {

class Connections : public LiveServerTest {};

TEST_F(Connections, KeptOpenWithEachAnswerDatedAfresh) {
  Client client;
  ASSERT_TRUE(client.connected());
  std::time_t first = 0;
  std::time_t sent = std::time(nullptr);
  ASSERT_TRUE(client.send(kGet));
  ASSERT_TRUE(answer_is(client.read_answer(), not_found(), sent, &first));

  sent = std::time(nullptr);
  ASSERT_TRUE(client.send("HEAD / HTTP/1.1\r\nHost: a\r\n\r\n"));
  EXPECT_TRUE(answer_is(client.read_answer(true), not_found_head(), sent));

  // A date cached once and never renewed would still be in range for the first few seconds.
  std::this_thread::sleep_for(2s);
  std::time_t later = 0;
  sent = std::time(nullptr);
  ASSERT_TRUE(client.send(kGet));
  ASSERT_TRUE(answer_is(client.read_answer(), not_found(), sent, &later));
  EXPECT_GT(later, first) << "the Date of a later answer must be later";
}

TEST_F(Connections, PipelinedRequestsAnsweredInOrder) {
  // Enough requests that they straddle the server's 4 KiB reads; the three kinds give three
  // different answers, so a reordering or a lost request shows.
  struct Kind {
    std::string_view request;
    bool head;
  };
  const Kind kinds[] = {
      {kGet, false},
      {"HEAD /h HTTP/1.1\r\nHost: a\r\n\r\n", true},
      {"GET /old HTTP/1.0\r\nHost: a\r\n\r\n", false},
  };
  // The HTTP/1.0 request may end the connection, so it comes only last.
  std::vector<const Kind*> order;
  for (int i = 0; i < 400; ++i) order.push_back(&kinds[i % 2]);
  order.push_back(&kinds[2]);
  std::string all;
  for (const Kind* k : order) all += k->request;
  ASSERT_GT(all.size(), 8192u);

  Client client;
  ASSERT_TRUE(client.connected());
  const std::time_t sent = std::time(nullptr);
  ASSERT_TRUE(client.send(all));
  for (std::size_t i = 0; i < order.size(); ++i) {
    const Kind& k = *order[i];
    const std::string expected = k.request == kinds[2].request ? not_found("HTTP/1.0")
                                 : k.head                      ? not_found_head()
                                                               : not_found();
    ASSERT_TRUE(answer_is(client.read_answer(k.head), expected, sent)) << "answer " << i;
  }
  EXPECT_TRUE(client.nothing_more_within(300ms));
}

TEST_F(Connections, StrayLineEndsAfterPostAreSkipped) {
  struct Case {
    const char* name;
    std::string_view stray;
    bool after_answer;  // the stray bytes come once the POST has been answered
  };
  const Case cases[] = {
      {"CR LF", "\r\n", false},
      {"two CR LF", "\r\n\r\n", false},
      {"four LF", "\n\n\n\n", false},
      // The server cannot tell how many line ends are stray until the next bytes come.
      {"CR LF arriving on its own", "\r\n", true},
  };
  constexpr std::string_view kPost = "POST / HTTP/1.1\r\nHost: a\r\n\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client;
    ASSERT_TRUE(client.connected());
    const std::time_t sent = std::time(nullptr);
    if (c.after_answer) {
      ASSERT_TRUE(client.send(kPost));
      EXPECT_TRUE(answer_is(client.read_answer(), not_found(), sent));
      ASSERT_TRUE(client.send(c.stray));
      std::this_thread::sleep_for(100ms);
      ASSERT_TRUE(client.send(kGet));
    } else {
      ASSERT_TRUE(client.send(std::string(kPost) + std::string(c.stray) + std::string(kGet)));
      EXPECT_TRUE(answer_is(client.read_answer(), not_found(), sent));
    }
    EXPECT_TRUE(answer_is(client.read_answer(), not_found(), sent));
    EXPECT_TRUE(serves_another(client));
  }
}

TEST_F(Connections, EndWithoutARequestGetsNothing) {
  {
    SCOPED_TRACE("closed before any byte");
    Client client;
    ASSERT_TRUE(client.connected());
    client.shutdown_send();
    EXPECT_TRUE(client.closed_by_server());
  }
  {
    SCOPED_TRACE("closed after an answered request");
    Client client;
    ASSERT_TRUE(client.connected());
    const std::time_t sent = std::time(nullptr);
    ASSERT_TRUE(client.send(kGet));
    EXPECT_TRUE(answer_is(client.read_answer(), not_found(), sent));
    client.shutdown_send();
    EXPECT_TRUE(client.closed_by_server());
  }
  {
    SCOPED_TRACE("reset before any byte");
    Client client;
    ASSERT_TRUE(client.connected());
    client.reset();
  }
  SCOPED_TRACE("a new connection afterwards");
  Client client;
  ASSERT_TRUE(client.connected());
  EXPECT_TRUE(serves_another(client));
}

TEST_F(Connections, ReachableOverIpv6Loopback) {
  if (!ipv6_loopback_usable()) {
    GTEST_SKIP() << "this machine has no ::1 or no IPv4-mapped IPv6 addresses; the server "
                    "then listens on IPv4 alone";
  }
  Client client(Client::Family::v6);
  ASSERT_TRUE(client.connected());
  EXPECT_TRUE(serves_another(client));
  EXPECT_TRUE(serves_another(client));
}

TEST_F(Connections, SlowClientHoldsUpNobody) {
  Client slow;
  ASSERT_TRUE(slow.connected());
  ASSERT_TRUE(slow.send("GET /slow HTTP/1.1\r\nHo"));

  Client idle;
  ASSERT_TRUE(idle.connected());
  EXPECT_TRUE(serves_another(idle));  // now idle between requests, kept open

  Client other;
  ASSERT_TRUE(other.connected());
  EXPECT_TRUE(serves_another(other));
  EXPECT_TRUE(serves_another(idle));

  const std::time_t sent = std::time(nullptr);
  ASSERT_TRUE(slow.send("st: a\r\n\r\n"));
  EXPECT_TRUE(answer_is(slow.read_answer(), not_found(), sent));
}

// Requests that arrive while the server is between reading the last one and waiting for the
// next, in one piece or in two, on several connections at once: none may be left unread in the
// socket while the connection waits for more.
TEST_F(Connections, RequestsArrivingWhileEarlierOnesAreAnsweredAreAllAnswered) {
  constexpr int kClients = 8;
  constexpr int kRequests = 150;
  std::vector<std::string> failures(kClients);
  std::vector<std::thread> threads;
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([c, &failures] {
      Client client;
      if (!client.connected()) {
        failures[c] = "no connection";
        return;
      }
      if (!client.send(kGet)) failures[c] = "first send failed";
      for (int i = 1; i <= kRequests && failures[c].empty(); ++i) {
        // The next request goes out before the last answer is read: whole, in two pieces
        // right after each other, or in two pieces with a pause.
        const std::size_t cut = i % 3 == 0 ? kGet.size() : 7;
        if (!client.send(kGet.substr(0, cut))) failures[c] = "send failed";
        if (i % 3 == 2) std::this_thread::sleep_for(std::chrono::microseconds(200 * (i % 5)));
        if (cut < kGet.size() && !client.send(kGet.substr(cut))) failures[c] = "send failed";
        const std::optional<std::string> answer = client.read_answer();
        if (!answer || answer->rfind("HTTP/1.1 404 Not Found\r\n", 0) != 0) {
          failures[c] = "no answer to request " + std::to_string(i - 1);
        }
      }
      if (failures[c].empty() && !client.read_answer()) failures[c] = "no answer to the last request";
    });
  }
  for (std::thread& t : threads) t.join();
  for (int c = 0; c < kClients; ++c) EXPECT_EQ(failures[c], "") << "client " << c;
}

// Answers written to a peer that has gone must cost the server nothing but that connection:
// no crash on the failed write, no console output (checked after every test).
TEST_F(Connections, PeerVanishingWhileAnsweredLeavesServerServing) {
  std::string many;
  for (int i = 0; i < 2000; ++i) many += kGet;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    {
      Client gone;
      ASSERT_TRUE(gone.connected());
      ASSERT_TRUE(gone.send(many));
      gone.reset();
    }
    {
      Client gone;
      ASSERT_TRUE(gone.connected());
      ASSERT_TRUE(gone.send(kGet));
      gone.reset();
    }
    Client client;
    ASSERT_TRUE(client.connected());
    EXPECT_TRUE(serves_another(client));
  }
}

}  // namespace
}  // namespace bare_e2e
