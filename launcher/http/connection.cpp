#include "launcher/http/connection.h"

#include <chrono>
#include <cstring>
#include <vector>

#include <asio/co_spawn.hpp>
#include <asio/post.hpp>
#include <asio/detached.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>

#include "launcher/http/date.h"
#include "launcher/runtime.h"

namespace bare::http {
namespace {

using asio::ip::tcp;

constexpr std::int64_t kUnlimited = INT64_MAX;
constexpr auto kHalfCloseWait = std::chrono::milliseconds(500);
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

}  // namespace

Connection::Connection(HttpServer& server, Socket socket, std::size_t worker)
    : server_(server), socket_(std::move(socket)), worker_(worker) {
  Runtime::start().connection_opened(worker_);
}

Connection::~Connection() {
  release_work();
  Runtime::start().connection_closed(worker_);
}

void Connection::start(HttpServer& server, Socket socket, std::size_t worker) {
  // Owned by its task from here on; the task deletes it as its last act.
  auto* connection = new Connection(server, std::move(socket), worker);
  server.report(*connection, ConnState::kNew);
  // The socket's settings and its first read are made on the connection's own worker, which
  // spares the accept loop their cost.
  asio::post(connection->socket_.get_executor(), [connection] {
    // Tracked by its own worker from its first step on.
    connection->server_.place(*connection, connection->worker_);
    asio::error_code ignored;
    // Small answers go out at once.
    connection->socket_.set_option(asio::ip::tcp::no_delay(true), ignored);
    // Reads and writes are tried at once; the task waits only for a socket that has nothing
    // to give or takes an answer in part.
    connection->socket_.non_blocking(true, ignored);
    connection->proceed(Step::kRead);
  });
}

void Connection::proceed(Step step) {
  try {
    advance(step);
  } catch (...) {
    // Whatever failed (memory, most likely) ends this connection and no other.
    close();
  }
}

void Connection::advance(Step step) {
  for (;;) {
    switch (step) {
      case Step::kIdle:
        idle();
        return;
      case Step::kRead:
        step = read_now();
        continue;
      case Step::kReadAgain:
        step = read_again();
        continue;
      case Step::kWait:
        wait();
        return;
      case Step::kEnd:
        close();
        return;
      case Step::kClose:
        if (!half_close_) {
          close();
          return;
        }
        break;
      default:
        break;
    }
    asio::co_spawn(socket_.get_executor(), serve(this, step), asio::detached);
    return;
  }
}

void Connection::received(std::size_t n, const asio::error_code& ec) {
  Work& w = *work_;
  w.begin = 0;
  w.end = ec ? 0 : n;
  if (ec) {
    input_ended_ = true;
  } else {
    allowance_ -= static_cast<std::int64_t>(n);
  }
}

void Connection::close() {
  release_work();
  asio::error_code ec;
  socket_.close(ec);
  server_.report(*this, ConnState::kClosed);
  delete this;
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

asio::awaitable<void> Connection::serve(Connection* self, Step step) {
  try {
    while (step != Step::kClose) {
      if (step == Step::kIdle) {
        self->idle();
        co_return;
      }
      // Awaited as a statement of its own: the compiler mishandles an awaited condition here.
      const bool keep = co_await self->serve_one(step);
      if (!keep) break;
      step = self->go_idle() ? Step::kIdle : self->answer_at_once();
    }
    if (self->half_close_) co_await self->half_close_wait();
  } catch (...) {
    // Whatever failed (memory, most likely) ends this connection and no other.
  }
  self->close();
}

bool Connection::go_idle() {
  server_.report(*this, ConnState::kIdle);
  allowance_ = kHeadAllowance;
  if (work_->begin != work_->end) return false;  // the next request came with the last one
  release_work();
  return true;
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

bool Connection::write_now() {
  std::string& out = work_->output;
  if (out.empty() || write_failure_) {
    out.clear();
    return true;
  }
  asio::error_code ec;
  const std::size_t done = socket_.write_some(asio::buffer(out), ec);
  if (ec == asio::error::would_block || ec == asio::error::try_again) return false;
  if (ec) {
    write_failure_ = ec;
    out.clear();
    return true;
  }
  out.erase(0, done);
  return out.empty();
}

asio::awaitable<void> Connection::flush() {
  // Answers nearly always go out in the one write tried at once; the task waits only for a
  // socket that takes them in part.
  if (write_now()) co_return;
  std::string& out = work_->output;
  asio::error_code ec;
  co_await asio::async_write(socket_, asio::buffer(out), asio::redirect_error(asio::use_awaitable, ec));
  if (ec) write_failure_ = ec;
  out.clear();
}

asio::awaitable<void> Connection::answer_bad_request() {
  work_->output.assign(kBadRequest);
  co_await flush();
}

asio::awaitable<void> Connection::half_close_wait() {
  // The peer reads the end of the answer's stream, and gets a little time to stop sending
  // before the close makes its system answer further bytes with a reset.
  if (work_ != nullptr) co_await flush();
  asio::error_code ec;
  socket_.shutdown(Socket::shutdown_send, ec);
  asio::steady_timer timer(socket_.get_executor());
  timer.expires_after(kHalfCloseWait);
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

asio::awaitable<Connection::Drop> Connection::drop_body(std::int64_t limit) {
  Work& w = *work_;
  std::int64_t count = 0;
  for (;;) {
    if (count >= limit) co_return Drop::kLimit;
    std::size_t consumed = 0;
    std::size_t data = 0;
    const BodyStatus status = w.body.next(std::string_view(w.input + w.begin, w.end - w.begin), at_end(),
                                          static_cast<std::size_t>(limit - count), consumed, data);
    w.begin += consumed;
    count += static_cast<std::int64_t>(data);
    switch (status) {
      case BodyStatus::kData:
        break;
      case BodyStatus::kNeedMore:
        co_await fill();
        break;
      case BodyStatus::kEnd:
        co_return Drop::kEnded;
      case BodyStatus::kFailed:
        co_return Drop::kFailed;
    }
  }
}

asio::awaitable<Discard> Connection::pre_reply_discard() {
  BodyReader& body = work_->body;
  // A body this long is not worth reading to keep the connection; nothing of it is read.
  if (!body.chunked() && body.unread() >= static_cast<std::uint64_t>(kDiscardLimit)) co_return Discard::kTooBig;
  // Awaited as a statement of its own: the compiler mishandles an awaited condition.
  const Drop dropped = co_await drop_body(kPreReplyDiscardRead);
  if (dropped == Drop::kEnded) {
    body.close();
    co_return Discard::kEnded;
  }
  co_return dropped == Drop::kLimit ? Discard::kTooBig : Discard::kFailed;
}

asio::awaitable<void> Connection::close_body() {
  BodyReader& body = work_->body;
  if (body.present() && !body.closed() && !body.end_seen()) {
    if (!body.chunked() && body.closing()) {
      // The peer asked for the close: its body is not waited for.
    } else if (!body.chunked() && body.unread() > static_cast<std::uint64_t>(kBodyCloseRead)) {
      body.abandon();
    } else {
      const Drop dropped = co_await drop_body(kBodyCloseRead);
      if (dropped == Drop::kLimit) body.abandon();
    }
  }
  body.close();
}

Connection::Step Connection::answer_at_once() {
  for (;;) {
    work_->reader.start(last_method_post_);
    const HeadStatus status = read_head();
    if (status == HeadStatus::kNeedMore) return Step::kReadHead;
    const Step step = take_head(status);
    if (step != Step::kFlush) return step;
    if (!write_now() || work_->body.present()) return Step::kFlush;
    work_->body.close();
    if (!finish()) return Step::kClose;
    if (go_idle()) return Step::kIdle;
  }
}

HeadStatus Connection::read_head() {
  Work& w = *work_;
  std::size_t consumed = 0;
  const HeadStatus status =
      w.reader.read(std::string_view(w.input + w.begin, w.end - w.begin), at_end(), consumed, w.request);
  w.begin += consumed;
  return status;
}

Connection::Step Connection::take_head(HeadStatus status) {
  // A head was read, also one answered from bytes already in hand, or a failed read took bytes
  // from the socket.
  if (status == HeadStatus::kComplete || allowance_ != kHeadAllowance) server_.report(*this, ConnState::kActive);
  if (status == HeadStatus::kEndBeforeRequest) return Step::kEnd;
  if (status == HeadStatus::kFailed) return Step::kBadRequest;

  Work& w = *work_;
  Request& request = w.request;
  // Framing is the last step of reading the head: a body whose end cannot be told makes the
  // request unreadable. Only HTTP/1.x is served.
  if (frame(request, w.framing) != FramingFailure::kNone || request.major != 1) return Step::kBadRequest;
  allowance_ = kUnlimited;
  last_method_post_ = request.method == "POST";
  w.body.start(w.framing);
  const std::optional<std::string_view> connection = request.fields.first("Connection");
  w.continue_wrapped = request.at_least_1_1() && w.framing.declared_length != 0 &&
                       value_has_word(request.fields.first("Expect"), "100-continue");
  w.continue_read_to_end = false;
  w.body_limit = false;

  Response& response = w.response;
  response.reset(request);
  server_.handler->serve(response, request);

  ReplyFacts& facts = w.facts;
  facts = ReplyFacts{};
  facts.at_least_1_1 = request.at_least_1_1();
  // The peer of a head whose framing may be read otherwise in front of us is not promised a
  // kept connection.
  facts.keep_alive_wish = !request.at_least_1_1() && request.minor == 0 && !w.framing.ambiguous &&
                          value_has_word(connection, "keep-alive");
  facts.close_wish = value_has_word(connection, "close");
  facts.keep_alive_switch = server_.keep_alive.load(std::memory_order_acquire);
  facts.own_connection = response.written_header().get("Connection");
  facts.continue_unread = w.continue_wrapped && !w.continue_read_to_end;
  facts.close_from_head = w.framing.ambiguous;
  facts.body_announced = w.framing.declared_length != 0;
  facts.body_limit = w.body_limit;
  if (runs_pre_reply_discard(facts)) return Step::kDiscard;
  compose(Discard::kNotRun);
  return Step::kFlush;
}

void Connection::compose(Discard discard) {
  Work& w = *work_;
  w.plan = decide_before_reply(w.facts, discard);
  w.response.complete(w.output, current_http_date(), w.plan.field, w.plan.drop_own_connection);
}

bool Connection::finish() {
  Work& w = *work_;
  const KeepOrClose next =
      keep_or_close(w.plan, static_cast<bool>(write_failure_), w.body.abandoned() && !w.continue_wrapped);
  half_close_ = next.half_close;
  return next.keep;
}

asio::awaitable<bool> Connection::serve_one(Step step) {
  if (step == Step::kReadHead) {
    HeadStatus status;
    do {
      co_await fill();
      status = read_head();
    } while (status == HeadStatus::kNeedMore);
    step = take_head(status);
  }
  if (step == Step::kEnd) co_return false;
  if (step == Step::kBadRequest) {
    co_await answer_bad_request();
    co_return false;
  }
  if (step == Step::kDiscard) {
    const Discard discard = co_await pre_reply_discard();
    compose(discard);
  }
  co_await flush();
  co_await close_body();
  co_return finish();
}

}  // namespace bare::http
