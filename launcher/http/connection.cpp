#include "launcher/http/connection.h"

#include <cstring>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "launcher/http/date.h"

namespace bare::http {
namespace {

using asio::ip::tcp;

constexpr std::int64_t kUnlimited = INT64_MAX;
constexpr std::string_view kBadRequest =
    "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n400 Bad Request";

// Each worker keeps the work areas its connections gave back; a connection never leaves its
// worker, so the pool needs no lock. It keeps a few for the next requests and frees the rest.
class WorkPool {
 public:
  ~WorkPool() {
    for (Work* w : free_) delete w;
  }
  Work* take() {
    if (free_.empty()) return new Work;
    Work* w = free_.back();
    free_.pop_back();
    return w;
  }
  void give(Work* w) {
    w->begin = w->end = 0;
    if (free_.size() >= kKept) {
      delete w;
      return;
    }
    free_.push_back(w);
  }

 private:
  static constexpr std::size_t kKept = 64;
  std::vector<Work*> free_;
};

WorkPool& work_pool() {
  thread_local WorkPool pool;
  return pool;
}

// A request that announces a body: a "Transfer-Encoding", or a "Content-Length" other than 0.
bool announces_body(const Request& request) {
  for (const Field& f : request.fields.all()) {
    if (f.name == "Transfer-Encoding") return true;
    if (f.name == "Content-Length") {
      std::string_view v = f.value;
      while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
      if (!v.empty() && v != "0") return true;
    }
  }
  return false;
}

}  // namespace

Connection::Connection(HttpServer& server, tcp::socket socket) : server_(server), socket_(std::move(socket)) {}

Connection::~Connection() { release_work(); }

void Connection::start(HttpServer& server, tcp::socket socket) {
  auto connection = std::make_unique<Connection>(server, std::move(socket));
  server.report(*connection, ConnState::kNew);
  auto executor = connection->socket_.get_executor();
  asio::co_spawn(executor, run(std::move(connection)), asio::detached);
}

void Connection::take_work() {
  if (work_ == nullptr) work_ = work_pool().take();
}

void Connection::release_work() {
  if (work_ != nullptr) {
    work_pool().give(work_);
    work_ = nullptr;
  }
}

asio::awaitable<void> Connection::run(std::unique_ptr<Connection> self) {
  asio::error_code ec;
  // Answers are written at once, and waited for only when the socket takes them in part.
  self->socket_.non_blocking(true, ec);
  while (co_await self->serve_one()) self->server_.report(*self, ConnState::kIdle);
  self->release_work();
  self->socket_.close(ec);
  self->server_.report(*self, ConnState::kClosed);
}

asio::awaitable<void> Connection::read_first_bytes() {
  asio::error_code ec;
  const std::size_t n = co_await socket_.async_read_some(asio::buffer(landing_, std::min<std::int64_t>(kLandingSize, allowance_)),
                                                         asio::redirect_error(asio::use_awaitable, ec));
  take_work();
  if (ec) {
    input_ended_ = true;
    co_return;
  }
  std::memcpy(work_->input, landing_, n);
  work_->begin = 0;
  work_->end = n;
  allowance_ -= static_cast<std::int64_t>(n);
}

asio::awaitable<void> Connection::fill() {
  Work& w = *work_;
  if (w.begin > 0) {
    std::memmove(w.input, w.input + w.begin, w.end - w.begin);
    w.end -= w.begin;
    w.begin = 0;
  }
  const auto room = std::min<std::int64_t>(static_cast<std::int64_t>(kReadBufferSize - w.end), allowance_);
  asio::error_code ec;
  const std::size_t n = co_await socket_.async_read_some(asio::buffer(w.input + w.end, static_cast<std::size_t>(room)),
                                                         asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    input_ended_ = true;
    co_return;
  }
  w.end += n;
  allowance_ -= static_cast<std::int64_t>(n);
}

asio::awaitable<void> Connection::flush() {
  std::string& out = work_->output;
  if (out.empty()) co_return;
  if (!write_failure_) {
    asio::error_code ec;
    std::size_t done = socket_.write_some(asio::buffer(out), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      done = 0;
      ec.clear();
    }
    if (!ec && done < out.size()) {
      co_await asio::async_write(socket_, asio::buffer(out.data() + done, out.size() - done),
                                 asio::redirect_error(asio::use_awaitable, ec));
    }
    if (ec) write_failure_ = ec;
  }
  out.clear();
}

asio::awaitable<void> Connection::answer_bad_request() {
  work_->output.assign(kBadRequest);
  co_await flush();
}

asio::awaitable<bool> Connection::serve_one() {
  allowance_ = kHeadAllowance;
  // Between requests an idle connection holds no buffer of the pool.
  if (work_ == nullptr || work_->begin == work_->end) {
    release_work();
    if (!input_ended_) co_await read_first_bytes();
  }
  take_work();
  Work& w = *work_;
  w.reader.start(last_method_post_);
  HeadStatus status;
  for (;;) {
    std::size_t consumed = 0;
    status = w.reader.read(std::string_view(w.input + w.begin, w.end - w.begin), at_end(), consumed, w.request);
    w.begin += consumed;
    if (status != HeadStatus::kNeedMore) break;
    co_await fill();
  }

  // A head was read, or a failed read took bytes from the socket.
  if (allowance_ != kHeadAllowance) server_.report(*this, ConnState::kActive);
  if (status == HeadStatus::kEndBeforeRequest) co_return false;
  if (status == HeadStatus::kFailed) {
    co_await answer_bad_request();
    co_return false;
  }

  Request& request = w.request;
  // Only HTTP/1.x is served. Bodies are not read yet, so a request that announces one is
  // refused rather than have its body taken for the next request.
  if (request.major != 1 || announces_body(request)) {
    co_await answer_bad_request();
    co_return false;
  }
  allowance_ = kUnlimited;
  last_method_post_ = request.method == "POST";

  Response& response = w.response;
  response.reset(request);
  server_.handler->serve(response, request);
  response.complete(w.output, current_http_date(), ConnectionField::kNone);
  co_await flush();
  co_return request.at_least_1_1() && !write_failure_;
}

}  // namespace bare::http
