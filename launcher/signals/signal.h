#pragma once

namespace bare::signals {

// A signal number, as the relay and its subscribers name signals.
using SignalNumber = unsigned;

inline constexpr SignalNumber kInterrupt = 2;
inline constexpr SignalNumber kTerminate = 15;

// What a subscribed queue carries: one signal number, typed as a signal.
struct Signal {
  SignalNumber number;
  friend bool operator==(Signal, Signal) = default;
};

}  // namespace bare::signals
