// The one way the shell connects to GObject signals: a typed connection that
// owns its callable (captures and all) on the heap; the closure's destroy
// notify frees it when the handler is disconnected or the object goes. No
// exception crosses the C frame: a throwing handler is logged and answers the
// return type's zero value.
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

// `Sig` is the signal's C signature without the trailing user-data pointer:
//   connect_signal<void(GtkDialog*, int)>(dialog, "response", [](GtkDialog*, int) {...});
// Gives the handler id for g_signal_handler_disconnect.
template <class Sig, class F>
gulong connect_signal(gpointer instance, const char* signal, F fn) {
  using Closure = signal_detail::SignalClosure<Sig>;
  auto* closure = new Closure{std::function<Sig>(std::move(fn))};
  return g_signal_connect_data(instance, signal, G_CALLBACK(&Closure::call), closure,
                               &Closure::destroy, GConnectFlags(0));
}

}  // namespace shell
