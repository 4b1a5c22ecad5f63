// Owning wrappers for GLib/GObject resources. `adopt` takes over a reference the
// caller already owns; `retain` takes a new one.
#pragma once

#include <glib-object.h>
#include <glib.h>

#include <memory>

namespace shell {

// Frees a C resource with its library's release function; null is no resource.
template <auto Release>
struct ReleaseWith {
  template <class T>
  void operator()(T* p) const {
    if (p) Release(p);
  }
};

// The owning pointer of one C resource type, e.g. OwnedPtr<GMainLoop, g_main_loop_unref>.
template <class T, auto Release>
using OwnedPtr = std::unique_ptr<T, ReleaseWith<Release>>;

template <class T>
using GObjectPtr = OwnedPtr<T, g_object_unref>;

template <class T>
GObjectPtr<T> adopt(T* p) {
  return GObjectPtr<T>(p);
}
template <class T>
GObjectPtr<T> retain(T* p) {
  if (p) g_object_ref(p);
  return GObjectPtr<T>(p);
}

using GErrorPtr = OwnedPtr<GError, g_error_free>;
using GCharPtr = OwnedPtr<gchar, g_free>;
using GBytesPtr = OwnedPtr<GBytes, g_bytes_unref>;
// A null-terminated array of strings, freed with its strings.
using GStrvPtr = OwnedPtr<gchar*, g_strfreev>;

}  // namespace shell
