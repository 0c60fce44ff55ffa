#pragma once

#include <string_view>

namespace bare::console {

// A destination for whole lines. Each write hands its bytes to the system in one call; the
// outcome is not reported, since no caller in this program could do anything about it.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void write(std::string_view bytes) = 0;
};

// The process's standard output and standard error, as they were when it started.
Writer& standard_output();
Writer& standard_error();

}  // namespace bare::console
