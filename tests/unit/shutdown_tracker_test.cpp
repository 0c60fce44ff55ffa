// The connection tracker's rules, as scripts of reports, drain and kill requests, and the work
// that each worker runs, with connections and workers stood in for.
#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "launcher/shutdown/connection_tracker.h"

namespace bare::shutdown {
namespace {

using http::ConnState;

constexpr std::size_t kWorkers = 2;

struct FakeConnection : http::Tracked {
  char name = '?';
};

// Work posted to a worker waits until the script runs that worker.
class FakeHost final : public TrackerHost {
 public:
  std::size_t workers() const override { return kWorkers; }
  void post(std::size_t worker, std::function<void()> work) override { queues_[worker].push_back(std::move(work)); }
  void close(http::Tracked& connection) override { closes += static_cast<FakeConnection&>(connection).name; }

  void run(std::size_t worker) {
    while (!queues_[worker].empty()) {
      auto work = std::move(queues_[worker].front());
      queues_[worker].pop_front();
      work();
    }
  }

  std::string closes;  // the names of the connections closed, one letter each

 private:
  std::deque<std::function<void()>> queues_[kWorkers];
};

// Runs a script of steps separated by ";":
//   "new a@1"  connection a is accepted: reported new, and placed on worker 1 once it runs
//   "active a", "idle a", "closed a", "taken a"  a reports that state (on its own worker)
//   "drain", "kill"  the drain request and the kill
//   "run 0", "run"  worker 0 runs the work posted to it, or every worker does
struct Outcome {
  std::string closes;  // sorted
  int done = 0;        // how often the drain was told that it is over
};

Outcome play(const std::string& script) {
  FakeHost host;
  ConnectionTracker tracker(host);
  std::map<char, FakeConnection> connections;
  Outcome outcome;
  std::stringstream steps(script);
  std::string step;
  while (std::getline(steps, step, ';')) {
    std::stringstream words(step);
    std::string verb, what;
    words >> verb >> what;
    if (verb == "new") {
      FakeConnection& c = connections[what[0]];
      c.name = what[0];
      const std::size_t worker = static_cast<std::size_t>(what[2] - '0');
      tracker.record(c, ConnState::kNew);
      host.post(worker, [&tracker, &c, worker] { tracker.place(c, worker); });
    } else if (verb == "active" || verb == "idle" || verb == "closed" || verb == "taken") {
      const ConnState state = verb == "active" ? ConnState::kActive
                              : verb == "idle" ? ConnState::kIdle
                              : verb == "taken" ? ConnState::kTakenOver
                                                : ConnState::kClosed;
      tracker.record(connections.at(what[0]), state);
    } else if (verb == "drain") {
      tracker.drain([&outcome] { ++outcome.done; });
    } else if (verb == "kill") {
      tracker.kill();
    } else if (verb == "run") {
      for (std::size_t w = 0; w < kWorkers; ++w) {
        if (what.empty() || what == std::to_string(w)) host.run(w);
      }
    } else {
      ADD_FAILURE() << "unknown step " << step;
    }
  }
  outcome.closes = host.closes;
  std::sort(outcome.closes.begin(), outcome.closes.end());
  return outcome;
}

TEST(ConnectionTracker, DrainAndKill) {
  struct Case {
    const char* name;
    const char* script;
    const char* closes;
    int done;
  };
  const Case cases[] = {
      {"with nothing tracked the drain is over at once", "drain", "", 1},
      {"every connection closed before the drain: over at once",
       "new a@0; run; idle a; closed a; drain; run", "", 1},
      {"the drain closes the idle connections only: a first head not complete, and a pipelined "
       "request answered from bytes in hand, are not idle",
       "new a@0; new b@0; new c@1; run; idle a; idle b; active b; drain; run", "a", 0},
      {"the drain is not over while a tracked connection is left",
       "new a@0; new b@1; run; idle a; drain; run; closed a", "a", 0},
      {"the drain is over when the last tracked connection reports closed",
       "new a@0; new b@1; run; idle a; drain; run; closed a; closed b", "a", 1},
      {"taken over counts as closed", "new a@0; run; active a; drain; run; taken a", "", 1},
      {"a connection that becomes idle after its worker took the drain request stays open",
       "new a@0; run; active a; drain; run; idle a; run", "", 0},
      {"each worker takes the drain request when it runs the drain's work",
       "new a@0; new b@1; run; active a; active b; drain; idle b; run 0; idle a; run 1", "b", 0},
      {"a connection that reported closed is out of its worker's ring",
       "new a@0; new b@0; new c@0; run; idle a; idle b; idle c; closed b; drain; run", "ac", 0},
      {"new is counted on the accept loop: a connection not yet placed holds the drain",
       "new a@1; drain", "", 0},
      {"a connection is placed before the drain's work on its worker runs",
       "new a@1; drain; kill; run 1", "a", 0},
      {"the kill closes every tracked connection, those the drain closed too",
       "new a@0; new b@0; new c@1; run; idle a; active b; drain; run; kill; run", "aabc", 0},
      {"the kill leaves out the connections that reported closed",
       "new a@0; new b@1; run; drain; run; closed a; kill; run", "b", 0},
  };
  for (const Case& c : cases) {
    const Outcome got = play(c.script);
    EXPECT_EQ(got.closes, c.closes) << c.name << ": " << c.script;
    EXPECT_EQ(got.done, c.done) << c.name << ": " << c.script;
  }
}

}  // namespace
}  // namespace bare::shutdown
