#include "shell/debug_quoted.h"

#include <glib.h>

#include <fmt/format.h>

#include "shell/gobject_ptr.h"

namespace shell {
namespace {

// Printable as the debug form understands it: not a control, format,
// surrogate, private-use or unassigned character, and no separator other than
// the plain space.
bool is_printable(gunichar c) {
  if (c == ' ') return true;
  switch (g_unichar_type(c)) {
    case G_UNICODE_CONTROL:
    case G_UNICODE_FORMAT:
    case G_UNICODE_SURROGATE:
    case G_UNICODE_PRIVATE_USE:
    case G_UNICODE_UNASSIGNED:
    case G_UNICODE_LINE_SEPARATOR:
    case G_UNICODE_PARAGRAPH_SEPARATOR:
    case G_UNICODE_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

void append_escaped(std::string& out, const gchar* text) {
  for (const gchar* p = text; *p; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        if (is_printable(c))
          out.append(p, static_cast<std::size_t>(g_utf8_next_char(p) - p));
        else
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
    }
  }
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  // GLib's UTF-8 helpers stop at NUL, so the runs between NULs are escaped one
  // by one; invalid bytes from outside become U+FFFD.
  std::size_t start = 0;
  for (;;) {
    std::size_t nul = text.find('\0', start);
    std::string_view run = text.substr(start, nul == std::string_view::npos ? nul : nul - start);
    GCharPtr valid(g_utf8_make_valid(run.data(), static_cast<gssize>(run.size())));
    append_escaped(out, valid.get());
    if (nul == std::string_view::npos) break;
    out += "\\u{0}";
    start = nul + 1;
  }
  out += '"';
  return out;
}

}  // namespace shell
