#include <asio/co_spawn.hpp>

#include "launcher/console/failure.h"
#include "launcher/framework/framework.h"
#include "launcher/line_logger.h"
#include "launcher/platform.h"
#include "launcher/runtime.h"
#include "launcher/signals/signal_relay.h"

namespace {

constexpr std::string_view kListenAddress = ":3232";

// The service task: serves until serving ends, then signals main, or ends the process with the
// fatal error line.
asio::awaitable<void> listen(bare::CompletionChannel& exit_ch) {
  // Never released: it serves until the process ends.
  auto* framework = new bare::framework::Framework();
  // Awaited as a statement of its own: the compiler mishandles an awaited condition.
  const auto failure = co_await framework->start(kListenAddress);
  if (failure) bare::line_logger().fatal(bare::console::text(*failure));
  exit_ch.send();
}

}  // namespace

int main() {
  // Read now, while the process surely has a descriptor to spare for it (the limit was raised
  // as the process started): a stamp taken once descriptors have run out would otherwise fall
  // back to UTC for good.
  bare::platform::read_time_zone();
  // The relay's thread was started before main, when nothing could be written yet.
  if (const auto thrown = bare::signals::signal_relay().dispatcher_failure()) {
    const bare::console::StepError failure{"thread", bare::console::system_error_of(thrown)};
    bare::line_logger().fatal(bare::console::text(failure));
  }
  bare::CompletionChannel exit_ch;
  if (const auto failure = bare::Runtime::start()) bare::line_logger().fatal(bare::console::text(*failure));
  asio::co_spawn(bare::Runtime::get().context(0), listen(exit_ch), bare::fatal_if_thrown);
  exit_ch.receive();
  // Whatever else still runs ends with the process.
  bare::platform::end_process(0);
}
