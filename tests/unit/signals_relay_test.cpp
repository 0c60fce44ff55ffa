// The signal relay: when a raise is taken, merging with a pending signal, dropping at a full
// queue, delivery order, subscription counts, and the dispatcher's wake-up.
#include <chrono>
#include <initializer_list>
#include <memory>
#include <optional>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <gtest/gtest.h>

#include "launcher/signals/signal_queue.h"
#include "launcher/signals/signal_relay.h"
#include "launcher/signals/wakeup.h"

namespace bare::signals {
namespace {

using namespace std::chrono_literals;

// Only a broken relay or queue waits this long: a bound, not a measurement.
constexpr auto kBound = 10s;

asio::awaitable<void> receive_into(SignalQueue* queue, std::shared_ptr<std::optional<Signal>> out) {
  *out = co_await queue->receive();
}

// The next value in `queue`, or nullopt when none comes.
std::optional<Signal> take(asio::io_context& context, SignalQueue& queue) {
  auto out = std::make_shared<std::optional<Signal>>();
  asio::co_spawn(context, receive_into(&queue, out), asio::detached);
  context.restart();
  context.run_for(kBound);
  return *out;
}

TEST(SignalQueue, HoldsOneValueAndRefusesTheNextWithoutWaiting) {
  asio::io_context context;
  SignalQueue queue(context.get_executor());
  EXPECT_TRUE(queue.try_put(Signal{kInterrupt}));
  EXPECT_FALSE(queue.try_put(Signal{kTerminate}));
  EXPECT_EQ(take(context, queue), Signal{kInterrupt});
  EXPECT_TRUE(queue.try_put(Signal{kTerminate}));
  EXPECT_EQ(take(context, queue), Signal{kTerminate});
}

// The three states a raise can meet: before activation, activated with the number unwanted,
// and wanted. A number stays unwanted while only other numbers are subscribed.
TEST(SignalRelay, RaiseIsTakenOnlyOnceTheNumberIsWanted) {
  asio::io_context context;
  SignalQueue queue(context.get_executor());
  SignalRelay relay;

  struct Expect {
    const char* state;
    bool interrupt;
    bool terminate;
    bool other;  // a number nobody names
  };
  auto check = [&](const Expect& e) {
    EXPECT_EQ(relay.raise(kInterrupt), e.interrupt) << e.state;
    EXPECT_EQ(relay.raise(kTerminate), e.terminate) << e.state;
    EXPECT_EQ(relay.raise(3), e.other) << e.state;
    EXPECT_FALSE(relay.raise(SignalRelay::kNumbers)) << e.state << ": a number past the table";
    // Whatever was taken reaches the queue, which keeps the first value only; empty it again.
    EXPECT_EQ(relay.deliver_pending(), e.interrupt || e.terminate) << e.state;
    if (e.interrupt || e.terminate) take(context, queue);
  };

  check({"not in use", false, false, false});
  relay.activate();
  check({"in use, nothing wanted", false, false, false});
  relay.subscribe(queue, {kTerminate});
  check({"terminate wanted", false, true, false});
  relay.subscribe(queue, {kInterrupt});
  check({"interrupt and terminate wanted", true, true, false});
}

TEST(SignalRelay, RaiseWhilePendingMergesIntoOneDelivery) {
  asio::io_context context;
  SignalQueue queue(context.get_executor());
  SignalRelay relay;
  relay.activate();
  relay.subscribe(queue, {kInterrupt, kTerminate});

  EXPECT_TRUE(relay.raise(kInterrupt));
  EXPECT_TRUE(relay.raise(kInterrupt)) << "a merged raise still counts as taken";
  EXPECT_TRUE(relay.deliver_pending());
  EXPECT_FALSE(relay.deliver_pending()) << "the second raise was delivered apart";
  EXPECT_EQ(take(context, queue), Signal{kInterrupt});

  // Once taken by the dispatcher, the same number is pending anew.
  EXPECT_TRUE(relay.raise(kInterrupt));
  EXPECT_TRUE(relay.deliver_pending());
  EXPECT_EQ(take(context, queue), Signal{kInterrupt});
}

TEST(SignalRelay, DeliveryToAFullQueueIsDropped) {
  asio::io_context context;
  SignalQueue queue(context.get_executor());
  SignalRelay relay;
  relay.activate();
  relay.subscribe(queue, {kInterrupt});

  ASSERT_TRUE(relay.raise(kInterrupt));
  ASSERT_TRUE(relay.deliver_pending());
  EXPECT_TRUE(relay.raise(kInterrupt)) << "the keystroke counts as handled even when dropped";
  EXPECT_TRUE(relay.deliver_pending());

  EXPECT_EQ(take(context, queue), Signal{kInterrupt});
  // The queue is empty again: the second delivery did not wait for room and was not kept.
  EXPECT_TRUE(queue.try_put(Signal{kTerminate}));
  EXPECT_EQ(take(context, queue), Signal{kTerminate});
}

// Each queue gets the numbers it names, in ascending order of number, whatever the order of the
// raises; a queue that names both gets the interrupt and loses the terminate to its full slot.
TEST(SignalRelay, DeliversInAscendingOrderToEachQueueThatNamesTheNumber) {
  asio::io_context context;
  SignalQueue both(context.get_executor());
  SignalQueue terminate_only(context.get_executor());
  SignalQueue interrupt_only(context.get_executor());
  SignalRelay relay;
  relay.activate();
  relay.subscribe(both, {kTerminate, kInterrupt});
  relay.subscribe(terminate_only, {kTerminate});
  relay.subscribe(interrupt_only, {kInterrupt});

  ASSERT_TRUE(relay.raise(kTerminate));
  ASSERT_TRUE(relay.raise(kInterrupt));
  ASSERT_TRUE(relay.deliver_pending());

  EXPECT_EQ(take(context, both), Signal{kInterrupt});
  EXPECT_TRUE(both.try_put(Signal{0})) << "the terminate signal should have met a full queue";
  EXPECT_EQ(take(context, terminate_only), Signal{kTerminate});
  EXPECT_TRUE(terminate_only.try_put(Signal{0}));
  EXPECT_EQ(take(context, interrupt_only), Signal{kInterrupt});
  EXPECT_TRUE(interrupt_only.try_put(Signal{0}));
}

TEST(SignalRelay, CountsEachQueueOncePerNumber) {
  asio::io_context context;
  SignalQueue first(context.get_executor());
  SignalQueue second(context.get_executor());
  SignalRelay relay;
  relay.activate();

  struct Step {
    SignalQueue* queue;
    std::initializer_list<SignalNumber> numbers;
    std::size_t interrupt_count;
    std::size_t terminate_count;
  };
  const Step steps[] = {
      {&first, {kInterrupt, kTerminate, kInterrupt}, 1, 1},  // a repeat in one call
      {&first, {kInterrupt}, 1, 1},                          // a repeat in a later call
      {&second, {kInterrupt}, 2, 1},
      {&second, {SignalRelay::kNumbers, kTerminate}, 2, 2},  // a number past the table is skipped
  };
  for (const auto& step : steps) {
    relay.subscribe(*step.queue, step.numbers);
    EXPECT_EQ(relay.subscriptions(kInterrupt), step.interrupt_count);
    EXPECT_EQ(relay.subscriptions(kTerminate), step.terminate_count);
  }
  EXPECT_EQ(relay.subscriptions(SignalRelay::kNumbers), 0u);
  EXPECT_FALSE(relay.raise(SignalRelay::kNumbers));
}

// Wake-ups given while nobody sleeps merge into one: the next sleep ends at once and a later
// one would wait again.
TEST(Wakeup, GivenBeforeTheSleepEndsThatSleepOnly) {
  Wakeup wakeup;
  ASSERT_TRUE(wakeup.open());
  EXPECT_FALSE(wakeup.try_take());
  wakeup.give();
  wakeup.give();
  EXPECT_TRUE(wakeup.try_take());
  EXPECT_FALSE(wakeup.try_take());

  wakeup.give();
  wakeup.sleep();  // must end at once: the wake-up came just before it
  EXPECT_FALSE(wakeup.try_take());
}

// The dispatcher on its own thread: it sleeps while nothing is pending and wakes for each raise.
TEST(SignalRelay, DispatcherWakesForEachRaise) {
  asio::io_context context;
  SignalQueue queue(context.get_executor());
  // The dispatcher never stops, so the relay must outlive the test.
  auto* relay = new SignalRelay;
  relay->activate();
  relay->subscribe(queue, {kInterrupt, kTerminate});
  relay->start_dispatcher();

  for (SignalNumber n : {kInterrupt, kTerminate, kInterrupt}) {
    ASSERT_TRUE(relay->raise(n));
    EXPECT_EQ(take(context, queue), Signal{n});
  }
}

}  // namespace
}  // namespace bare::signals
