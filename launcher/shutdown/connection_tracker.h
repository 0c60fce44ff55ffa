#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>

#include "launcher/http/server.h"

namespace bare::shutdown {

// Where the tracker's work runs, and how it closes a connection: the runtime's workers and the
// connections' sockets in the program, stand-ins in tests.
class TrackerHost {
 public:
  virtual ~TrackerHost() = default;
  virtual std::size_t workers() const = 0;
  // Runs `work` on `worker`, after whatever this thread has posted there before.
  virtual void post(std::size_t worker, std::function<void()> work) = 0;
  // Closes the connection's socket, on the connection's own worker. The connection's task then
  // ends and reports it closed.
  virtual void close(http::Tracked& connection) = 0;
};

// Knows every accepted connection and which of them are idle, and closes them for the drain and
// the kill.
//
// Reports come twice per request on every worker, so recording one costs a flag or a list link:
// each worker owns the list of its own connections, and every report but new is made on the
// connection's own worker and recorded there on the spot. Nothing is shared between workers but
// the count of tracked connections and the drain's flags, which tell when the drain is over. The drain's and the
// kill's closes run as work posted to each worker, so that a socket is only ever touched on its
// own worker; on each worker, that work is the moment the drain request is taken: the
// connections idle then are closed, and one that becomes idle later is left open.
class ConnectionTracker final : public http::ConnStateHook {
 public:
  explicit ConnectionTracker(TrackerHost& host);
  ConnectionTracker(const ConnectionTracker&) = delete;
  ConnectionTracker& operator=(const ConnectionTracker&) = delete;

  void on_state(http::Connection& connection, http::ConnState state) override;
  void on_placed(http::Connection& connection, std::size_t worker) override;

  // The same for anything that carries the tracking link. New is counted on the accept loop;
  // the connection is placed on its own worker before its other reports are made there.
  void record(http::Tracked& connection, http::ConnState state);
  void place(http::Tracked& connection, std::size_t worker);

  // Closes the connections that are idle when each worker takes the request, and calls `done`
  // once, on whichever thread sees it, as soon as no tracked connection is left.
  void drain(std::function<void()> done);
  // Closes every tracked connection, without waiting for those closes.
  void kill();

 private:
  // The head of one worker's ring of connections.
  struct alignas(64) Ring {
    http::Tracked head;
  };

  void close_each(std::size_t worker, bool idle_only);
  void finish();

  TrackerHost& host_;
  const std::size_t workers_;
  std::unique_ptr<Ring[]> rings_;
  // Counted up on the accept loop, down on the workers. The drain raises its flag before it looks
  // at the count, and a close looks at the flag after it has counted down, both in the single
  // order of sequentially consistent operations: at least one of the two sees that the drain is
  // over.
  alignas(64) std::atomic<long> tracked_{0};
  std::atomic<bool> draining_{false};
  std::atomic<bool> finished_{false};
  std::function<void()> done_;  // written before the flag is raised, read only after it is seen
};

// The program's host: the runtime's workers, and the connections' own sockets.
TrackerHost& runtime_host();

}  // namespace bare::shutdown
