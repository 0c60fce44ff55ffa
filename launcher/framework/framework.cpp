#include "launcher/framework/framework.h"

#include <memory>
#include <vector>

#include "launcher/console/std_files.h"
#include "launcher/line_logger.h"
#include "launcher/shutdown/shutdown_server.h"

namespace bare::framework {
namespace {

const StatusError* not_found_handler(RequestContext&) { return &kNotFoundError; }

// Contexts are pooled per worker thread: a context in use belongs to one request on one
// connection task, and a worker runs one task at a time.
struct ContextPool {
  std::vector<std::unique_ptr<RequestContext>> free;
};

ContextPool& context_pool() {
  thread_local ContextPool pool;
  return pool;
}

}  // namespace

void LevelledLogger::log(Level level, std::string_view message) {
  if (!enabled(level)) return;
  // The logger's own line format: never reached with this program's threshold.
  std::string line(name_);
  line += ": ";
  line += message;
  line += '\n';
  console::standard_output().write(line);
}

void ResponseWrapper::reset(http::Response& writer) {
  writer_ = &writer;
  status_ = 200;
  size_ = 0;
  committed_ = false;
}

void ResponseWrapper::write_status(int code) {
  if (committed_) {
    owner_->logger().log(LevelledLogger::kWarn, "response already committed");
    return;
  }
  status_ = code;
  writer_->write_status(code);
  committed_ = true;
}

std::size_t ResponseWrapper::write_body(std::string_view bytes) {
  if (!committed_) write_status(status_);
  const std::size_t n = writer_->write_body(bytes);
  size_ += static_cast<std::int64_t>(n);
  return n;
}

void RequestContext::text_answer(int code, std::string_view text) {
  response.header().set("Content-Type", "text/plain; charset=utf-8");
  response.write_status(code);
  response.write_body(text);
}

void RequestContext::empty_answer(int code) { response.write_status(code); }

Framework::Framework() {
  // The start-up line is never coloured: standard output reaches the printer either as a
  // redirected file or wrapped for the console, and neither counts as a colour console.
  logger_.set_threshold(5);
}

asio::awaitable<std::optional<console::NetworkError>> Framework::start(std::string_view address) {
  server_.address = std::string(address);
  server_.handler = this;
  // Never released: it is in use until the process ends.
  auto* shutdown_logger = new LineLogger(console::standard_output(), std::string(kLoggerName) + ": ", false, false);
  shutdown::ShutdownServer shutdown_server(server_, kShutdownTimeout, *shutdown_logger);
  std::string line = " \xE2\x87\x9B http server started on ";
  line += address;
  line += '\n';
  console::standard_output().write(line);
  co_return co_await shutdown_server.run();
}

RequestContext* Framework::take_context() {
  auto& pool = context_pool().free;
  if (pool.empty()) {
    auto* fresh = new RequestContext;
    fresh->framework = this;
    fresh->response.owner_ = this;
    fresh->handler = not_found_handler;
    return fresh;
  }
  RequestContext* context = pool.back().release();
  pool.pop_back();
  return context;
}

void Framework::give_context(RequestContext* context) { context_pool().free.emplace_back(context); }

void Framework::route(std::string_view method, std::string_view path, RequestContext& context) {
  // The route table is empty: no route begins with any byte of a path, and no method has a
  // route at the empty path, so the not-found handler stays in place.
  (void)method;
  if (path.empty()) context.handler = not_found_handler;
}

void Framework::handle_error(const StatusError* error, RequestContext& context) {
  int code = 500;
  std::string_view message = "Internal Server Error";
  if (error != nullptr) {
    code = error->code;
    message = error->message;
  }
  if (!context.response.committed()) {
    if (context.request->method == "HEAD") {
      context.empty_answer(code);
    } else {
      context.text_answer(code, message);
    }
  }
  logger_.log(LevelledLogger::kError, message);
}

void Framework::serve(http::Response& response, const http::Request& request) {
  RequestContext* context = take_context();
  context->request = &request;
  context->response.reset(response);
  context->handler = not_found_handler;
  route(request.method, request.path, *context);
  if (const StatusError* error = context->handler(*context)) handle_error(error, *context);
  give_context(context);
}

}  // namespace bare::framework
