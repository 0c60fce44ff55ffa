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
    // A kept area holds no more than a usual request needs: what a large head made grow goes
    // back to the system now, not when the area is next used.
    w->reader.let_go();
    w->request.fields.reset();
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
  Runtime::get().connection_opened(worker_);
}

Connection::~Connection() {
  release_work();
  Runtime::get().connection_closed(worker_);
}

void Connection::start(HttpServer& server, Socket socket, std::size_t worker) {
  // Owned by its task from here on; the task deletes it as its last act.
  auto* connection = new Connection(server, std::move(socket), worker);
  server.report(*connection, ConnState::kNew);
  // The socket's settings and its first read are made on the connection's own worker, which
  // spares the accept loop their cost.
  try {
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
  } catch (...) {
    // Its task never started: the connection ends here, reported closed like any other, so
    // that a drain does not wait for it.
    connection->close();
    throw;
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
  work_->output.clear();
  append_bad_request(work_->output, work_->cause);
  co_await flush();
}

asio::awaitable<void> Connection::read_options_body() {
  Work& w = *work_;
  if (w.continue_wrapped) {
    // The client holds its body back until it is asked for it.
    w.output.assign(kContinueLine);
    co_await flush();
  }
  // One byte past the limit tells a body that just fits from one that does not.
  const Drop dropped = co_await drop_body(kOptionsBodyLimit + 1);
  if (dropped == Drop::kEnded) w.continue_read_to_end = true;
  if (dropped == Drop::kLimit) {
    w.body_limit = true;
    options_body_too_long(w.response);
  }
}

asio::awaitable<void> Connection::half_close_wait() {
  // The peer reads the end of the answer's stream, and gets a little time to stop sending
  // before the close makes its system answer further bytes with a reset.
  if (work_ != nullptr) co_await flush();
  // Nothing more is read or written: the buffers, which a head too large for the allowance made
  // grow, go back now rather than after the wait.
  release_work();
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
    // The last request's fields went with its head: a large list of them is not held while the
    // next head is waited for.
    work_->request.fields.reset();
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
  Work& w = *work_;
  Request& request = w.request;
  w.cause = BadRequestCause::kNone;
  // Looked at before the framing takes out fields such as "Transfer-Encoding": the preface has
  // no field at all.
  w.http2_preface = status == HeadStatus::kComplete && is_http2_preface(request);
  // Framing is the last step of reading the head: a body whose end cannot be told makes the
  // request unreadable.
  const bool readable = status == HeadStatus::kComplete && frame(request, w.framing) == FramingFailure::kNone;
  if (readable && version_supported(request)) {
    allowance_ = kUnlimited;  // the allowance never limits a body
    last_method_post_ = request.method == "POST";
  } else if (readable) {
    w.cause = BadRequestCause::kUnsupportedVersion;
  }
  // A head was read and its version accepted (the allowance is lifted), also one answered from
  // bytes already in hand, or a failed read took bytes from the socket.
  if (allowance_ != kHeadAllowance) server_.report(*this, ConnState::kActive);
  if (status == HeadStatus::kEndBeforeRequest) return Step::kEnd;
  // Whatever went wrong, a head that used the allowance up was too large to be read.
  if (!readable) return allowance_ <= 0 ? Step::kHeadTooLarge : Step::kBadRequest;
  if (w.cause == BadRequestCause::kNone) w.cause = check_fields(request, w.http2_preface);
  if (w.cause != BadRequestCause::kNone) return Step::kBadRequest;
  // The request's host is the target's authority or this field; handlers look at neither.
  request.fields.remove("Host");

  w.body.start(w.framing);
  const Expectation expect = expectation(request, w.framing);
  w.continue_wrapped = expect == Expectation::kContinue;
  w.continue_read_to_end = false;
  w.body_limit = false;
  w.close_at_once = expect == Expectation::kFailed;
  Response& response = w.response;
  response.reset(request);
  if (expect == Expectation::kFailed) {
    answer_expectation_failed(response);
  } else if (is_server_wide_options(request)) {
    answer_server_wide_options(response);
    if (w.framing.declared_length != 0) return Step::kOptionsBody;
  } else {
    server_.handler->serve(response, request);
  }
  return after_handler();
}

Connection::Step Connection::after_handler() {
  Work& w = *work_;
  ReplyFacts& facts = w.facts;
  facts = reply_facts(w.request, w.framing, w.response, server_.keep_alive.load(std::memory_order_acquire));
  facts.close_from_head = facts.close_from_head || w.http2_preface;
  facts.continue_unread = w.continue_wrapped && !w.continue_read_to_end;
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
  // The expectation-failed answer never waits for the peer to stop sending.
  half_close_ = next.half_close && !w.close_at_once;
  return next.keep && !w.close_at_once;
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
  if (step == Step::kHeadTooLarge) {
    // The peer may still be sending its head: it gets time to read the answer before the close.
    work_->output.assign(kHeadTooLargeAnswer);
    half_close_ = true;
    co_return false;
  }
  if (step == Step::kOptionsBody) {
    co_await read_options_body();
    step = after_handler();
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
