#include "shell/async_runtime.h"

#include <glib.h>

#include <fmt/format.h>
#include <atomic>
#include <cstdio>
#include <deque>
#include <shared_mutex>

#include "shell/debug_quoted.h"

namespace shell {

std::string JoinError::text() const {
  if (kind == Kind::Cancelled) return fmt::format("task {} was cancelled", task_id);
  if (!message) return fmt::format("task {} panicked", task_id);
  return fmt::format("task {} panicked with message {}", task_id, debug_quoted(*message));
}

namespace detail {

struct RuntimeCore {
  std::atomic<std::uint64_t> next_id{1};
  // Held shared while pushing, exclusively while stopping, so that nothing is
  // pushed into a pool that is being freed.
  std::shared_mutex pools_lock;
  bool stopped = false;
  GThreadPool* async_pool = nullptr;
  GThreadPool* blocking_pool = nullptr;
  // Blocking jobs wait here; the pool only carries a token per job, so that
  // shutdown can take the jobs that never started and cancel them itself.
  std::mutex jobs_lock;
  std::deque<std::unique_ptr<BlockingJob>> jobs;
};

std::uint64_t next_task_id(RuntimeCore& core) { return core.next_id.fetch_add(1); }

namespace {

void run_async_step(gpointer data, gpointer user_data) {
  auto task = std::coroutine_handle<>::from_address(data);
  auto* core = static_cast<RuntimeCore*>(user_data);
  bool stopped;
  {
    std::shared_lock guard(core->pools_lock);
    stopped = core->stopped;
  }
  if (stopped)
    task.destroy();
  else
    task.resume();
}

// One token per queued job; the pool's data must not be null.
struct JobToken {
  std::shared_ptr<RuntimeCore> core;
};

void run_blocking_job(gpointer data, gpointer) {
  std::unique_ptr<JobToken> token(static_cast<JobToken*>(data));
  std::unique_ptr<BlockingJob> job;
  {
    std::lock_guard guard(token->core->jobs_lock);
    if (token->core->jobs.empty()) return;  // cancelled by shutdown
    job = std::move(token->core->jobs.front());
    token->core->jobs.pop_front();
  }
  job->run();
}

}  // namespace

void schedule_resume(const std::shared_ptr<RuntimeCore>& core, std::coroutine_handle<> task) {
  {
    std::shared_lock guard(core->pools_lock);
    if (!core->stopped) {
      g_thread_pool_push(core->async_pool, task.address(), nullptr);
      return;
    }
  }
  task.destroy();
}

void queue_blocking(const std::shared_ptr<RuntimeCore>& core, std::unique_ptr<BlockingJob> job) {
  {
    std::shared_lock guard(core->pools_lock);
    if (!core->stopped) {
      {
        std::lock_guard jobs_guard(core->jobs_lock);
        core->jobs.push_back(std::move(job));
      }
      g_thread_pool_push(core->blocking_pool, new JobToken{core}, nullptr);
      return;
    }
  }
  job->cancel();
}

}  // namespace detail

void AsyncTask::promise_type::unhandled_exception() noexcept {
  JoinError error{JoinError::Kind::Panicked, id, std::nullopt};
  try {
    std::rethrow_exception(std::current_exception());
  } catch (const std::exception& e) {
    error.message = e.what();
  } catch (...) {
  }
  std::fprintf(stderr, "%s\n", error.text().c_str());
}

AsyncRuntime::AsyncRuntime() : AsyncRuntime(g_get_num_processors(), 512) {}

AsyncRuntime::AsyncRuntime(unsigned async_workers, unsigned max_blocking_threads)
    : core_(std::make_shared<detail::RuntimeCore>()) {
  // Non-exclusive pools only fail on thread creation, and then keep the work queued.
  core_->async_pool =
      g_thread_pool_new(detail::run_async_step, core_.get(),
                        static_cast<gint>(async_workers ? async_workers : 1), FALSE, nullptr);
  core_->blocking_pool = g_thread_pool_new(
      detail::run_blocking_job, nullptr,
      static_cast<gint>(max_blocking_threads ? max_blocking_threads : 1), FALSE, nullptr);
}

AsyncRuntime::~AsyncRuntime() { shutdown(); }

std::uint64_t AsyncRuntime::spawn_async(AsyncTask task) {
  auto handle = std::exchange(task.handle_, {});
  std::uint64_t id = detail::next_task_id(*core_);
  handle.promise().id = id;
  detail::schedule_resume(core_, handle);
  return id;
}

void AsyncRuntime::shutdown() {
  GThreadPool* async_pool;
  GThreadPool* blocking_pool;
  {
    std::unique_lock guard(core_->pools_lock);
    if (core_->stopped) return;
    core_->stopped = true;
    async_pool = std::exchange(core_->async_pool, nullptr);
    blocking_pool = std::exchange(core_->blocking_pool, nullptr);
  }
  // Queued steps still pass through run_async_step, which now destroys them.
  g_thread_pool_free(async_pool, FALSE, TRUE);
  std::deque<std::unique_ptr<detail::BlockingJob>> unstarted;
  {
    std::lock_guard guard(core_->jobs_lock);
    unstarted.swap(core_->jobs);
  }
  // A running blocking job may wait for something that never comes; do not
  // wait for it. Its leftover tokens find no job.
  g_thread_pool_free(blocking_pool, FALSE, FALSE);
  for (auto& job : unstarted) job->cancel();
}

}  // namespace shell
