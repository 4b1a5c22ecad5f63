// The floor a benchmark sets the viewer beside: a bare page of the engine, a
// GTK window of the viewer's default size holding a plain WebKitGTK view.
#pragma once

#include <optional>
#include <string>

#include "harness.h"

namespace bench {

// Shows the page file `html` in a bare view and, once it has loaded, runs
// `body` in it as the body of an async function. Gives the function's answer,
// or nothing when it failed (its error written to standard error). The window
// stays until the process ends, so that what it holds can still be measured.
std::optional<e2e::Json> run_in_bare_view(const std::string& html, const std::string& body);

}  // namespace bench
