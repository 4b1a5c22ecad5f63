/*
 * Exports the calling window's page to a PDF file and answers the export_pdf command once the
 * export has ended. export_pdf_task finds the target window and path, opens a result channel and
 * posts work to the window's webview, where print_to_pdf_on_webview starts the print with a
 * completion handler holding a clone of the sender. Each early failure, or the handler, sends the
 * result; a blocking task waits for it before the reply. Status codes become text for those
 * errors.
 */
#include "pdf_export.h"

#include <fmt/format.h>

#include <mutex>

#include "file_commands.h"
#include "shell/webview_window.h"

namespace brivane_host {

namespace {

// Strips trailing ASCII whitespace, so a message ending in "\r\n" loses it; text made only of
// whitespace becomes empty.
std::string trim_trailing_space(std::string text) {
  auto end = text.find_last_not_of("\t\n\v\f\r ");
  text.erase(end == std::string::npos ? 0 : end + 1);
  return text;
}

}  // namespace

// Prefers the status's own description, falls back to the system's text for the code, and leaves
// the message empty when neither gives one.
ComError com_error_from(const shell::ComStatus& status) {
  std::optional<std::string> message = status.description;
  if (!message) message = shell::system_message_text(status.code);
  return ComError{status.code, trim_trailing_space(message.value_or(""))};
}

// Only a code that hr_failed flags records an error; any other code counts as success.
ComResult ComResult::from_status(const shell::ComStatus& status) {
  ComResult result;
  if (shell::hr_failed(status.code)) result.error_ = com_error_from(status);
  return result;
}

// Eight upper-case hex digits of the code's bit pattern: 5 gives "0x00000005", -1 gives
// "0xFFFFFFFF".
std::string hresult_text(shell::HResult code) {
  return fmt::format("0x{:08X}", static_cast<std::uint32_t>(code));
}

std::string com_error_text(const ComError& error) {
  if (error.message.empty()) return hresult_text(error.code);
  return fmt::format("{} ({})", error.message, hresult_text(error.code));
}

// Doubled braces are literal braces for fmt, giving e.g. Err(Error { code: HRESULT(0x00000005),
// message: "…" }).
std::string com_result_debug(const ComResult& result) {
  if (result.ok()) return "Ok(())";
  return fmt::format("Err(Error {{ code: HRESULT({}), message: {} }})",
                     hresult_text(result.error().code),
                     shell::debug_quoted(result.error().message));
}

// Runs on the webview's thread. Each early failure sends through the request's sender; once
// print_to_pdf accepts, that sender is released on return and only the handler's clone remains to
// send.
void print_to_pdf_on_webview(PrintToPdfRequest request,
                             std::shared_ptr<shell::WebViewController> controller) {
  auto fail = [&](const shell::ComStatus& status) {
    // A failed send (the receiver is gone) is of no further interest.
    (void)send_pdf_result(request.result_sender,
                          shell::make_error(com_error_text(com_error_from(status))));
  };

  std::shared_ptr<shell::CoreWebView> core;
  shell::ComStatus status = controller->get_core_webview(core);
  if (shell::hr_failed(status.code)) return fail(status);
  if (!core) return fail(shell::ComStatus{0, std::nullopt});

  std::shared_ptr<shell::PrintToPdfWebView> printer;
  status = core->query_print_to_pdf(printer);
  if (shell::hr_failed(status.code)) return fail(status);
  if (!printer) return fail(shell::ComStatus{shell::kEPointer, std::nullopt});

  // The handler takes the second sender; after a failed call it is gone with it.
  auto handler = make_pdf_completed_handler(PrintToPdfCompletion{request.result_sender.clone()});
  status = printer->print_to_pdf(request.target_path, nullptr, std::move(handler));
  if (shell::hr_failed(status.code)) return fail(status);
}

// A failing status or an unsuccessful flag both become one error naming each; otherwise the result
// is sent as constructed.
void on_print_to_pdf_completed(PrintToPdfCompletion completion, const ComResult& status,
                               bool successful) {
  PdfResult outcome;
  if (!status.ok() || !successful) {
    outcome =
        shell::make_error(fmt::format("PrintToPdf selhal (hr={}, success={})",
                                      com_result_debug(status), successful ? "true" : "false"));
  }
  (void)send_pdf_result(completion.result_sender, std::move(outcome));
}

namespace {

// Passes the completion on at most once: the first invoke takes it out under the lock, and any
// later invoke finds it empty and returns.
class PdfCompletedHandler final : public shell::PrintToPdfCompletedHandler {
 public:
  explicit PdfCompletedHandler(PrintToPdfCompletion completion)
      : completion_(std::move(completion)) {}

  void invoke(shell::ComStatus status, bool successful) override {
    std::optional<PrintToPdfCompletion> completion;
    {
      std::lock_guard guard(lock_);
      completion.swap(completion_);
    }
    if (!completion) return;
    on_print_to_pdf_completed(std::move(*completion), ComResult::from_status(status), successful);
  }

 private:
  std::mutex lock_;
  std::optional<PrintToPdfCompletion> completion_;
};

// Runs work on the shell window's webview, handing it a controller made from the WebKit view.
class WindowPdfTarget final : public PdfExportTarget {
 public:
  explicit WindowPdfTarget(std::shared_ptr<shell::WebviewWindow> window)
      : window_(std::move(window)) {}

  shell::Result<void> run_on_webview(
      std::function<void(std::shared_ptr<shell::WebViewController>)> work) override {
    return window_->run_on_webview([work = std::move(work)](WebKitWebView* view) {
      work(shell::make_webkit_controller(view));
    });
  }

 private:
  std::shared_ptr<shell::WebviewWindow> window_;
};

}  // namespace

std::shared_ptr<shell::PrintToPdfCompletedHandler> make_pdf_completed_handler(
    PrintToPdfCompletion completion) {
  return std::make_shared<PdfCompletedHandler>(std::move(completion));
}

// Blocks until the channel yields; an empty receive becomes an error.
PdfResult wait_pdf_result(PdfResultReceiver receiver) {
  auto value = recv_pdf_result(receiver);
  if (value) return std::move(*value);
  return shell::make_error("Export do PDF nevrátil výsledek");
}

// Uses the request's webviewWindow argument, so the page that called export_pdf is the one
// exported.
shell::Result<std::unique_ptr<PdfExportTarget>> calling_window_target(
    const shell::CommandRequest& request) {
  auto window = shell::command_window_arg(request, "export_pdf", "webviewWindow");
  if (!window) return shell::make_error(window.error());
  return std::unique_ptr<PdfExportTarget>(std::make_unique<WindowPdfTarget>(*window));
}

// Every path answers the request exactly once: three rejections before the wait, one reply after
// it.
shell::AsyncTask export_pdf_task(shell::AsyncRuntime& runtime, shell::CommandRequest request,
                                 PdfExportTargetOf target_of) {
  auto reject = [&request](const std::string& text) {
    request.reply.reject(shell::text_to_json_value(text));
  };

  auto target = target_of(request);
  if (!target) {
    reject(target.error());
    co_return;
  }
  auto path = shell::command_text_arg(request, "export_pdf", "path");
  if (!path) {
    target.value().reset();
    reject(path.error());
    co_return;
  }

  // first travels with the print request as the sender; second is the receiver this task waits on.
  auto channel = PdfResultChannel::open();
  // std::function needs a copyable closure; the request stays single-owner
  // behind the pointer and is released with the closure if it never runs.
  auto pending = std::make_shared<std::optional<PrintToPdfRequest>>(
      PrintToPdfRequest{std::move(channel.first), std::move(path).value()});
  // The closure swaps the request out, so the print starts at most once even if the closure were
  // run again.
  auto posted =
      (*target)->run_on_webview([pending](std::shared_ptr<shell::WebViewController> controller) {
        std::optional<PrintToPdfRequest> request;
        request.swap(*pending);
        if (request) print_to_pdf_on_webview(std::move(*request), std::move(controller));
      });
  pending.reset();
  if (!posted) {
    // Nothing will wait for a result, so the receiver is released before rejecting.
    drop_pdf_result_receiver(std::move(channel.second));
    reject(shell_error_text(posted.error()));
    co_return;
  }

  // The wait blocks, so it runs on a blocking worker instead of holding the async runtime.
  auto join = runtime.spawn_blocking([receiver = std::move(channel.second)]() mutable {
    return wait_pdf_result(std::move(receiver));
  });
  auto outcome = co_await join;
  // The target, and with it the window, is held until the export's result is in.
  target.value().reset();

  // Either the blocking task failed, the export reported an error, or it succeeded and the page
  // gets null.
  if (!outcome) {
    shell::reply_result(request.reply, shell::make_error(outcome.error()));
  } else if (!outcome->ok()) {
    shell::reply_result(request.reply, shell::make_error(outcome->error()));
  } else {
    shell::reply_result(request.reply, shell::Result<shell::Json>(shell::Json(nullptr)));
  }
}

}  // namespace brivane_host
