#include <algorithm>

#include <asio/post.hpp>

#include "launcher/http/connection.h"

namespace bare::http {

namespace {

// After a read made on coming back to an idle connection found nothing, this many next
// requests are waited for at once instead: the peer is not keeping up with the server.
constexpr std::uint8_t kWaitsAfterEmptyRead = 8;

}  // namespace

Connection::Step Connection::read_now() {
  take_work();
  const auto room = static_cast<std::size_t>(std::min<std::int64_t>(kReadBufferSize, allowance_));
  asio::error_code ec;
  const std::size_t n = socket_.read_some(asio::buffer(work_->input, room), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    release_work();
    return Step::kWait;
  }
  received(n, ec);
  return answer_at_once();
}

Connection::Step Connection::read_again() {
  const Step step = read_now();
  if (step == Step::kWait) waits_ahead_ = kWaitsAfterEmptyRead;
  return step;
}

void Connection::idle() {
  // A peer that keeps its connection busy has usually sent its next request by the time the
  // event loop has polled once more: reading then spares waiting for readiness, which costs
  // a system call per request. A peer that has not, costs the read in vain; its next few
  // requests are waited for at once.
  if (waits_ahead_ > 0) {
    --waits_ahead_;
    wait();
    return;
  }
  asio::post(socket_.get_executor(), [this] { proceed(Step::kReadAgain); });
}

void Connection::wait() {
  // Readiness is waited for rather than read for: a read started here would first be tried
  // at once and find nothing, a system call per request for nothing. Starting the wait checks
  // readiness afresh, so bytes that came in since the last read are not missed. A wait that
  // fails ends the connection, as a failed read would.
  socket_.async_wait(Socket::wait_read,
                     [this](const asio::error_code& ec) { proceed(ec ? Step::kEnd : Step::kRead); });
}

}  // namespace bare::http
