#include <algorithm>

#include <asio/post.hpp>

#include "launcher/http/connection.h"

namespace bare::http {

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

void Connection::idle() {
  // A peer that keeps its connection busy has usually sent its next request by the time the
  // event loop has polled once more; read before that and the read finds nothing, which costs
  // a system call per request.
  asio::post(socket_.get_executor(), [this] { proceed(Step::kRead); });
}

void Connection::wait() {
  // A read started here would be tried at once and, the socket having just been found empty,
  // find nothing: a system call per request for nothing. Readiness is waited for instead
  // (starting the wait checks it afresh, so bytes that came in since the last read are not
  // missed) and the read made when it comes. A wait that ends for a socket closed under it
  // reads and finds the failure.
  socket_.async_wait(Socket::wait_read, [this](const asio::error_code&) { proceed(Step::kRead); });
}

}  // namespace bare::http
