#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "launcher/http/body.h"
#include "launcher/http/head_reader.h"
#include "launcher/http/message.h"
#include "launcher/http/response.h"
#include "launcher/http/reuse.h"
#include "launcher/http/server.h"
#include "launcher/http/special.h"

namespace bare::http {

// What a connection needs only while it has bytes in hand: its read and write buffers and the
// request being answered. An idle connection gives it back to its worker's pool, so that an
// open connection that sends nothing costs little memory.
struct Work {
  char input[kReadBufferSize];
  std::size_t begin = 0;  // the unread bytes are input[begin, end)
  std::size_t end = 0;
  HeadReader reader;
  Request request;
  Framing framing;
  BodyReader body;
  // The body is wrapped for the expectation "100-continue": the interim answer is written on
  // the first read made through the wrapper, and only then is the body read.
  bool continue_wrapped = false;
  bool continue_read_to_end = false;  // a read through the wrapper met the body's end
  // Set by an answer of the layer's own that read the body and met its limit.
  bool body_limit = false;
  // The answer ends the connection at once, whatever is left of the body.
  bool close_at_once = false;
  bool http2_preface = false;  // what follows the head is HTTP/2, never read here
  BadRequestCause cause = BadRequestCause::kNone;
  Response response;
  ReplyFacts facts;
  ReplyPlan plan;
  std::string output;  // the write buffer: an answer leaves it in one write
};

// One accepted connection and its task, which reads and answers its requests one after another.
// Requests whose bytes are in hand are answered at once, in the handler that read them; the task
// becomes a coroutine only while it waits for the socket in the middle of a request. An idle
// connection holds no buffer of the pool while it waits.
class Connection : public Tracked {
 public:
  Connection(HttpServer& server, Socket socket, std::size_t worker);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Reports the connection new and starts its task on the socket's worker.
  static void start(HttpServer& server, Socket socket, std::size_t worker);

  Socket& socket() { return socket_; }

 private:
  // Where the task stands when answering at once has gone as far as it can.
  enum class Step : std::uint8_t {
    kIdle,          // nothing in hand: the next request is read once the event loop has polled
    kRead,          // nothing in hand: read the socket now
    kReadAgain,     // nothing in hand, after an answer and a poll of the event loop: read now
    kWait,          // nothing in hand and none expected soon: wait for the socket
    kReadHead,      // a head began and needs more bytes
    kEnd,           // the input ended before a request
    kBadRequest,    // the head cannot be served
    kHeadTooLarge,  // the head did not fit in the head allowance
    kOptionsBody,   // the server-wide options answer reads the body first
    kDiscard,       // the body nobody read is dropped before the answer is composed
    kFlush,         // the answer is composed: write it, then close the body
    kClose,         // the answer is done and the connection ends
  };

  // Takes the task on from a step, in a handler of the event loop.
  void proceed(Step step) {
    proceed_with([step] { return step; });
  }
  // The same, from the step that `first` returns. Whatever `first` or the task throws (memory,
  // most likely) ends this connection and no other.
  template <class First>
  void proceed_with(First first) {
    try {
      advance(first());
    } catch (...) {
      close();
    }
  }
  void advance(Step step);
  // Reads what the socket holds, without waiting, and answers what that completes.
  Step read_now();
  // The same, for the read made on coming back to an idle connection.
  Step read_again();
  // Waits for the next request: for the socket to be readable, holding no buffer.
  void wait();
  // Reads the next request once the event loop has polled.
  void idle();
  // Takes the outcome of a read of `n` bytes into the read buffer.
  void received(std::size_t n, const asio::error_code& ec);
  // Answers the requests whose bytes are in hand, as far as that goes without waiting.
  Step answer_at_once();
  HeadStatus read_head();
  Step take_head(HeadStatus status);
  // Once the request's handler has returned: what the answer needs before it is composed.
  Step after_handler();
  void compose(Discard discard);
  // Whether the connection is kept after the answer.
  bool finish();
  // After an answer that keeps the connection: whether nothing is left in hand.
  bool go_idle();
  void close();
  // The task while it waits for the socket in the middle of a request; it deletes the
  // connection when it ends it.
  static asio::awaitable<void> serve(Connection* self, Step step);
  asio::awaitable<bool> serve_one(Step step);
  asio::awaitable<void> fill();
  // Writes what the write buffer holds, as far as the socket takes it without waiting; whether
  // nothing is left to wait for.
  bool write_now();
  asio::awaitable<void> flush();
  asio::awaitable<void> answer_bad_request();
  asio::awaitable<void> read_options_body();
  // How dropping a body's bytes ended.
  enum class Drop : std::uint8_t { kEnded, kLimit, kFailed };
  asio::awaitable<Drop> drop_body(std::int64_t limit);
  asio::awaitable<Discard> pre_reply_discard();
  asio::awaitable<void> close_body();
  asio::awaitable<void> half_close_wait();
  void take_work();
  void release_work();
  bool at_end() const { return input_ended_ || allowance_ <= 0; }

  HttpServer& server_;
  Socket socket_;
  std::size_t worker_;  // the runtime's worker whose event loop the socket belongs to
  Work* work_ = nullptr;
  std::int64_t allowance_ = kHeadAllowance;  // bytes that may still be read from the socket
  asio::error_code write_failure_;           // the first failed write; later writes fail with it
  bool input_ended_ = false;                 // the stream ended or a read failed
  bool last_method_post_ = false;
  bool half_close_ = false;  // the last answer ends the connection with the half-close wait
  std::uint8_t waits_ahead_ = 0;  // idle turns that wait for readiness without reading first
  // Where an idle connection's next bytes land, on systems where waiting for them is a read.
  std::unique_ptr<char[]> landing_;
};

}  // namespace bare::http
