// The quoted form in which diagnostics show a text: a panicked task's message
// in its join failure, a failed print's message in the export's error text.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// The debug form of a text: double-quoted; backslash and double quote get a
// backslash, tab, carriage return and line feed are written \t, \r and \n, and
// any other non-printable character as \u{hex}.
std::string debug_quoted(std::string_view text);

}  // namespace shell
