// A panic: an unrecoverable failure carrying its message. Caught only at the
// process entry (exit status 101) and at thread joins.
#pragma once

#include <stdexcept>
#include <string>

namespace shell {

class Panic : public std::runtime_error {
 public:
  explicit Panic(const std::string& message) : std::runtime_error(message) {}
};

[[noreturn]] inline void panic(const std::string& message) { throw Panic(message); }

}  // namespace shell
