// A typed GObject signal connection that owns its callable; the closure's destroy
// notify frees it. No exception crosses the C frame: a throwing handler is logged.
#pragma once

#include <glib-object.h>

#include <exception>
#include <functional>
#include <utility>

namespace shell::signal_detail {

template <class Sig>
struct SignalClosure;

template <class R, class... Args>
struct SignalClosure<R(Args...)> {
  std::function<R(Args...)> fn;

  static R call(Args... args, gpointer data) {
    try {
      return static_cast<SignalClosure*>(data)->fn(args...);
    } catch (const std::exception& e) {
      g_warning("signal handler failed: %s", e.what());
    } catch (...) {
      g_warning("signal handler failed");
    }
    return R();
  }
  static void destroy(gpointer data, GClosure*) { delete static_cast<SignalClosure*>(data); }
};

}  // namespace shell::signal_detail

namespace shell {

// connect_signal<void(GtkDialog*, int)>(dialog, "response", [](GtkDialog*, int) {...});
template <class Sig, class F>
gulong connect_signal(gpointer instance, const char* signal, F fn) {
  using Closure = signal_detail::SignalClosure<Sig>;
  auto* closure = new Closure{std::function<Sig>(std::move(fn))};
  return g_signal_connect_data(instance, signal, G_CALLBACK(&Closure::call), closure,
                               &Closure::destroy, GConnectFlags(0));
}

}  // namespace shell
