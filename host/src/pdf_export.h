// The export_pdf command: the calling window's page written to a PDF file
// through the web view, answered from an asynchronous task.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "pdf_result_channel.h"
#include "shell/async_runtime.h"
#include "shell/command.h"
#include "shell/result.h"
#include "shell/webview_pdf.h"

namespace brivane_host {

// The work item for the web view's thread. Released unrun, it frees the path
// and then its sender (members go in reverse order).
struct PrintToPdfRequest {
  PdfResultSender result_sender;
  std::string target_path;
};

// The state behind the completion handler.
struct PrintToPdfCompletion {
  PdfResultSender result_sender;
};

// A failing status with its message: the description attached to it, or the
// system's text for the code, trailing white space removed (may be empty).
struct ComError {
  shell::HResult code = 0;
  std::string message;
};
ComError com_error_from(const shell::ComStatus& status);

// A completion's status as a result value: success for a code that is not a
// failure code (zero or positive).
class ComResult {
 public:
  static ComResult from_status(const shell::ComStatus& status);
  bool ok() const { return !error_; }
  const ComError& error() const { return *error_; }

 private:
  std::optional<ComError> error_;
};

// "0x" and eight upper-case hexadecimal digits.
std::string hresult_text(shell::HResult code);
// The message, a blank and the code in parentheses; the code alone without a message.
std::string com_error_text(const ComError& error);
// "Ok(())" or "Err(Error { code: HRESULT(0x…), message: \"…\" })".
std::string com_result_debug(const ComResult& result);

// Starts PrintToPdf on the main thread; a failure before the completion takes
// over is sent on the request's sender.
void print_to_pdf_on_webview(PrintToPdfRequest request,
                             std::shared_ptr<shell::WebViewController> controller);
void on_print_to_pdf_completed(PrintToPdfCompletion completion, const ComResult& status,
                               bool successful);
// A handler that runs the completion on its first invocation only; released
// without running, the completion goes with it.
std::shared_ptr<shell::PrintToPdfCompletedHandler> make_pdf_completed_handler(
    PrintToPdfCompletion completion);

// Waits on a blocking worker for the call's outcome.
PdfResult wait_pdf_result(PdfResultReceiver receiver);

// How the task reaches the calling window's web view.
class PdfExportTarget {
 public:
  virtual ~PdfExportTarget() = default;
  // Runs `work` on the main thread with the web view's controller; when the
  // view is gone first, `work` is released unrun. Error: the shell's text.
  virtual shell::Result<void> run_on_webview(
      std::function<void(std::shared_ptr<shell::WebViewController>)> work) = 0;
};
using PdfExportTargetOf =
    std::function<shell::Result<std::unique_ptr<PdfExportTarget>>(const shell::CommandRequest&)>;

// The calling page's window (the "webviewWindow" parameter of "export_pdf").
shell::Result<std::unique_ptr<PdfExportTarget>> calling_window_target(
    const shell::CommandRequest& request);

// The body of export_pdf, run detached on the async workers.
shell::AsyncTask export_pdf_task(shell::AsyncRuntime& runtime, shell::CommandRequest request,
                                 PdfExportTargetOf target_of);

}  // namespace brivane_host
