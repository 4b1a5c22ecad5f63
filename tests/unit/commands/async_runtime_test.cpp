/*
 * Tests the runtime's two kinds of work. spawn_blocking returns a handle that an AsyncTask
 * coroutine co_awaits for a result holding either the value or an error text, plus a task id.
 * spawn_async runs such coroutines. run_blocking carries a coroutine's outcome back to the test
 * thread through a std::promise. The tests cover the texts of failed joins, increasing ids, a
 * single async worker staying free while a task awaits blocking work, cancellation of new and
 * queued blocking work by shutdown, and destruction of suspended tasks without resuming them. The
 * last test checks debug_quoted's escaping.
 */
#include "shell/async_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <string>
#include <thread>

#include "shell/panic.h"

namespace {

using namespace std::chrono_literals;
using shell::AsyncRuntime;
using shell::AsyncTask;

struct Outcome {
  bool ok = false;
  std::string value_or_error;
  std::uint64_t id = 0;
};

template <class F>
AsyncTask await_blocking(AsyncRuntime& runtime, F fn, std::promise<Outcome>* out) {
  auto handle = runtime.spawn_blocking(std::move(fn));
  // The id is read before co_await, so the error texts can be matched against it. `out` must
  // outlive the coroutine, which run_blocking ensures by waiting on its future.
  std::uint64_t id = handle.id();
  auto result = co_await handle;
  if (result)
    out->set_value({true, *result, id});
  else
    out->set_value({false, result.error(), id});
}

template <class F>
Outcome run_blocking(AsyncRuntime& runtime, F fn) {
  std::promise<Outcome> promise;
  auto future = promise.get_future();
  runtime.spawn_async(await_blocking(runtime, std::move(fn), &promise));
  // Bounds the wait at ten seconds so a result that never arrives fails this check.
  EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
  return future.get();
}

TEST(AsyncRuntime, BlockingValueReachesTheAwaitingTask) {
  AsyncRuntime runtime;
  auto outcome = run_blocking(runtime, [] { return std::string("done"); });
  EXPECT_TRUE(outcome.ok);
  EXPECT_EQ(outcome.value_or_error, "done");
}

struct JoinCase {
  const char* name;
  std::function<std::string()> body;
  std::string expected;  // "{id}" stands for the task id
};

TEST(AsyncRuntime, JoinFailureTexts) {
  const JoinCase cases[] = {
      {"panic with a message", []() -> std::string { shell::panic("boom"); },
       "task {id} panicked with message \"boom\""},
      {"message in debug form",
       []() -> std::string { throw std::runtime_error("say \"hi\"\\\n\tnow\x01"); },
       "task {id} panicked with message \"say \\\"hi\\\"\\\\\\n\\tnow\\u{1}\""},
      {"panic without a message", []() -> std::string { throw 42; }, "task {id} panicked"},
  };
  AsyncRuntime runtime;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto outcome = run_blocking(runtime, c.body);
    EXPECT_FALSE(outcome.ok);
    std::string expected = c.expected;
    // Puts the real id in place of the placeholder: for id 7 the last case expects "task 7
    // panicked".
    expected.replace(expected.find("{id}"), 4, std::to_string(outcome.id));
    EXPECT_EQ(outcome.value_or_error, expected);
  }
}

TEST(AsyncRuntime, TaskIdsAreDistinctAndIncreasing) {
  AsyncRuntime runtime;
  auto a = run_blocking(runtime, [] { return std::string(); });
  auto b = run_blocking(runtime, [] { return std::string(); });
  // Ids start above zero and grow with each spawn.
  EXPECT_GT(a.id, 0u);
  EXPECT_GT(b.id, a.id);
}

AsyncTask wait_for_gate(AsyncRuntime& runtime, std::shared_future<void> gate,
                        std::promise<void>* done) {
  auto handle = runtime.spawn_blocking([gate] {
    gate.wait();
    return 0;
  });
  (void)co_await handle;
  done->set_value();
}

AsyncTask open_gate(std::promise<void>* gate) {
  gate->set_value();
  co_return;
}

TEST(AsyncRuntime, AwaitingBlockingWorkDoesNotHoldTheOnlyWorker) {
  // One async worker: if the first task's wait held it, the second task could
  // never run to open the gate.
  AsyncRuntime runtime(1, 4);
  std::promise<void> gate;
  std::promise<void> done;
  auto finished = done.get_future();
  runtime.spawn_async(wait_for_gate(runtime, gate.get_future().share(), &done));
  runtime.spawn_async(open_gate(&gate));
  EXPECT_EQ(finished.wait_for(10s), std::future_status::ready);
}

TEST(AsyncRuntime, BlockingWorkAfterShutdownIsCancelled) {
  AsyncRuntime runtime;
  runtime.shutdown();
  bool ran = false;
  auto handle = runtime.spawn_blocking([&ran] {
    ran = true;
    return 1;
  });
  // After shutdown the handle is ready at once, so await_resume can be called directly without any
  // coroutine.
  ASSERT_TRUE(handle.await_ready());
  auto result = handle.await_resume();
  EXPECT_FALSE(ran);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "task " + std::to_string(handle.id()) + " was cancelled");
}

TEST(AsyncRuntime, QueuedBlockingWorkIsCancelledByShutdown) {
  // The test relies on the second job staying queued behind the first, which holds the gate.
  AsyncRuntime runtime(1, 1);
  std::promise<void> gate, started;
  auto shared_gate = gate.get_future().share();
  auto first_started = started.get_future();
  auto first = runtime.spawn_blocking([shared_gate, &started] {
    started.set_value();
    shared_gate.wait();
    return 1;
  });
  std::atomic<bool> second_ran{false};
  auto second = runtime.spawn_blocking([&second_ran] {
    second_ran = true;
    return 2;
  });
  ASSERT_EQ(first_started.wait_for(10s), std::future_status::ready);
  runtime.shutdown();  // does not wait for the running first job
  // The job that never started is cancelled by the shutdown itself.
  ASSERT_TRUE(second.await_ready());
  // The gate opens only after shutdown, so the running first job can still finish; it is then
  // polled for up to 1000 × 5 ms = 5 s.
  gate.set_value();
  auto result = second.await_resume();
  EXPECT_FALSE(second_ran);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "task " + std::to_string(second.id()) + " was cancelled");
  for (int i = 0; i < 1000 && !first.await_ready(); ++i) std::this_thread::sleep_for(5ms);
  auto first_result = first.await_resume();
  ASSERT_TRUE(first_result);
  EXPECT_EQ(*first_result, 1);
}

// The destructor runs when the coroutine frame holding it is destroyed, which records that
// destruction even though the coroutine never resumes.
struct SetOnDestroy {
  std::atomic<bool>* flag;
  ~SetOnDestroy() { *flag = true; }
};

AsyncTask held_task(AsyncRuntime& runtime, std::shared_future<void> gate,
                    std::atomic<bool>* destroyed, std::atomic<bool>* resumed) {
  SetOnDestroy guard{destroyed};
  auto handle = runtime.spawn_blocking([gate] {
    gate.wait();
    return 0;
  });
  (void)co_await handle;
  *resumed = true;
}

TEST(AsyncRuntime, TaskReleasedAtShutdownIsDestroyedWithoutResuming) {
  std::atomic<bool> destroyed{false}, resumed{false};
  std::promise<void> gate;
  {
    AsyncRuntime runtime;
    runtime.spawn_async(held_task(runtime, gate.get_future().share(), &destroyed, &resumed));
    // 20 ms gives the task time to reach its co_await before shutdown releases it. Opening the
    // gate afterwards lets the blocking job finish, yet the task must not resume.
    std::this_thread::sleep_for(20ms);
    runtime.shutdown();
    gate.set_value();
  }
  for (int i = 0; i < 1000 && !destroyed; ++i) std::this_thread::sleep_for(5ms);
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(resumed);
}

struct QuoteCase {
  const char* name;
  std::string in;
  std::string out;
};

TEST(DebugQuoted, EscapesAsTheDebugFormDoes) {
  const QuoteCase cases[] = {
      {"plain", "Access is denied.", "\"Access is denied.\""},
      {"empty", "", "\"\""},
      {"backslash and quote", "C:\\a \"b\"", "\"C:\\\\a \\\"b\\\"\""},
      {"tab, CR, LF", "a\tb\rc\nd", "\"a\\tb\\rc\\nd\""},
      {"other control characters", std::string("\x01\x1b\x7f", 3), "\"\\u{1}\\u{1b}\\u{7f}\""},
      {"NUL", std::string("a\0b", 3), "\"a\\u{0}b\""},
      {"Czech letters stay", "Přístup odepřen", "\"Přístup odepřen\""},
      {"single quote stays", "it's", "\"it's\""},
      {"em space and zero-width space", "a\u2003b\u200bc", "\"a\\u{2003}b\\u{200b}c\""},
      {"line separator", "a\u2028b", "\"a\\u{2028}b\""},
      {"invalid UTF-8 becomes U+FFFD", "a\xff", "\"a\uFFFD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::debug_quoted(c.in), c.out) << c.name;
}

}  // namespace
