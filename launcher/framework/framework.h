#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "launcher/console/failure.h"
#include "launcher/http/server.h"

namespace bare::framework {

// An error that carries the status code of its answer. Its text is the message alone.
struct StatusError {
  int code;
  std::string_view message;
  std::string_view text() const { return message; }
};

// Shared by every request; nothing changes it.
inline constexpr StatusError kNotFoundError{404, "Not Found"};

class Framework;
struct RequestContext;

// A handler answers through its context and returns an error, or none (nullptr).
using Handler = const StatusError* (*)(RequestContext&);

// Levels: print 0, debug 1, info 2, warn 3, error 4. Nothing in this program logs at print level,
// and the threshold stays above the highest level, so nothing is ever written.
class LevelledLogger {
 public:
  enum Level : int { kPrint = 0, kDebug = 1, kInfo = 2, kWarn = 3, kError = 4 };
  explicit LevelledLogger(std::string_view name) : name_(name) {}
  std::string_view name() const { return name_; }
  void set_threshold(int threshold) { threshold_.store(threshold, std::memory_order_relaxed); }
  // A message below the threshold is dropped before it is formatted.
  bool enabled(Level level) const { return level == kPrint || level >= threshold_.load(std::memory_order_relaxed); }
  void log(Level level, std::string_view message);

 private:
  std::string_view name_;
  std::atomic<int> threshold_{kInfo};
};

// The framework's side of one answer, in front of the layer's response.
class ResponseWrapper {
 public:
  void reset(http::Response& writer);
  http::HandlerFields& header() { return writer_->header(); }
  // The first status stays; a second is refused with a warning to the levelled logger.
  void write_status(int code);
  std::size_t write_body(std::string_view bytes);
  bool committed() const { return committed_; }
  int status() const { return status_; }
  std::int64_t size() const { return size_; }

 private:
  friend class Framework;
  http::Response* writer_ = nullptr;
  int status_ = 200;
  std::int64_t size_ = 0;
  bool committed_ = false;
  Framework* owner_ = nullptr;
};

// The state of one request, reused from request to request through the context pool.
struct RequestContext {
  const http::Request* request = nullptr;
  ResponseWrapper response;
  Handler handler = nullptr;
  Framework* framework = nullptr;

  // Sets "Content-Type" to "text/plain; charset=utf-8", the status, and the text as the body.
  void text_answer(int code, std::string_view text);
  // The status alone.
  void empty_answer(int code);
};

// The web framework instance: no routes and no middleware, so every request it is handed gets
// the not-found answer.
class Framework final : public http::RequestHandler {
 public:
  static constexpr std::string_view kLoggerName = "bare";
  static constexpr std::chrono::seconds kShutdownTimeout{15};

  Framework();

  // Writes the start-up line, opens the listening socket on `address` and serves until
  // serving ends. Returns the failure that ended it, or none.
  asio::awaitable<std::optional<console::NetworkError>> start(std::string_view address);

  // The request entry: called on the connection's task for each request.
  void serve(http::Response& response, const http::Request& request) override;

  LevelledLogger& logger() { return logger_; }

 private:
  RequestContext* take_context();
  void give_context(RequestContext* context);
  void route(std::string_view method, std::string_view path, RequestContext& context);
  void handle_error(const StatusError* error, RequestContext& context);

  bool debug_ = false;
  LevelledLogger logger_{kLoggerName};
  http::HttpServer server_;
};

}  // namespace bare::framework
