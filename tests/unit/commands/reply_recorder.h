// A request whose reply is recorded, and a wait that runs the main loop
// (replies are delivered through it) until the answer is there.
#pragma once

#include <glib.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "shell/command.h"
#include "shell/json.h"

namespace test_support {

struct Answer {
  bool ok = false;
  shell::Json value;
};

struct RecordedRequest {
  shell::CommandRequest request;
  std::shared_ptr<std::optional<Answer>> answer = std::make_shared<std::optional<Answer>>();
  std::shared_ptr<int> answers = std::make_shared<int>(0);
};

inline RecordedRequest make_request(std::string name, shell::Json args = shell::Json::object()) {
  RecordedRequest r;
  r.request.name = std::move(name);
  r.request.body = std::move(args);
  r.request.url = "app://localhost/index.html";
  auto answer = r.answer;
  auto answers = r.answers;
  r.request.reply = shell::Reply(
      [answer, answers](bool ok, shell::Json value) {
        ++*answers;
        answer->emplace(Answer{ok, std::move(value)});
      },
      r.request.name);
  return r;
}

// Runs the default main context until `done` holds or the time is up.
template <class Pred>
bool run_main_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(500);
  }
  return true;
}

// The answer once it has arrived (none on time-out); the loop is then drained
// so that a second answer would have shown up too.
inline std::optional<Answer> wait_answer(const RecordedRequest& r) {
  if (!run_main_until([&] { return r.answer->has_value(); })) return std::nullopt;
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  return *r.answer;
}

inline shell::Json rejected(const std::string& text) { return shell::Json(text); }

}  // namespace test_support
