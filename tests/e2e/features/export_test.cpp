// PDF export as a user does it: Ctrl+E, a name typed into the native save
// dialog, the result box, and the PDF on disk.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "features_util.h"
#include "harness.h"

namespace {

using namespace features;

// Only the direct entries of `dir` are listed, and they are sorted so the result can be compared
// with a fixed expected list whatever order the directory iterator yields.
std::vector<std::string> folder_listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string chooser_name(GtkWidget* dialog) {
  // The chooser hands back a newly allocated string, or null when there is no name; it is copied
  // and then released with g_free, and null becomes an empty string.
  gchar* raw = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
  std::string text = raw ? raw : "";
  g_free(raw);
  return text;
}

fs::path chooser_folder(GtkWidget* dialog) {
  gchar* raw = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
  fs::path folder = raw ? raw : "";
  g_free(raw);
  return folder;
}

Json screen(Harness& h) {
  // One script gathers the whole visible state into a single object, so a test can compare a
  // complete state with `==` instead of checking each field on its own.
  return h.eval(
      "const shown = id => getComputedStyle(document.getElementById(id)).display !== 'none';"
      "return {exporting: document.body.classList.contains('exporting-pdf'),"
      " toolbar: shown('toolbar'), toc: shown('toc-panel'), search: shown('search-bar'),"
      " padding: document.body.style.paddingLeft,"
      " zoom: document.getElementById('content').style.zoom,"
      " marks: document.querySelectorAll('#content mark.search-highlight').length};");
}

// Builds a state where the TOC panel, the zoom and the search bar all differ from their defaults,
// so the test can show that export hides them in the PDF and then restores each one.
TEST(Export, ThroughTheSaveDialogAndTheMessageBox) {
  fs::path doc = write_document(
      "# Výroční zpráva\n\nJedinečný text Hroznýš42 v dokumentu.\n\n"
      "Další odstavec se slovem kočka.\n",
      "zprava.v2.md");
  // The document sits alone in a fresh folder, so the chooser is expected to open here and the
  // final listing must hold only two files.
  fs::path dir = doc.parent_path();
  Harness h({doc.string()});
  wait_shown(h, "Hroznýš42");
  // The screen shows the panel, a zoom and an open search with a mark.
  press(h, GDK_KEY_t, GDK_CONTROL_MASK);
  // Each step adds 0.1 to a zoom that starts at 1, so five presses give the 1.5 expected below.
  for (int i = 0; i < 5; ++i) press(h, GDK_KEY_equal, GDK_CONTROL_MASK);
  press(h, GDK_KEY_f, GDK_CONTROL_MASK);
  type(h, "kočka");
  // This is the state the page must return to once the export has finished.
  const Json before = {{"exporting", false}, {"toolbar", true}, {"toc", true}, {"search", true},
                       {"padding", "200px"}, {"zoom", "1.5"},   {"marks", 1}};
  ASSERT_EQ(screen(h), before);

  press(h, GDK_KEY_e, GDK_CONTROL_MASK);
  GtkWidget* dialog = wait_file_chooser(h);
  ASSERT_NE(dialog, nullptr) << "no save dialog";
  EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(dialog))), "Export do PDF");
  EXPECT_EQ(gtk_file_chooser_get_action(GTK_FILE_CHOOSER(dialog)), GTK_FILE_CHOOSER_ACTION_SAVE);
  // Only the last extension is replaced: "zprava.v2.md" becomes "zprava.v2.pdf", and the ".v2" is
  // kept.
  EXPECT_EQ(chooser_name(dialog), "zprava.v2.pdf");
  // fs::equivalent compares the files the paths resolve to, so another spelling of the same temp
  // folder still passes; it throws if either path does not exist.
  EXPECT_TRUE(fs::equivalent(chooser_folder(dialog), dir)) << chooser_folder(dialog);
  GtkFileFilter* filter = gtk_file_chooser_get_filter(GTK_FILE_CHOOSER(dialog));
  ASSERT_NE(filter, nullptr);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "PDF soubory");
  // The export class must not be applied while the dialog is still open; it goes on only after a
  // name is chosen.
  EXPECT_FALSE(screen(h)["exporting"]) << "the class was set before a name was chosen";

  // The name field has the focus: select its text, type over it, press Enter.
  key_to(h, dialog, GDK_KEY_a, GDK_CONTROL_MASK);
  type_to(h, dialog, "výstup.pdf");
  // Checking the name before pressing Enter separates a keyboard-delivery failure from an export
  // failure.
  ASSERT_EQ(chooser_name(dialog), "výstup.pdf") << "the keys did not reach the name field";
  key_to(h, dialog, GDK_KEY_Return);

  // The long timeout leaves room for rendering and writing the PDF.
  GtkWidget* box = wait_toplevel(h, GTK_TYPE_MESSAGE_DIALOG, 60);
  ASSERT_NE(box, nullptr) << "no message box after the export";
  const fs::path pdf = dir / "výstup.pdf";
  EXPECT_EQ(property_text(box, "text"), "PDF bylo úspěšně vyexportováno do:\n" + pdf.string());
  EXPECT_EQ(std::string(gtk_window_get_title(GTK_WINDOW(box))), "Export do PDF");
  GtkMessageType message_type;
  g_object_get(box, "message-type", &message_type, nullptr);
  EXPECT_EQ(message_type, GTK_MESSAGE_INFO);
  // By the time the result box appears, the save dialog must already be gone.
  EXPECT_TRUE(toplevels_of(GTK_TYPE_FILE_CHOOSER_DIALOG).empty());
  // While the box is open the screen shows the print layout.
  Json during = screen(h);
  EXPECT_EQ(during["exporting"], true);
  EXPECT_EQ(during["toolbar"], false);
  EXPECT_EQ(during["toc"], false);
  EXPECT_EQ(during["search"], false);

  ASSERT_TRUE(fs::exists(pdf));
  // With "-" as the output, pdftotext writes the text to stdout; quoted() protects the non-ASCII
  // file name.
  std::string text = run_tool("pdftotext -enc UTF-8 " + quoted(pdf) + " -");
  EXPECT_NE(text.find("Hroznýš42"), std::string::npos) << text;
  EXPECT_NE(text.find("Výroční zpráva"), std::string::npos) << text;
  // Each of these strings could come only from the hidden panel, the search counter or a menu
  // label, so finding one means that UI leaked into the PDF.
  EXPECT_EQ(text.find("Obsah"), std::string::npos) << "the panel is in the PDF:\n" << text;
  EXPECT_EQ(text.find("1/1"), std::string::npos) << "the search bar is in the PDF:\n" << text;
  EXPECT_EQ(text.find("Panel obsahu"), std::string::npos) << text;
  std::string info = run_tool("pdfinfo " + quoted(pdf));
  int pages = 0;
  auto at = info.find("Pages:");
  ASSERT_NE(at, std::string::npos) << info;
  // In a line like "Pages:   3", the text after the six characters of "Pages:" still starts with
  // spaces, which std::stoi skips.
  pages = std::stoi(info.substr(at + 6));
  EXPECT_GE(pages, 1);

  key_to(h, box, GDK_KEY_Return);
  EXPECT_TRUE(h.wait_until([] { return toplevels_of(GTK_TYPE_MESSAGE_DIALOG).empty(); }))
      << "the box did not close";
  // The class is removed only after the box closes; waiting for that keeps the next comparison
  // from racing it.
  EXPECT_TRUE(h.wait_js("!document.body.classList.contains('exporting-pdf')", 5));
  EXPECT_EQ(screen(h), before);
  // Shows that the export left no temporary files behind next to the PDF.
  EXPECT_EQ(folder_listing(dir), (std::vector<std::string>{"výstup.pdf", "zprava.v2.md"}));
}

TEST(Export, WithoutADocumentNothingHappens) {
  Harness h;
  ASSERT_TRUE(h.wait_js("document.querySelector('#content .viewer-message')"));
  press(h, GDK_KEY_e, GDK_CONTROL_MASK);
  // Nothing should appear, so there is nothing to wait for; a fixed second of event pumping gives
  // a wrongly opened dialog time to show up.
  h.pump(1.0);
  EXPECT_TRUE(toplevels_of(GTK_TYPE_FILE_CHOOSER_DIALOG).empty()) << "a save dialog opened";
  EXPECT_TRUE(toplevels_of(GTK_TYPE_MESSAGE_DIALOG).empty());
  EXPECT_EQ(h.eval("return document.body.classList.contains('exporting-pdf');"), false);
}

// `name` names the test case, `file` is the document's file name, and `proposed` is the name the
// chooser is expected to offer.
struct ProposedName {
  const char* name;
  const char* file;
  const char* proposed;
};

// gtest prints the parameter as its case name instead of dumping raw pointers.
void PrintTo(const ProposedName& c, std::ostream* os) { *os << c.name; }

class ExportCancel : public ::testing::TestWithParam<ProposedName> {};

TEST_P(ExportCancel, ProposesTheDocumentNameAndCancellingChangesNothing) {
  const ProposedName& c = GetParam();
  fs::path doc = write_document("# Poznámky\n\nText poznámek.\n", c.file);
  Harness h({doc.string()});
  wait_shown(h, "Text poznámek.");
  // A snapshot of the whole page, so any change that a cancel leaves behind shows up in the
  // comparison.
  const std::string page_before = h.eval("return document.documentElement.outerHTML;");

  // Opens the dialog from the toolbar button rather than with Ctrl+E, which covers a second way of
  // starting the export.
  click(h, "#toolbar button[data-action='exportPdf']");
  GtkWidget* dialog = wait_file_chooser(h);
  ASSERT_NE(dialog, nullptr) << "no save dialog";
  EXPECT_EQ(chooser_name(dialog), c.proposed);
  EXPECT_TRUE(fs::equivalent(chooser_folder(dialog), doc.parent_path()));

  key_to(h, dialog, GDK_KEY_Escape);
  EXPECT_TRUE(h.wait_until([] { return toplevels_of(GTK_TYPE_FILE_CHOOSER_DIALOG).empty(); }))
      << "Esc did not cancel the dialog";
  // Lets any late result box or page change appear before the checks run.
  h.pump(1.0);
  EXPECT_TRUE(toplevels_of(GTK_TYPE_MESSAGE_DIALOG).empty()) << "a box was shown";
  EXPECT_EQ(h.eval("return document.documentElement.outerHTML;"), page_before);
  EXPECT_EQ(folder_listing(doc.parent_path()), std::vector<std::string>{c.file});
}

// "guide.old.md" keeps everything before the last dot; "README" has no dot, so ".pdf" is appended;
// ".md" is treated as all extension and becomes ".pdf".
INSTANTIATE_TEST_SUITE_P(Features, ExportCancel,
                         ::testing::Values(ProposedName{"last_dot", "guide.old.md",
                                                        "guide.old.pdf"},
                                           ProposedName{"no_dot", "README", "README.pdf"},
                                           ProposedName{"only_dot", ".md", ".pdf"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
