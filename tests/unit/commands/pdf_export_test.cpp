/*
 * Tests the PDF export: the result channel, the completion handler that turns a print status into
 * a result or failure text, and export_pdf_task run against a fake web view. The channel lets
 * cloned senders feed one receiver and closes when the last sender is dropped. The task is spawned
 * on an AsyncRuntime. FakeTarget posts the view work to the main loop, where FakeView answers each
 * web view call from a FakeConfig and later invokes the completion handler from the loop. What the
 * fake saw is gathered in a shared FakeLog and checked once wait_answer has the reply.
 */
#include "pdf_export.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "reply_recorder.h"
#include "shell/main_loop.h"

namespace {

using namespace std::chrono_literals;
using brivane_host::PdfResult;
using brivane_host::PdfResultChannel;
using test_support::make_request;
using test_support::wait_answer;

// ---- channel -------------------------------------------------------------

TEST(PdfResultChannel, ValueSentBeforeTheLastSenderWentIsDelivered) {
  // send_pdf_result returns empty when it queues the value. A value queued before the only sender
  // was dropped is still received, and the next receive finds the channel closed.
  auto [sender, receiver] = PdfResultChannel::open();
  EXPECT_FALSE(brivane_host::send_pdf_result(sender, shell::make_error("first")));
  brivane_host::drop_pdf_result_sender(std::move(sender));
  auto value = brivane_host::recv_pdf_result(receiver);
  ASSERT_TRUE(value);
  EXPECT_EQ(value->error(), "first");
  EXPECT_FALSE(brivane_host::recv_pdf_result(receiver));
}

TEST(PdfResultChannel, ClosesOnlyWhenEverySenderIsGone) {
  auto [sender, receiver] = PdfResultChannel::open();
  // A clone is a sender of its own, so dropping the original leaves the channel open.
  auto second = sender.clone();
  brivane_host::drop_pdf_result_sender(std::move(sender));
  // The clone moves into the thread's lambda and is released with it after the send, which closes
  // the channel.
  std::thread late([s = std::move(second)]() mutable {
    std::this_thread::sleep_for(30ms);
    (void)brivane_host::send_pdf_result(s, PdfResult());
  });
  auto value = brivane_host::recv_pdf_result(receiver);  // blocks until the clone sends
  late.join();
  ASSERT_TRUE(value);
  EXPECT_TRUE(value->ok());
  // With the clone gone after its single send, the next receive returns empty instead of waiting.
  EXPECT_FALSE(brivane_host::recv_pdf_result(receiver));
}

// A receive that is already waiting returns empty once the last sender is dropped without sending.
TEST(PdfResultChannel, ReceiveEndsWhenTheLastSenderGoesEmpty) {
  auto [sender, receiver] = PdfResultChannel::open();
  std::thread dropper([s = std::move(sender)]() mutable {
    std::this_thread::sleep_for(30ms);
    brivane_host::drop_pdf_result_sender(std::move(s));
  });
  EXPECT_FALSE(brivane_host::recv_pdf_result(receiver));
  dropper.join();
}

// Values come out in the order they were sent.
TEST(PdfResultChannel, FirstInFirstOut) {
  auto [sender, receiver] = PdfResultChannel::open();
  (void)brivane_host::send_pdf_result(sender, shell::make_error("a"));
  (void)brivane_host::send_pdf_result(sender, shell::make_error("b"));
  EXPECT_EQ(brivane_host::recv_pdf_result(receiver)->error(), "a");
  EXPECT_EQ(brivane_host::recv_pdf_result(receiver)->error(), "b");
}

// With the receiver dropped, send hands the value back instead of discarding it, so the caller
// learns that nobody will read it.
TEST(PdfResultChannel, SendAfterTheReceiverIsGoneGivesTheValueBack) {
  auto [sender, receiver] = PdfResultChannel::open();
  brivane_host::drop_pdf_result_receiver(std::move(receiver));
  auto back = brivane_host::send_pdf_result(sender, shell::make_error("kept"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->error(), "kept");
}

// ---- status texts --------------------------------------------------------

struct StatusCase {
  // A completion status and success flag, with the expected failure text, or none when success
  // must be sent.
  const char* name;
  shell::ComStatus status;
  bool successful;
  std::optional<std::string> failure;  // none: success is sent
};

// A status code that is not a failure, whether zero or positive, together with success true gives
// success. A failure code, or success false, gives the PrintToPdf failure text with the code in
// upper-case hex. The description loses its trailing whitespace and has its quotes, tabs and
// backslashes escaped. Without a description, the system text for the code is used, or an empty
// message when the code is unknown.
TEST(PdfCompletion, StatusTexts) {
  const StatusCase cases[] = {
      {"good status, successful", {0, std::nullopt}, true, std::nullopt},
      {"positive success code counts as good", {1, std::nullopt}, true, std::nullopt},
      {"good status, successful false",
       {0, std::nullopt},
       false,
       "PrintToPdf selhal (hr=Ok(()), success=false)"},
      {"failure status with a description, trailing space removed",
       {static_cast<shell::HResult>(0x80070005), "Přístup odepřen.\r\n \t"},
       false,
       "PrintToPdf selhal (hr=Err(Error { code: HRESULT(0x80070005), message: \"Přístup "
       "odepřen.\" }), success=false)"},
      {"failure status even when flagged successful",
       {static_cast<shell::HResult>(0x80004005), "tiskárna \"PDF\"\tC:\\out"},
       true,
       "PrintToPdf selhal (hr=Err(Error { code: HRESULT(0x80004005), message: \"tiskárna "
       "\\\"PDF\\\"\\tC:\\\\out\" }), success=true)"},
      {"failure status without description takes the system text",
       {static_cast<shell::HResult>(0x80070005), std::nullopt},
       false,
       "PrintToPdf selhal (hr=Err(Error { code: HRESULT(0x80070005), message: \"Access is "
       "denied.\" }), success=false)"},
      {"unknown code, no text: lower-case hex written upper-case",
       {static_cast<shell::HResult>(0x8000abcd), std::nullopt},
       false,
       "PrintToPdf selhal (hr=Err(Error { code: HRESULT(0x8000ABCD), message: \"\" }), "
       "success=false)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [sender, receiver] = PdfResultChannel::open();
    // The handler gets a clone, and the original is dropped, so the handler's clone is the only
    // sender left.
    auto handler = brivane_host::make_pdf_completed_handler(
        brivane_host::PrintToPdfCompletion{sender.clone()});
    brivane_host::drop_pdf_result_sender(std::move(sender));
    handler->invoke(c.status, c.successful);
    auto value = brivane_host::recv_pdf_result(receiver);
    ASSERT_TRUE(value);
    if (c.failure) {
      ASSERT_FALSE(value->ok());
      EXPECT_EQ(value->error(), *c.failure);
    } else {
      EXPECT_TRUE(value->ok());
    }
  }
}

// com_error_text puts the message before the code in parentheses and gives only the code when the
// message is empty; com_error_from turns a zero status with no text into the system's success
// message.
TEST(PdfCompletion, ComErrorText) {
  using brivane_host::com_error_text;
  using brivane_host::ComError;
  EXPECT_EQ(
      com_error_text({static_cast<shell::HResult>(0x80004002), "No such interface supported"}),
      "No such interface supported (0x80004002)");
  EXPECT_EQ(com_error_text({static_cast<shell::HResult>(0x80001234), ""}), "0x80001234");
  EXPECT_EQ(com_error_text(brivane_host::com_error_from({0, std::nullopt})),
            "The operation completed successfully. (0x00000000)");
}

// After the first invoke, later invokes are ignored. Resetting the handler releases its sender
// clone and closes the channel, so the second receive returns empty rather than blocking.
TEST(PdfCompletion, HandlerReportsOnceAndReleasesItsSenderWhenDropped) {
  auto [sender, receiver] = PdfResultChannel::open();
  auto handler =
      brivane_host::make_pdf_completed_handler(brivane_host::PrintToPdfCompletion{sender.clone()});
  brivane_host::drop_pdf_result_sender(std::move(sender));
  handler->invoke({0, std::nullopt}, true);
  handler->invoke({static_cast<shell::HResult>(0x80004005), "late"}, false);
  handler.reset();
  auto first = brivane_host::recv_pdf_result(receiver);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->ok());
  EXPECT_FALSE(brivane_host::recv_pdf_result(receiver));
}

// ---- the export task against a fake web view ------------------------------

enum class Post { Run, DropUnrun, Fail };
// How the fake finishes print_to_pdf: it invokes the handler with success, with a failure status
// or with success false; it invokes it twice; it releases it unused; or it keeps it in
// FakeLog::held for the test to invoke later.
enum class Completion { Success, FailureStatus, SuccessFalse, Twice, DropHandler, Hold };

// post picks what FakeTarget does with the work: run it, drop it unrun, or fail to post it; the
// statuses and null flags steer each FakeView call.
struct FakeConfig {
  Post post = Post::Run;
  shell::ComStatus core_status{};
  // A null flag makes the matching getter hand out no object while still returning its non-failure
  // status.
  bool core_null = false;
  shell::ComStatus query_status{};
  bool query_null = false;
  shell::ComStatus print_status{};
  Completion completion = Completion::Success;
};

// What the fake saw, read on the main thread after the answer.
struct FakeLog {
  // Every path passed to print_to_pdf, in call order, including calls whose status then fails.
  std::vector<std::string> paths;
  bool settings_given = false;
  bool off_main_thread = false;
  // Handlers kept by Completion::Hold; while kept, each export stays unanswered until the test
  // invokes its handler.
  std::vector<std::shared_ptr<shell::PrintToPdfCompletedHandler>> held;
};

// Plays the controller, the core web view and its print-to-PDF interface at once, handing itself
// out through shared_from_this, so it must be owned by a shared_ptr, as FakeTarget creates it.
class FakeView final : public shell::WebViewController,
                       public shell::CoreWebView,
                       public shell::PrintToPdfWebView,
                       public std::enable_shared_from_this<FakeView> {
 public:
  FakeView(FakeConfig config, std::shared_ptr<FakeLog> log)
      : config_(std::move(config)), log_(std::move(log)) {}

  // Flags any call made off the main thread. The view is handed out only when the status is not a
  // failure and core_null is unset, but the status is returned either way, so core_null yields a
  // success status with no object.
  shell::ComStatus get_core_webview(std::shared_ptr<shell::CoreWebView>& out) override {
    if (!shell::on_main_thread()) log_->off_main_thread = true;
    if (!shell::hr_failed(config_.core_status.code) && !config_.core_null) out = shared_from_this();
    return config_.core_status;
  }
  // query_null likewise returns a success status with no capability object.
  shell::ComStatus query_print_to_pdf(std::shared_ptr<shell::PrintToPdfWebView>& out) override {
    if (!shell::hr_failed(config_.query_status.code) && !config_.query_null)
      out = shared_from_this();
    return config_.query_status;
  }
  shell::ComStatus print_to_pdf(
      const std::string& path, const shell::PrintToPdfSettings* settings,
      std::shared_ptr<shell::PrintToPdfCompletedHandler> handler) override {
    // The path is logged before the status check, so a failing call still records the path it
    // received.
    log_->paths.push_back(path);
    if (settings) log_->settings_given = true;
    if (shell::hr_failed(config_.print_status.code)) return config_.print_status;
    // The outcome comes later, from the loop, as WebKit's signals would.
    auto completion = config_.completion;
    // The completion kind and a log pointer are copied into the posted closure, so the closure
    // does not reach back into the view.
    auto log = log_;
    shell::post_to_main([handler, completion, log]() mutable {
      switch (completion) {
        case Completion::Success:
          handler->invoke({0, std::nullopt}, true);
          break;
        case Completion::FailureStatus:
          handler->invoke({static_cast<shell::HResult>(0x80070005), "Přístup odepřen.\n"}, false);
          break;
        case Completion::SuccessFalse:
          handler->invoke({0, std::nullopt}, false);
          break;
        case Completion::Twice:
          handler->invoke({0, std::nullopt}, true);
          handler->invoke({static_cast<shell::HResult>(0x80004005), "again"}, false);
          break;
        // The closure is released with its handler copy unused, so the task never gets a result
        // from it.
        case Completion::DropHandler:
          break;
        case Completion::Hold:
          // The shared handler stays alive in the log until the test invokes it or clears the
          // list.
          log->held.push_back(handler);
          break;
      }
    });
    // An empty status is not a failure: the call was accepted, and the outcome follows from the
    // loop.
    return {};
  }

 private:
  FakeConfig config_;
  std::shared_ptr<FakeLog> log_;
};

// Stands in for the window being exported: run_on_webview fails, posts the work but drops it
// unrun, or posts it to the main loop together with a fresh FakeView.
class FakeTarget final : public brivane_host::PdfExportTarget {
 public:
  FakeTarget(FakeConfig config, std::shared_ptr<FakeLog> log)
      : config_(std::move(config)), log_(std::move(log)) {}

  shell::Result<void> run_on_webview(
      std::function<void(std::shared_ptr<shell::WebViewController>)> work) override {
    switch (config_.post) {
      case Post::Fail:
        return shell::make_error("failed to send message to the webview");
      case Post::DropUnrun:
        // The view is gone before the work runs: it is released on the loop, unrun.
        shell::post_to_main([work = std::move(work)] {});
        return {};
      case Post::Run:
        break;
    }
    // A new view for each request, sharing the test's config and log.
    auto view = std::make_shared<FakeView>(config_, log_);
    shell::post_to_main([work = std::move(work), view] { work(view); });
    return {};
  }

 private:
  FakeConfig config_;
  std::shared_ptr<FakeLog> log_;
};

// Builds a PdfExportTargetOf that ignores the request and gives each call a fresh FakeTarget
// holding a copy of config and the shared log.
brivane_host::PdfExportTargetOf fake_target(FakeConfig config, std::shared_ptr<FakeLog> log) {
  return [config, log](const shell::CommandRequest&)
             -> shell::Result<std::unique_ptr<brivane_host::PdfExportTarget>> {
    return std::unique_ptr<brivane_host::PdfExportTarget>(
        std::make_unique<FakeTarget>(config, log));
  };
}

// The expected answer when the task ends without any result from the handler.
constexpr auto kNoResult = "Export do PDF nevrátil výsledek";

struct ExportCase {
  const char* name;
  FakeConfig config;
  bool ok;
  shell::Json answer;
};

// Builds a ComStatus from a 32-bit code, cast to HResult, with an optional description.
shell::ComStatus hr(std::uint32_t code, std::optional<std::string> description = std::nullopt) {
  return {static_cast<shell::HResult>(code), std::move(description)};
}

// Holds the runtime the export tasks are spawned on; each test gets a fresh one.
class ExportPdfTask : public ::testing::Test {
 protected:
  shell::AsyncRuntime runtime_;
};

// Each row sets one point of failure in the fake and checks the single reply. COM errors become
// their message with the code, or the code alone when no text is known. A null core view reports
// its success status, and a null capability an invalid-pointer error. A handler that never
// reports, or a request dropped unrun, answers kNoResult, and a post failure gets the runtime
// error prefix.
TEST_F(ExportPdfTask, EveryFailureHandlingRow) {
  const ExportCase cases[] = {
      {"PDF written", {}, true, nullptr},
      {"core web view fails",
       {.core_status = hr(0x80004005, "Jádro chybí\r\n")},
       false,
       "Jádro chybí (0x80004005)"},
      {"core web view missing",
       {.core_null = true},
       false,
       "The operation completed successfully. (0x00000000)"},
      {"print-to-PDF capability missing",
       {.query_status = hr(0x80004002)},
       false,
       "No such interface supported (0x80004002)"},
      {"capability query gives nothing",
       {.query_null = true},
       false,
       "Invalid pointer (0x80004003)"},
      {"PrintToPdf call fails",
       {.print_status = hr(0x80070005)},
       false,
       "Access is denied. (0x80070005)"},
      {"PrintToPdf call fails with an unknown code",
       {.print_status = hr(0x80041234)},
       false,
       "0x80041234"},
      {"completion with a failure status",
       {.completion = Completion::FailureStatus},
       false,
       "PrintToPdf selhal (hr=Err(Error { code: HRESULT(0x80070005), message: \"Přístup "
       "odepřen.\" }), success=false)"},
      {"completion with successful false",
       {.completion = Completion::SuccessFalse},
       false,
       "PrintToPdf selhal (hr=Ok(()), success=false)"},
      {"handler invoked twice reports once", {.completion = Completion::Twice}, true, nullptr},
      {"handler released without a call",
       {.completion = Completion::DropHandler},
       false,
       kNoResult},
      {"request released unrun", {.post = Post::DropUnrun}, false, kNoResult},
      {"request cannot be posted",
       {.post = Post::Fail},
       false,
       "runtime error: failed to send message to the webview"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = std::make_shared<FakeLog>();
    // The path holds a space and non-ASCII letters, and an extra key x rides along; the successful
    // row shows the unknown key is ignored, and the loop below shows the path reaches print_to_pdf
    // unchanged.
    auto r = make_request("export_pdf", {{"path", "/tmp/out dir/Dokument č.1.pdf"}, {"x", 1}});
    runtime_.spawn_async(
        brivane_host::export_pdf_task(runtime_, r.request, fake_target(c.config, log)));
    auto answer = wait_answer(r);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ok, c.ok);
    EXPECT_EQ(answer->value, c.answer);
    EXPECT_EQ(*r.answers, 1);
    // Every web view call must have run on the main thread, and no print settings object may be
    // passed.
    EXPECT_FALSE(log->off_main_thread);
    EXPECT_FALSE(log->settings_given);
    // Rows that fail before print_to_pdf log no paths, so this loop checks nothing for them.
    for (const auto& path : log->paths) EXPECT_EQ(path, "/tmp/out dir/Dokument č.1.pdf");
  }
}

// Argument errors are answered before any web view work: calling_window_target rejects a request
// that did not come from a window's page, and a missing or non-string path gets the usual invalid
// args text.
TEST_F(ExportPdfTask, ArgumentRows) {
  struct Case {
    const char* name;
    brivane_host::PdfExportTargetOf target_of;
    shell::Json args;
    std::string answer;
  } cases[] = {
      {"calling page is not a window's page",
       brivane_host::calling_window_target,
       {{"path", "a.pdf"}},
       "invalid args `webviewWindow` for command `export_pdf`: the calling page is not the page "
       "of a window"},
      {"path missing", fake_target({}, std::make_shared<FakeLog>()), shell::Json::object(),
       "invalid args `path` for command `export_pdf`: command export_pdf missing required key "
       "path"},
      {"path not a text",
       fake_target({}, std::make_shared<FakeLog>()),
       {{"path", 7}},
       "invalid args `path` for command `export_pdf`: invalid type: integer `7`, expected a "
       "string"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = make_request("export_pdf", c.args);
    runtime_.spawn_async(brivane_host::export_pdf_task(runtime_, r.request, c.target_of));
    auto answer = wait_answer(r);
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->ok);
    EXPECT_EQ(answer->value, shell::Json(c.answer));
  }
}

// The task does not reject an empty path; it reaches print_to_pdf unchanged.
TEST_F(ExportPdfTask, EmptyPathIsPassedOnAsIs) {
  auto log = std::make_shared<FakeLog>();
  auto r = make_request("export_pdf", {{"path", ""}});
  runtime_.spawn_async(brivane_host::export_pdf_task(runtime_, r.request, fake_target({}, log)));
  ASSERT_TRUE(wait_answer(r));
  ASSERT_EQ(log->paths.size(), 1u);
  EXPECT_EQ(log->paths[0], "");
}

// Two held exports must stay unanswered until their own handler is invoked, and each reply must
// reach its own request whichever finishes first.
TEST_F(ExportPdfTask, TwoExportsAtOnceEachAnswerTheirOwnCall) {
  auto log = std::make_shared<FakeLog>();
  auto first = make_request("export_pdf", {{"path", "first.pdf"}});
  auto second = make_request("export_pdf", {{"path", "second.pdf"}});
  FakeConfig hold{.completion = Completion::Hold};
  runtime_.spawn_async(
      brivane_host::export_pdf_task(runtime_, first.request, fake_target(hold, log)));
  runtime_.spawn_async(
      brivane_host::export_pdf_task(runtime_, second.request, fake_target(hold, log)));
  // Spins the main loop until both print_to_pdf calls have handed over their handlers.
  ASSERT_TRUE(test_support::run_main_until([&] { return log->held.size() == 2; }));
  EXPECT_FALSE(first.answer->has_value());
  EXPECT_FALSE(second.answer->has_value());

  // Finish them in the other order, the later-started one first.
  std::size_t second_index = log->paths[0] == "second.pdf" ? 0 : 1;
  log->held[second_index]->invoke({0, std::nullopt}, true);
  auto second_answer = wait_answer(second);
  ASSERT_TRUE(second_answer);
  EXPECT_TRUE(second_answer->ok);
  EXPECT_FALSE(first.answer->has_value());

  // Success false on the first export completes it with the failure text.
  log->held[1 - second_index]->invoke({0, std::nullopt}, false);
  auto first_answer = wait_answer(first);
  ASSERT_TRUE(first_answer);
  EXPECT_FALSE(first_answer->ok);
  EXPECT_EQ(first_answer->value, "PrintToPdf selhal (hr=Ok(()), success=false)");
  // Clearing the held handlers releases their sender clones before the test ends.
  log->held.clear();
}

}  // namespace
