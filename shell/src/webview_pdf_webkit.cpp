#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <string>

#include "shell/gobject_ptr.h"
#include "shell/signal.h"
#include "shell/webview_pdf.h"

namespace shell {

std::optional<std::string> system_message_text(HResult code) {
  switch (static_cast<std::uint32_t>(code)) {
    case 0x00000000u:
      return "The operation completed successfully.";
    case 0x80004002u:
      return "No such interface supported";
    case 0x80004003u:
      return "Invalid pointer";
    case 0x80004005u:
      return "Unspecified error";
    case 0x80070005u:
      return "Access is denied.";
    case 0x80070057u:
      return "The parameter is incorrect.";
    default:
      return std::nullopt;
  }
}

namespace {

// WebKit runs one print operation of a web view at a time: a second one
// started while the first runs reports success without writing its file, or
// never finishes at all. That holds for the page's own printing too: while
// window.print() has its dialog open (and while it then prints), an export
// would be drawn into the page's print job and lost when that job ends. The
// calls of one view therefore wait in a queue kept on the view until neither
// one of ours nor one of the page's runs; when the view goes, the waiting
// handlers are released uncalled. The queue can go once the WebKitGTK we
// build against runs two print operations of one view side by side.
struct PendingPrint {
  std::string uri;
  std::shared_ptr<PrintToPdfCompletedHandler> handler;
};

struct PrintQueue {
  std::deque<PendingPrint> waiting;
  bool busy = false;
  // The page's print operations that are still alive.
  int page_prints = 0;
};

constexpr const char* kPrintQueueKey = "brivane-print-to-pdf-queue";

PrintQueue& print_queue_of(WebKitWebView* view) {
  auto* queue = static_cast<PrintQueue*>(g_object_get_data(G_OBJECT(view), kPrintQueueKey));
  if (!queue) {
    queue = new PrintQueue;
    g_object_set_data_full(G_OBJECT(view), kPrintQueueKey, queue,
                           [](gpointer data) { delete static_cast<PrintQueue*>(data); });
  }
  return *queue;
}

// One running print operation. It owns the operation and the handler until
// "finished", which WebKit emits after "failed" too; the two connections hold
// it and are disconnected then.
struct PrintJob {
  explicit PrintJob(WebKitWebView* view) { g_weak_ref_init(&view_ref, view); }
  ~PrintJob() { g_weak_ref_clear(&view_ref); }
  PrintJob(const PrintJob&) = delete;
  PrintJob& operator=(const PrintJob&) = delete;
  // The operation's own "web-view" property hands out no reference.
  GWeakRef view_ref;
  GObjectPtr<WebKitPrintOperation> operation;
  std::shared_ptr<PrintToPdfCompletedHandler> handler;
  std::optional<std::string> failure;
  gulong failed_id = 0;
  gulong finished_id = 0;
};

void start_next_print(WebKitWebView* view);

gboolean start_next_print_idle(gpointer data) {
  start_next_print(WEBKIT_WEB_VIEW(data));
  return G_SOURCE_REMOVE;
}

void on_print_failed(PrintJob& job, GError* error) {
  if (!job.failure) job.failure = (error && error->message) ? error->message : "";
}

void on_print_finished(std::shared_ptr<PrintJob> job) {
  auto handler = std::move(job->handler);
  auto failure = std::move(job->failure);
  // A new reference, or none once the view is gone.
  auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(&job->view_ref));
  // Frees the connections; the job and its operation reference go with the
  // last holder, `job` (the emission holds its own reference).
  g_signal_handler_disconnect(job->operation.get(), job->failed_id);
  g_signal_handler_disconnect(job->operation.get(), job->finished_id);
  job.reset();

  if (view) {
    print_queue_of(view).busy = false;
    // The next call starts from the loop, once this operation has unwound.
    g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, start_next_print_idle, view, g_object_unref);
  }
  if (!handler) return;
  try {
    if (failure) {
      handler->invoke(ComStatus{kEFail, *failure}, false);
    } else {
      handler->invoke(ComStatus{kSOk, std::nullopt}, true);
    }
  } catch (const std::exception& e) {
    g_warning("PDF completion handler failed: %s", e.what());
  } catch (...) {
    g_warning("PDF completion handler failed");
  }
}

// GTK's file printer is named by its translated label.
const char* print_to_file_printer_name() { return g_dgettext("gtk30", "Print to File"); }

void start_next_print(WebKitWebView* view) {
  PrintQueue& queue = print_queue_of(view);
  if (queue.busy || queue.page_prints > 0 || queue.waiting.empty()) return;
  PendingPrint next = std::move(queue.waiting.front());
  queue.waiting.pop_front();
  queue.busy = true;

  auto print_settings = adopt(gtk_print_settings_new());
  gtk_print_settings_set_printer(print_settings.get(), print_to_file_printer_name());
  gtk_print_settings_set(print_settings.get(), GTK_PRINT_SETTINGS_OUTPUT_URI, next.uri.c_str());
  gtk_print_settings_set(print_settings.get(), GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");

  auto job = std::make_shared<PrintJob>(view);
  job->operation = adopt(webkit_print_operation_new(view));
  job->handler = std::move(next.handler);
  webkit_print_operation_set_print_settings(job->operation.get(), print_settings.get());
  job->failed_id = connect_signal<void(WebKitPrintOperation*, GError*)>(
      job->operation.get(), "failed",
      [job](WebKitPrintOperation*, GError* error) { on_print_failed(*job, error); });
  job->finished_id = connect_signal<void(WebKitPrintOperation*)>(
      job->operation.get(), "finished", [job](WebKitPrintOperation*) { on_print_finished(job); });
  webkit_print_operation_print(job->operation.get());
}

// WebKit drops the page's print operation when its dialog is cancelled, or
// once it has printed.
void on_page_print_gone(gpointer data, GObject*) {
  auto* view_ref = static_cast<GWeakRef*>(data);
  auto* view = static_cast<WebKitWebView*>(g_weak_ref_get(view_ref));
  g_weak_ref_clear(view_ref);
  delete view_ref;
  if (!view) return;
  print_queue_of(view).page_prints -= 1;
  // From the loop, once WebKit has ended the page's print job.
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, start_next_print_idle, view, g_object_unref);
}

gboolean on_page_print(WebKitWebView* view, WebKitPrintOperation* operation) {
  print_queue_of(view).page_prints += 1;
  auto* view_ref = new GWeakRef;
  g_weak_ref_init(view_ref, view);
  g_object_weak_ref(G_OBJECT(operation), on_page_print_gone, view_ref);
  return FALSE;  // WebKit goes on to show its dialog
}

class WebKitPdfView final : public PrintToPdfWebView,
                            public CoreWebView,
                            public WebViewController,
                            public std::enable_shared_from_this<WebKitPdfView> {
 public:
  explicit WebKitPdfView(WebKitWebView* view) : view_(retain(view)) {}

  ComStatus get_core_webview(std::shared_ptr<CoreWebView>& out) override {
    out = view_ ? std::shared_ptr<CoreWebView>(shared_from_this()) : nullptr;
    return {};
  }

  ComStatus query_print_to_pdf(std::shared_ptr<PrintToPdfWebView>& out) override {
    out = shared_from_this();
    return {};
  }

  ComStatus print_to_pdf(const std::string& path, const PrintToPdfSettings* settings,
                         std::shared_ptr<PrintToPdfCompletedHandler> handler) override {
    // No settings type exists yet, so only the defaults can be asked for.
    if (settings || path.empty() || !handler) return ComStatus{kEInvalidArg, std::nullopt};

    // A relative path is taken from the working directory.
    auto file = adopt(g_file_new_for_path(path.c_str()));
    GCharPtr uri(g_file_get_uri(file.get()));
    print_queue_of(view_.get()).waiting.push_back(PendingPrint{uri.get(), std::move(handler)});
    start_next_print(view_.get());
    return {};
  }

 private:
  GObjectPtr<WebKitWebView> view_;
};

}  // namespace

void watch_page_prints(WebKitWebView* view) {
  connect_signal<gboolean(WebKitWebView*, WebKitPrintOperation*)>(view, "print", on_page_print);
}

std::shared_ptr<WebViewController> make_webkit_controller(WebKitWebView* view) {
  return std::make_shared<WebKitPdfView>(view);
}

}  // namespace shell
