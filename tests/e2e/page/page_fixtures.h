// What the page's tests share: a small image to embed, the base64 text an
// embedded image carries, and the window's title as GTK shows it.
#pragma once

#include <glib.h>
#include <gtk/gtk.h>

#include <string>

#include "harness.h"

namespace e2e {

// A 1×1 PNG.
inline const std::string kPng(
    "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\r"
    "IDATx\x9c\x63\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae\x42`\x82",
    70);

inline std::string base64(const std::string& bytes) {
  gchar* b = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string text = b;
  g_free(b);
  return text;
}

inline std::string window_title(Harness& h) {
  const char* t = gtk_window_get_title(h.gtk_window());
  return t ? t : "";
}

}  // namespace e2e
