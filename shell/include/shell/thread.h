// Threads with a chosen stack size, whose body's panic is reported by the join.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/result.h"

namespace shell {

class NamedThread {
 public:
  NamedThread(NamedThread&&) noexcept;
  NamedThread& operator=(NamedThread&&) noexcept;
  ~NamedThread();

  // Waits for the body. False when the body panicked (threw).
  bool join();

  struct Impl;

 private:
  friend Result<NamedThread> spawn_named_thread_erased(std::string name, std::size_t stack_size,
                                                       std::function<void()> body);
  explicit NamedThread(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Error: the system's error text when the thread cannot be created.
Result<NamedThread> spawn_named_thread_erased(std::string name, std::size_t stack_size,
                                              std::function<void()> body);

// Typed form: the join gives the body's value, or none when it panicked.
template <class T>
class JoinHandle {
 public:
  std::optional<T> join() {
    bool ok = thread_.join();
    if (!ok || !slot_->has_value()) return std::nullopt;
    return std::move(*slot_);
  }

 private:
  template <class U>
  friend Result<JoinHandle<U>> spawn_named_thread(std::string, std::size_t, std::function<U()>);
  JoinHandle(NamedThread thread, std::shared_ptr<std::optional<T>> slot)
      : thread_(std::move(thread)), slot_(std::move(slot)) {}
  NamedThread thread_;
  std::shared_ptr<std::optional<T>> slot_;
};

template <class T>
Result<JoinHandle<T>> spawn_named_thread(std::string name, std::size_t stack_size,
                                         std::function<T()> body) {
  auto slot = std::make_shared<std::optional<T>>();
  auto thread = spawn_named_thread_erased(std::move(name), stack_size,
                                          [slot, body = std::move(body)] { slot->emplace(body()); });
  if (!thread) return make_error(thread.error());
  return JoinHandle<T>(std::move(thread).value(), std::move(slot));
}

}  // namespace shell
