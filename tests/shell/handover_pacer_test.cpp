// Events handed over to the pages while they flood in: every one, in order, in hand-overs at
// least an interval apart; a lone event after a quiet spell goes at once.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "shell/event_queue.hpp"
#include "shell/handover_pacer.hpp"
#include "shell/runtime.hpp"

namespace nuvo::shell {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kInterval = 16ms;

TEST(HandoverPacer, ALoneHandOverGoesAtOnceTheNextWaitsItsTurnAndAGonePacerLeavesNoTimer) {
  int handed = 0;
  std::vector<Clock::time_point> at;
  std::optional<HandoverPacer> pacer;
  pacer.emplace(kInterval, [&] {
    ++handed;
    at.push_back(Clock::now());
    pacer->handed_over();
  });

  pacer->arrange();
  EXPECT_EQ(handed, 1);  // at once, within the call
  pacer->arrange();
  pacer->arrange();  // rides on the one already waiting
  EXPECT_EQ(handed, 1);
  ASSERT_TRUE(run_main_until([&] { return handed == 2; }, 5s));
  EXPECT_GE(at[1] - at[0], kInterval);
  run_main_until([] { return false; }, 3 * kInterval);
  EXPECT_EQ(handed, 2);

  pacer->handed_over();  // as a hand-over before an answer does: the interval starts again
  pacer->arrange();      // so this one waits
  EXPECT_EQ(handed, 2);
  pacer.reset();  // and goes with its pacer
  run_main_until([] { return false; }, 3 * kInterval);
  EXPECT_EQ(handed, 2);
}

TEST(HandoverPacer, AFloodFromAnotherThreadArrivesWholeInOrderInHandOversAnIntervalApart) {
  EventQueue queue;
  queue.listen(1, "engine:progress", 7);
  std::vector<int> received;
  std::vector<Clock::time_point> at;
  HandoverPacer pacer(kInterval, [&] {
    at.push_back(Clock::now());
    auto batches = queue.take();
    if (!batches.empty()) pacer.handed_over();
    for (const auto& batch : batches)
      for (const auto& item : nlohmann::json::parse(batch.items))
        received.push_back(item[2].get<int>());
  });

  constexpr int kEvents = 3000;
  const auto start = Clock::now();
  std::jthread emitter([&] {
    for (int i = 0; i < kEvents; ++i) {
      if (queue.push("engine:progress", i)) post_to_main([&] { pacer.arrange(); });
      if (i % 20 == 0) std::this_thread::sleep_for(1ms);
    }
  });
  ASSERT_TRUE(run_main_until([&] { return received.size() == kEvents; }, 20s))
      << received.size() << " of " << kEvents;
  const auto took = Clock::now() - start;
  emitter.join();

  for (int i = 0; i < kEvents; ++i) ASSERT_EQ(received[i], i);
  for (std::size_t i = 1; i < at.size(); ++i) EXPECT_GE(at[i] - at[i - 1], kInterval) << i;
  EXPECT_LE(at.size(), static_cast<std::size_t>(took / kInterval) + 1);
  EXPECT_LT(at.size(), static_cast<std::size_t>(kEvents) / 10);

  // The emitter's last posts may still wait on the main loop: run them while the pacer and the
  // queue they name are alive (a timer one of them arms fires within the interval).
  run_main_until([] { return false; }, 3 * kInterval);
}

}  // namespace
}  // namespace nuvo::shell
