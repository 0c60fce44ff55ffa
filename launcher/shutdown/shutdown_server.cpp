#include "launcher/shutdown/shutdown_server.h"

#include <asio/this_coro.hpp>

namespace bare::shutdown {

ShutdownServer::ShutdownServer(http::HttpServer& server, std::chrono::seconds timeout, LineLogger& logger)
    : server_(server), timeout_(timeout), logger_(logger) {}

asio::awaitable<std::optional<console::NetworkError>> ShutdownServer::run() {
  auto executor = co_await asio::this_coro::executor;
  auto& context = static_cast<asio::io_context&>(executor.context());
  auto opened = http::open_listener(context, server_.address);
  if (auto* failure = std::get_if<console::NetworkError>(&opened)) co_return std::move(*failure);
  auto& listener = std::get<http::Listener>(opened);
  co_return co_await http::accept_loop(server_, listener);
}

}  // namespace bare::shutdown
