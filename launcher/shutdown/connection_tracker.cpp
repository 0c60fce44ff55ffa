#include "launcher/shutdown/connection_tracker.h"

#include <asio/post.hpp>

#include "launcher/http/connection.h"
#include "launcher/runtime.h"

namespace bare::shutdown {
namespace {

void unlink(http::Tracked& connection) {
  if (connection.next == nullptr) return;
  connection.prev->next = connection.next;
  connection.next->prev = connection.prev;
  connection.prev = connection.next = nullptr;
}

class RuntimeHost final : public TrackerHost {
 public:
  std::size_t workers() const override { return Runtime::get().size(); }

  void post(std::size_t worker, std::function<void()> work) override {
    asio::post(Runtime::get().context(worker), std::move(work));
  }

  void close(http::Tracked& connection) override {
    // A connection that closes its socket itself reports closed in the same step, which takes it
    // out of its ring; so a tracked socket found closed was closed by the drain, and its task
    // has yet to run. It is not closed again.
    http::Socket& socket = static_cast<http::Connection&>(connection).socket();
    if (!socket.is_open()) return;
    asio::error_code ignored;
    socket.close(ignored);
  }
};

}  // namespace

ConnectionTracker::ConnectionTracker(TrackerHost& host)
    : host_(host), workers_(host.workers()), rings_(std::make_unique<Ring[]>(workers_)) {
  for (std::size_t i = 0; i < workers_; ++i) rings_[i].head.prev = rings_[i].head.next = &rings_[i].head;
}

void ConnectionTracker::on_state(http::Connection& connection, http::ConnState state) { record(connection, state); }

void ConnectionTracker::on_placed(http::Connection& connection, std::size_t worker) { place(connection, worker); }

void ConnectionTracker::place(http::Tracked& connection, std::size_t worker) {
  http::Tracked& head = rings_[worker].head;
  connection.prev = &head;
  connection.next = head.next;
  head.next->prev = &connection;
  head.next = &connection;
  connection.idle = false;
}

void ConnectionTracker::record(http::Tracked& connection, http::ConnState state) {
  switch (state) {
    case http::ConnState::kNew:
      tracked_.fetch_add(1);
      return;
    case http::ConnState::kActive:
      connection.idle = false;
      return;
    case http::ConnState::kIdle:
      connection.idle = true;
      return;
    case http::ConnState::kTakenOver:
    case http::ConnState::kClosed:
      unlink(connection);
      if (tracked_.fetch_sub(1) == 1 && draining_.load()) finish();
      return;
  }
}

void ConnectionTracker::drain(std::function<void()> done) {
  done_ = std::move(done);
  draining_.store(true);
  for (std::size_t i = 0; i < workers_; ++i) host_.post(i, [this, i] { close_each(i, true); });
  if (tracked_.load() == 0) finish();
}

void ConnectionTracker::kill() {
  for (std::size_t i = 0; i < workers_; ++i) host_.post(i, [this, i] { close_each(i, false); });
}

void ConnectionTracker::close_each(std::size_t worker, bool idle_only) {
  http::Tracked& head = rings_[worker].head;
  for (http::Tracked* t = head.next; t != &head;) {
    // A close never reports at once, but the next link is taken first all the same.
    http::Tracked* next = t->next;
    if (!idle_only || t->idle) host_.close(*t);
    t = next;
  }
}

void ConnectionTracker::finish() {
  if (!finished_.exchange(true)) done_();
}

TrackerHost& runtime_host() {
  static RuntimeHost host;
  return host;
}

}  // namespace bare::shutdown
