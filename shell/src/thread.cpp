/*
 * Runs a callable on a pthread with a chosen stack size and a thread name, and returns a
 * NamedThread handle that joins on join() or on destruction and reports whether the body threw.
 * The Impl lives on the heap, so the address handed to the new thread stays fixed when the handle
 * is moved.
 */
#include "shell/thread.h"

#include <pthread.h>

#include <cstring>
#include <fmt/format.h>

namespace shell {

struct NamedThread::Impl {
  pthread_t handle{};
  bool joined = false;
  bool panicked = false;
  std::string name;
  std::function<void()> body;
};

namespace {

void* thread_main(void* arg) {
  auto* impl = static_cast<NamedThread::Impl*>(arg);
  // Linux thread names hold at most 15 characters plus the terminator, so a longer name is cut
  // rather than rejected.
  pthread_setname_np(pthread_self(), impl->name.substr(0, 15).c_str());
  try {
    impl->body();
  } catch (...) {
    // The exception is dropped and only recorded, so join() returns false.
    impl->panicked = true;
  }
  return nullptr;
}

}  // namespace

NamedThread::NamedThread(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NamedThread::NamedThread(NamedThread&&) noexcept = default;
NamedThread& NamedThread::operator=(NamedThread&&) noexcept = default;

NamedThread::~NamedThread() {
  // A thread that was never joined is joined here: nothing runs detached.
  if (impl_ && !impl_->joined) join();
}

bool NamedThread::join() {
  if (!impl_->joined) {
    pthread_join(impl_->handle, nullptr);
    impl_->joined = true;
  }
  return !impl_->panicked;
}

Result<NamedThread> spawn_named_thread_erased(std::string name, std::size_t stack_size,
                                              std::function<void()> body) {
  auto impl = std::make_unique<NamedThread::Impl>();
  impl->name = std::move(name);
  impl->body = std::move(body);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, stack_size);
  if (rc == 0) rc = pthread_create(&impl->handle, &attr, thread_main, impl.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) return make_error(fmt::format("{} (os error {})", std::strerror(rc), rc));
  return NamedThread(std::move(impl));
}

}  // namespace shell
