// Worker pools for asynchronous tasks and for blocking work. Tasks are C++20
// coroutines (`AsyncTask`) run on the async workers; `spawn_blocking` runs a
// function on the blocking pool and gives a join handle that a task awaits
// without holding its worker.
#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "shell/debug_quoted.h"
#include "shell/result.h"

namespace shell {

// Why a join handle gives no value.
struct JoinError {
  enum class Kind { Cancelled, Panicked };
  Kind kind = Kind::Cancelled;
  std::uint64_t task_id = 0;
  std::optional<std::string> message;  // the panic's message, when it carried one

  // "task N was cancelled", "task N panicked", "task N panicked with message \"…\""
  // (the message in its debug_quoted form).
  std::string text() const;
};

namespace detail {

struct RuntimeCore;

// Resumes a suspended task on the async workers; once the runtime has stopped
// the task is destroyed instead.
void schedule_resume(const std::shared_ptr<RuntimeCore>& core, std::coroutine_handle<> task);

struct BlockingJob {
  virtual ~BlockingJob() = default;
  virtual void run() = 0;
  // Runs instead of run() when the runtime stopped before the job started.
  virtual void cancel() = 0;
};

// Queues `job`; cancels it at once when the runtime has stopped.
void queue_blocking(const std::shared_ptr<RuntimeCore>& core, std::unique_ptr<BlockingJob> job);
std::uint64_t next_task_id(RuntimeCore& core);

template <class T>
struct JoinState {
  std::shared_ptr<RuntimeCore> core;
  std::uint64_t id = 0;
  std::mutex lock;
  std::optional<std::variant<T, JoinError>> outcome;
  std::coroutine_handle<> waiter;

  void complete(std::variant<T, JoinError> value) {
    std::coroutine_handle<> resume;
    {
      std::lock_guard guard(lock);
      outcome.emplace(std::move(value));
      resume = std::exchange(waiter, {});
    }
    if (resume) schedule_resume(core, resume);
  }
};

template <class T, class F>
class BlockingCall final : public BlockingJob {
 public:
  BlockingCall(F fn, std::shared_ptr<JoinState<T>> state)
      : fn_(std::move(fn)), state_(std::move(state)) {}

  void run() override {
    std::variant<T, JoinError> result{std::in_place_index<1>};
    try {
      result.template emplace<0>(std::invoke(std::move(fn_)));
    } catch (const std::exception& e) {
      result.template emplace<1>(JoinError{JoinError::Kind::Panicked, state_->id, e.what()});
    } catch (...) {
      result.template emplace<1>(JoinError{JoinError::Kind::Panicked, state_->id, std::nullopt});
    }
    state_->complete(std::move(result));
  }

  void cancel() override {
    state_->complete(JoinError{JoinError::Kind::Cancelled, state_->id, std::nullopt});
  }

 private:
  F fn_;
  std::shared_ptr<JoinState<T>> state_;
};

}  // namespace detail

// A detached asynchronous task. It starts suspended and runs once handed to
// AsyncRuntime::spawn_async; a task the runtime releases before it finishes
// is destroyed at its suspension point, running its destructors only.
class AsyncTask {
 public:
  struct promise_type {
    AsyncTask get_return_object() {
      return AsyncTask(std::coroutine_handle<promise_type>::from_promise(*this));
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    // A detached task's panic has nobody to report to but standard error.
    void unhandled_exception() noexcept;
    std::uint64_t id = 0;
  };

  AsyncTask(AsyncTask&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  AsyncTask(const AsyncTask&) = delete;
  AsyncTask& operator=(const AsyncTask&) = delete;
  AsyncTask& operator=(AsyncTask&&) = delete;
  ~AsyncTask() {
    if (handle_) handle_.destroy();
  }

 private:
  friend class AsyncRuntime;
  explicit AsyncTask(std::coroutine_handle<promise_type> handle) : handle_(handle) {}
  std::coroutine_handle<promise_type> handle_;
};

// The join handle of blocking work; `co_await` gives its value, or the join
// failure's text (JoinError::text) when it was cancelled or panicked.
template <class T>
class [[nodiscard]] BlockingJoinHandle {
 public:
  std::uint64_t id() const { return state_->id; }

  bool await_ready() const {
    std::lock_guard guard(state_->lock);
    return state_->outcome.has_value();
  }
  bool await_suspend(std::coroutine_handle<> task) {
    std::lock_guard guard(state_->lock);
    if (state_->outcome) return false;
    state_->waiter = task;
    return true;
  }
  Result<T> await_resume() {
    std::lock_guard guard(state_->lock);
    auto outcome = std::move(*state_->outcome);
    if (outcome.index() == 1) return make_error(std::get<1>(outcome).text());
    return Result<T>(std::move(std::get<0>(outcome)));
  }

 private:
  friend class AsyncRuntime;
  explicit BlockingJoinHandle(std::shared_ptr<detail::JoinState<T>> state)
      : state_(std::move(state)) {}
  std::shared_ptr<detail::JoinState<T>> state_;
};

class AsyncRuntime {
 public:
  // One async worker per processor, up to 512 blocking threads.
  AsyncRuntime();
  AsyncRuntime(unsigned async_workers, unsigned max_blocking_threads);
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // Starts `task` on the async workers, detached. Gives its task id.
  std::uint64_t spawn_async(AsyncTask task);

  // Runs `fn` on the blocking pool. A std::exception escaping `fn` is its panic.
  template <class F>
  BlockingJoinHandle<std::invoke_result_t<F&&>> spawn_blocking(F fn) {
    using T = std::invoke_result_t<F&&>;
    static_assert(!std::is_void_v<T>, "blocking work gives a value");
    auto state = std::make_shared<detail::JoinState<T>>();
    state->core = core_;
    state->id = detail::next_task_id(*core_);
    detail::queue_blocking(core_,
                           std::make_unique<detail::BlockingCall<T, F>>(std::move(fn), state));
    return BlockingJoinHandle<T>(std::move(state));
  }

  // Stops taking work: queued tasks are released unrun and queued blocking work
  // is cancelled. Waits for the steps the async workers are running; blocking
  // work already running is left to finish on its own. Idempotent.
  void shutdown();

 private:
  std::shared_ptr<detail::RuntimeCore> core_;
};

}  // namespace shell
