#include "shell/main_loop.h"

#include <glib.h>

#include <atomic>
#include <thread>

#include "shell/gobject_ptr.h"

namespace shell {
namespace {

std::atomic<bool> g_loop_ended{false};
// The process's first thread owns the default main context.
const std::thread::id g_main_thread = std::this_thread::get_id();

gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  try {
    (*fn)();
  } catch (const std::exception& e) {
    g_warning("posted work failed: %s", e.what());
  } catch (...) {
    g_warning("posted work failed");
  }
  return G_SOURCE_REMOVE;
}

void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool post_to_main(std::function<void()> fn) {
  if (g_loop_ended.load()) return false;
  auto* payload = new std::function<void()>(std::move(fn));
  // An idle source (not g_main_context_invoke) so that work posted from the
  // main thread itself still runs later, from the loop.
  OwnedPtr<GSource, g_source_unref> source(g_idle_source_new());
  g_source_set_priority(source.get(), G_PRIORITY_DEFAULT);
  g_source_set_callback(source.get(), run_posted, payload, free_posted);
  g_source_attach(source.get(), g_main_context_default());
  return true;
}

bool on_main_thread() { return std::this_thread::get_id() == g_main_thread; }

void mark_main_loop_ended() { g_loop_ended.store(true); }

}  // namespace shell
