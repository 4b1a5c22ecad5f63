// A narrow web-view interface for writing the shown page to a PDF file. The
// export asks a controller for its core web view, asks that view for the
// print-to-PDF capability and starts PrintToPdf, which reports once through a
// completion handler. Statuses are 32-bit codes, negative for a failure, in
// which the export's error texts show them. make_webkit_controller implements
// it over a WebKit print operation.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace shell {

using HResult = std::int32_t;

inline constexpr HResult kSOk = 0;
inline constexpr HResult kENoInterface = static_cast<HResult>(0x80004002);
inline constexpr HResult kEPointer = static_cast<HResult>(0x80004003);
inline constexpr HResult kEFail = static_cast<HResult>(0x80004005);
inline constexpr HResult kEInvalidArg = static_cast<HResult>(0x80070057);

inline bool hr_failed(HResult code) { return code < 0; }

// A status and the error description attached to it when it was made, if any.
struct ComStatus {
  HResult code = kSOk;
  std::optional<std::string> description;
};

// The system's message text for a code; none for a code it has no text for.
std::optional<std::string> system_message_text(HResult code);

// Print settings of the call; the export passes none, so the defaults apply.
struct PrintToPdfSettings;

// Called at most once, on the main thread, when the PDF is written or has failed.
class PrintToPdfCompletedHandler {
 public:
  virtual ~PrintToPdfCompletedHandler() = default;
  virtual void invoke(ComStatus status, bool successful) = 0;
};

// The print-to-PDF capability of a core web view.
class PrintToPdfWebView {
 public:
  virtual ~PrintToPdfWebView() = default;
  // Starts writing the page to `path` (UTF-8). A failing status means the
  // handler was not taken and will never be called.
  virtual ComStatus print_to_pdf(const std::string& path, const PrintToPdfSettings* settings,
                                 std::shared_ptr<PrintToPdfCompletedHandler> handler) = 0;
};

class CoreWebView {
 public:
  virtual ~CoreWebView() = default;
  // Success with `out` left null means the view lacks the capability.
  virtual ComStatus query_print_to_pdf(std::shared_ptr<PrintToPdfWebView>& out) = 0;
};

class WebViewController {
 public:
  virtual ~WebViewController() = default;
  virtual ComStatus get_core_webview(std::shared_ptr<CoreWebView>& out) = 0;
};

// The controller of a WebKit web view: PrintToPdf runs a WebKit print operation
// through GTK's print-to-file printer, with the page's print media rules. Main
// thread only.
std::shared_ptr<WebViewController> make_webkit_controller(WebKitWebView* view);

// Makes PrintToPdf calls of `view` wait while the page prints by itself
// (window.print(): its dialog and its printing). Called once, when the view is
// made.
void watch_page_prints(WebKitWebView* view);

}  // namespace shell
