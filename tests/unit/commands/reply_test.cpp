// Every request is answered exactly once: by its handler, or, when the last
// copy of its reply goes unanswered, with a rejection of its own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "reply_recorder.h"
#include "shell/command.h"
#include "shell/main_loop.h"

namespace {

using test_support::make_request;
using test_support::RecordedRequest;
using test_support::wait_answer;

// A command handler as the shell calls one: it takes the request by value.
using Handler = std::function<void(shell::CommandRequest)>;

// Runs the handler the way a caller that cannot answer for it does: whatever
// it throws is swallowed, and the caller keeps no copy of the request.
void run_handler(RecordedRequest& r, const Handler& handler) {
  try {
    handler(std::move(r.request));
  } catch (...) {
  }
}

TEST(Reply, EveryRequestIsAnsweredExactlyOnce) {
  const std::string unanswered = "command read_file_base64 ended without an answer";
  struct Case {
    const char* name;
    Handler handler;
    bool ok;
    shell::Json value;
  } cases[] = {
      {"handler throws after taking the request",
       [](shell::CommandRequest) { throw std::bad_alloc(); }, false, unanswered},
      {"handler throws something that is not an exception", [](shell::CommandRequest) { throw 42; },
       false, unanswered},
      {"handler lets the request go unanswered", [](shell::CommandRequest) {}, false, unanswered},
      {"handler keeps the request on another thread and drops it there",
       [](shell::CommandRequest request) {
         std::thread([request = std::move(request)]() mutable {
           shell::CommandRequest dropped = std::move(request);
         }).join();
       },
       false, unanswered},
      {"handler answers, then throws",
       [](shell::CommandRequest request) {
         request.reply.resolve("done");
         throw std::runtime_error("after the answer");
       },
       true, "done"},
      {"handler answers twice: the first answer stands",
       [](shell::CommandRequest request) {
         request.reply.reject("first");
         request.reply.resolve("second");
         request.reply.reject("third");
       },
       false, "first"},
      {"a copy answers on another thread after the handler has returned",
       [](shell::CommandRequest request) {
         shell::Reply reply = request.reply;
         std::thread([reply] { reply.resolve(7); }).detach();
       },
       true, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = make_request("read_file_base64", {{"path", "pic.png"}});
    run_handler(r, c.handler);
    ASSERT_TRUE(wait_answer(r)) << "no answer";
    // Time for a second answer, had one been sent.
    test_support::run_main_until([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(*r.answers, 1);
    EXPECT_EQ((*r.answer)->ok, c.ok);
    EXPECT_EQ((*r.answer)->value, c.value);
  }
}

TEST(Reply, AnUnansweredRequestIsNotRejectedWhileACopyLives) {
  auto r = make_request("export_pdf", {{"path", "a.pdf"}});
  shell::Reply kept = r.request.reply;
  run_handler(r, [](shell::CommandRequest) {});
  test_support::run_main_until([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_FALSE(r.answer->has_value()) << "rejected while the task still held the request";
  kept = shell::Reply();
  auto answer = wait_answer(r);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->value, "command export_pdf ended without an answer");
  EXPECT_EQ(*r.answers, 1);
}

// At shutdown the main loop has ended before the last tasks let their
// requests go: the rejection is dropped where the request goes, without a
// crash and without calling into a page that is gone. Runs in a child process,
// since the loop cannot be started again.
TEST(Reply, ARequestDroppedAfterTheMainLoopEndedIsLetGo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto r = make_request("export_pdf", {{"path", "a.pdf"}});
        shell::mark_main_loop_ended();
        std::thread([request = std::move(r.request)]() mutable {
          shell::CommandRequest dropped = std::move(request);
        }).join();
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::exit(*r.answers == 0 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
