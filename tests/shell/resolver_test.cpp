// A page call is answered exactly once, on the main thread, whoever answers it and from where.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "shell/runtime.hpp"
#include "shell/shell.hpp"

namespace nuvo::shell {
namespace {

using namespace std::chrono_literals;

// Four worker threads and the main thread all answer one call. Exactly one answer is delivered, it
// is a worker's value rather than the late error, and it runs on the main thread.
TEST(Resolver, OnlyTheFirstAnswerCountsAndArrivesOnTheMainThread) {
  std::vector<CommandResult> answers;
  Resolver resolver([&](const CommandResult& r) {
    EXPECT_TRUE(on_main_thread());
    answers.push_back(r);
  });
  std::vector<std::jthread> workers;
  for (int i = 0; i < 4; ++i)
    workers.emplace_back([resolver, i] { resolver.resolve(nlohmann::ordered_json(i)); });
  // Clearing the vector joins the jthreads, so all four resolves happen before the late error.
  workers.clear();
  resolver.resolve(std::unexpected(std::string("too late")));
  ASSERT_TRUE(run_main_until([&] { return !answers.empty(); }, 5s));
  // The main loop keeps running for 50 ms so that a second delivery, if any came, would be seen.
  run_main_until([] { return false; }, 50ms);  // nothing else may follow
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].has_value());
}

TEST(Resolver, ACallDroppedWithoutAnAnswerIsStillAnswered) {
  std::optional<CommandResult> answer;
  {
    Resolver resolver([&](const CommandResult& r) { answer = r; });
    // The copy ends with its thread and the original ends at the brace, and neither has resolved.
    // The callback still receives an error answer.
    std::jthread([copy = resolver] {}).join();
  }
  ASSERT_TRUE(run_main_until([&] { return answer.has_value(); }, 5s));
  ASSERT_FALSE(*answer);
  EXPECT_EQ(answer->error(), "the call ended without an answer");
}

}  // namespace
}  // namespace nuvo::shell
