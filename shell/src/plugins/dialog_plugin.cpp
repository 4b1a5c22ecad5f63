// The dialog service: native save and message dialogs. Each dialog runs from the
// main loop through its "response" signal, so nothing waits in a nested loop and
// the page's other calls go on while it is open.
#include <gtk/gtk.h>

#include <filesystem>
#include <string>

#include "shell/app.h"
#include "shell/gobject_ptr.h"
#include "shell/main_loop.h"
#include "shell/plugins.h"
#include "shell/signal.h"
#include "shell/webview_window.h"

namespace shell {
namespace {

// Returns null when the request has no window or its window is no longer alive, so the dialog then
// opens without a transient parent instead of being attached to a dead window.
GtkWindow* parent_of(const CommandRequest& request) {
  return request.window && request.window->alive() ? request.window->gtk_window() : nullptr;
}

// GTK calls belong to the main thread; commands normally arrive there already.
void on_main(std::function<void()> work) {
  // On the main thread the work runs at once; from any other thread it is queued, so the command
  // handler returns before the dialog exists and the reply is settled later by the dialog's
  // signals.
  if (on_main_thread()) {
    work();
  } else {
    post_to_main(std::move(work));
  }
}

// Falls back when `object` is not an object, lacks `key`, or holds a non-string there; for example
// {"title": 5} with fallback "Save File" gives "Save File".
std::string text_or(const Json& object, const char* key, std::string fallback) {
  auto it = object.is_object() ? object.find(key) : object.end();
  return it != object.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// Settles `reply` from the dialog's response and destroys the dialog. A dialog
// destroyed without a response (its window closed) answers `on_gone`.
void settle_on_response(GtkWidget* dialog, Reply reply, std::function<Json(int)> answer,
                        Json on_gone) {
  // The answer is computed before the widget is destroyed, so a callback such as the save dialog's
  // can still read the chooser.
  connect_signal<void(GtkDialog*, int)>(dialog, "response",
                                        [reply, answer](GtkDialog* d, int response) {
                                          reply.resolve(answer(response));
                                          gtk_widget_destroy(GTK_WIDGET(d));
                                        });
  connect_signal<void(GtkWidget*)>(dialog, "destroy",
                                   [reply, on_gone](GtkWidget*) { reply.resolve(on_gone); });
}

void add_filters(GtkFileChooser* chooser, const Json& filters) {
  // A missing or non-array `filters` adds nothing, and entries that are not objects are skipped
  // one by one.
  if (!filters.is_array()) return;
  for (const Json& f : filters) {
    if (!f.is_object()) continue;
    GtkFileFilter* filter = gtk_file_filter_new();
    // A filter without a string "name" gets an empty name.
    gtk_file_filter_set_name(filter, text_or(f, "name", "").c_str());
    auto extensions = f.find("extensions");
    if (extensions != f.end() && extensions->is_array()) {
      for (const Json& ext : *extensions) {
        if (!ext.is_string()) continue;
        std::string e = ext.get<std::string>();
        // Each extension becomes a glob: "png" becomes "*.png", while "*" stays "*" to match every
        // file; non-string entries are skipped.
        gtk_file_filter_add_pattern(filter, e == "*" ? "*" : ("*." + e).c_str());
      }
    }
    // The chooser takes the floating reference.
    gtk_file_chooser_add_filter(chooser, filter);
  }
}

// A default path names a folder (existing, or ending in "/") or a file in a folder.
void apply_default_path(GtkFileChooser* chooser, const std::string& text) {
  if (text.empty()) return;
  std::filesystem::path path(text);
  std::error_code ec;
  // "/home/u/docs/" or an existing folder sets only the folder; the error code keeps a failed
  // check from throwing, and the failure counts as "not a folder".
  if (text.back() == '/' || std::filesystem::is_directory(path, ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.c_str());
    return;
  }
  // For "/tmp/report.txt" the folder is /tmp and the proposed name report.txt; a bare "report.txt"
  // has no parent, and a parent that is not an existing folder is skipped, so only the name is
  // set.
  if (path.has_parent_path() && std::filesystem::is_directory(path.parent_path(), ec)) {
    gtk_file_chooser_set_current_folder(chooser, path.parent_path().c_str());
  }
  gtk_file_chooser_set_current_name(chooser, path.filename().c_str());
}

void show_save_dialog(CommandRequest request) {
  auto options = command_arg(request, "save", "options", false);
  // An "options" value that is present but not an object is treated like no options, so every
  // default applies.
  if (!options) return reply_result(request.reply, make_error(options.error()));
  const Json opts = options->is_object() ? *options : Json::object();

  std::string title = text_or(opts, "title", "Save File");
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      title.c_str(), parent_of(request), GTK_FILE_CHOOSER_ACTION_SAVE, "_Cancel",
      GTK_RESPONSE_CANCEL, "_Save", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_destroy_with_parent(GTK_WINDOW(dialog), TRUE);
  // GTK asks before replacing an existing file, so an accepted response names a path the user
  // agreed to overwrite.
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_file_chooser_set_create_folders(chooser, TRUE);
  add_filters(chooser, opts.value("filters", Json::array()));
  apply_default_path(chooser, text_or(opts, "defaultPath", ""));

  settle_on_response(
      dialog, request.reply,
      [chooser](int response) {
        // Cancel, Escape and closing the window all answer null; only Save yields a path.
        if (response != GTK_RESPONSE_ACCEPT) return Json(nullptr);
        // GCharPtr owns the string GTK returns; a null file name also answers null.
        GCharPtr path(gtk_file_chooser_get_filename(chooser));
        return path ? Json(std::string(path.get())) : Json(nullptr);
      },
      Json(nullptr));
  // Shown without a nested loop: this function returns at once and the reply waits on the signals.
  gtk_widget_show(dialog);
}

void show_message_dialog(App& app, CommandRequest request) {
  auto message = command_text_arg(request, "message", "message");
  if (!message) return reply_result(request.reply, make_error(message.error()));
  // Title, kind and buttons are optional: absent keys read as null and pick the defaults below.
  auto title = command_arg(request, "message", "title", false);
  auto kind = command_arg(request, "message", "kind", false);
  auto buttons = command_arg(request, "message", "buttons", false);
  if (!title || !kind || !buttons) {
    return reply_result(request.reply, make_error("invalid args for command `message`"));
  }

  // Only the kind "error" gives the error style; any other value, or none, gives an info dialog.
  GtkMessageType type = kind->is_string() && kind->get<std::string>() == "error" ? GTK_MESSAGE_ERROR
                                                                                 : GTK_MESSAGE_INFO;
  std::string choice = buttons->is_string() ? buttons->get<std::string>() : "Ok";
  // "OkCancel" and "YesNo" pick those button pairs; any other text, or a non-string, gives a
  // single OK button.
  GtkButtonsType shown = choice == "OkCancel" ? GTK_BUTTONS_OK_CANCEL
                         : choice == "YesNo"  ? GTK_BUTTONS_YES_NO
                                              : GTK_BUTTONS_OK;
  GtkWidget* dialog = gtk_message_dialog_new(
      parent_of(request), GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), type,
      shown, "%s", message->c_str());
  std::string window_title =
      title->is_string() ? title->get<std::string>() : app.context().config.product_name;
  gtk_window_set_title(GTK_WINDOW(dialog), window_title.c_str());

  settle_on_response(
      dialog, request.reply,
      [](int response) {
        // True only for OK or Yes; Cancel, No and closing the dialog answer false.
        return Json(response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES);
      },
      Json(false));
  gtk_widget_show(dialog);
}

}  // namespace

Plugin dialog_plugin() {
  Plugin plugin;
  plugin.name = "dialog";
  plugin.commands["save"] = [](App&, CommandRequest request) {
    on_main([request = std::move(request)]() mutable { show_save_dialog(std::move(request)); });
  };
  plugin.commands["message"] = [](App& app, CommandRequest request) {
    // The App is carried by pointer into the queued work, so it must outlive that call.
    App* a = &app;
    on_main([a, request = std::move(request)]() mutable {
      show_message_dialog(*a, std::move(request));
    });
  };
  return plugin;
}

}  // namespace shell
