#include "launcher/signals/signal_relay.h"

#include <bit>
#include <thread>

namespace bare::signals {
namespace {

constexpr std::uint64_t bit_of(SignalNumber number) { return std::uint64_t{1} << number; }

constinit SignalRelay process_relay;

}  // namespace

static_assert(std::atomic<std::uint64_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "a handler may only touch lock-free atomics");

void SignalRelay::activate() {
  if (!wakeup_.open()) return;
  table_ = std::make_unique<Table>();
  in_use_.store(true, std::memory_order_release);
}

void SignalRelay::start_dispatcher() {
  if (!in_use_.load(std::memory_order_acquire)) return;
  try {
    // Never joined: the dispatcher ends with the process.
    std::thread([this] { run_dispatcher(); }).detach();
  } catch (...) {
    table_->dispatcher_failure = std::current_exception();
  }
}

std::exception_ptr SignalRelay::dispatcher_failure() const {
  return table_ ? table_->dispatcher_failure : nullptr;
}

bool SignalRelay::raise(SignalNumber number) {
  if (number >= kNumbers || !in_use_.load(std::memory_order_acquire)) return false;
  const std::uint64_t bit = bit_of(number);
  if ((wanted_.load(std::memory_order_acquire) & bit) == 0) return false;
  if ((pending_.fetch_or(bit, std::memory_order_acq_rel) & bit) != 0) return true;  // merged
  wakeup_.give();
  return true;
}

void SignalRelay::subscribe(SignalQueue& queue, std::initializer_list<SignalNumber> numbers) {
  if (!table_) return;
  std::lock_guard lock(table_->mutex);
  Entry* entry = nullptr;
  for (auto& e : table_->entries) {
    if (e.queue == &queue) entry = &e;
  }
  if (entry == nullptr) entry = &table_->entries.emplace_back(Entry{&queue, 0});
  for (SignalNumber number : numbers) {
    if (number >= kNumbers) continue;  // such a number can never be raised
    const std::uint64_t bit = bit_of(number);
    if ((entry->numbers & bit) != 0) continue;
    entry->numbers |= bit;
    if (table_->counts[number]++ == 0) wanted_.fetch_or(bit, std::memory_order_acq_rel);
  }
}

std::size_t SignalRelay::subscriptions(SignalNumber number) {
  if (number >= kNumbers || !table_) return 0;
  std::lock_guard lock(table_->mutex);
  return table_->counts[number];
}

bool SignalRelay::deliver_pending() {
  std::uint64_t taken = pending_.exchange(0, std::memory_order_acq_rel);
  if (taken == 0) return false;
  while (taken != 0) {
    const auto number = static_cast<SignalNumber>(std::countr_zero(taken));
    taken &= taken - 1;
    deliver(number);
  }
  return true;
}

void SignalRelay::deliver(SignalNumber number) {
  const std::uint64_t bit = bit_of(number);
  std::lock_guard lock(table_->mutex);
  for (auto& entry : table_->entries) {
    // A full queue loses this value; the put never waits, so no reader can hold up the others.
    if ((entry.numbers & bit) != 0) entry.queue->try_put(Signal{number});
  }
}

void SignalRelay::run_dispatcher() {
  for (;;) {
    // A wake-up given between an empty look and the sleep is kept, so the sleep then ends at
    // once and the signal is not left pending.
    if (!deliver_pending()) wakeup_.sleep();
  }
}

SignalRelay& signal_relay() { return process_relay; }

}  // namespace bare::signals
