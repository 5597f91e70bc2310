// Events on their way to the pages: each goes to the listeners registered when it was emitted,
// in emission order, in one batch per web view however many are pending.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "shell/event_queue.hpp"

namespace nuvo::shell {
namespace {

using nlohmann::json;

json items_of(const EventQueue::Batch& batch) { return json::parse(batch.items); }

TEST(EventQueue, EachEventGoesToTheListenersOfItsMomentInOrderOneBatchPerView) {
  EventQueue queue;
  EXPECT_FALSE(queue.push("a:x", 0));  // nobody listens: nothing to hand over
  queue.listen(1, "a:x", 1);
  queue.listen(2, "a:y", 1);
  EXPECT_TRUE(queue.push("a:x", 1));  // the first pending event arranges the hand-over
  queue.listen(1, "a:x", 2);          // too late for the first event
  EXPECT_FALSE(queue.push("a:y", "only view 2"));
  EXPECT_FALSE(queue.push("a:x", 2));
  queue.unlisten(1, "a:x", 1);  // too late to miss the second one
  EXPECT_FALSE(queue.push("a:x", 3));
  EXPECT_FALSE(queue.push("a:y", "not for view 2", /*only=*/1));

  auto batches = queue.take();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].view_id, 1u);
  EXPECT_EQ(items_of(batches[0]),
            json::parse(R"([["a:x",1,1],["a:x",1,2],["a:x",2,2],["a:x",2,3]])"));
  EXPECT_EQ(batches[1].view_id, 2u);
  EXPECT_EQ(items_of(batches[1]), json::parse(R"([["a:y",1,"only view 2"]])"));

  EXPECT_TRUE(queue.take().empty());
  EXPECT_TRUE(queue.push("a:x", 4));  // a new hand-over once the last one took everything
}

TEST(EventQueue, ANewDocumentLosesItsListenersAndWhatWasQueuedForThem) {
  EventQueue queue;
  queue.listen(1, "a:x", 1);
  queue.listen(2, "a:x", 1);
  EXPECT_TRUE(queue.push("a:x", "old document"));
  queue.forget(1);
  queue.listen(1, "a:x", 1);  // the new document's first id is the old one's
  EXPECT_FALSE(queue.push("a:x", "new document"));
  auto batches = queue.take();
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_EQ(batches[0].view_id, 2u);
  EXPECT_EQ(items_of(batches[0]).size(), 2u);
  EXPECT_EQ(batches[1].view_id, 1u);
  EXPECT_EQ(items_of(batches[1]), json::parse(R"([["a:x",1,"new document"]])"));
}

TEST(EventQueue, TextsThatAreNotUtf8StillMakeABatch) {
  EventQueue queue;
  queue.listen(1, "a:x", 1);
  queue.push("a:x", std::string("\xFF name"));
  auto batches = queue.take();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(items_of(batches[0]), json::parse(R"([["a:x",1,"\uFFFD name"]])"));
}

TEST(EventQueue, EventsFromManyThreadsAllArriveEachThreadInItsOrder) {
  EventQueue queue;
  queue.listen(1, "a:x", 1);
  constexpr int kThreads = 4, kEach = 2000;
  std::vector<std::string> taken;
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t)
      threads.emplace_back([&queue, t] {
        for (int i = 0; i < kEach; ++i) queue.push("a:x", json::array({t, i}));
      });
    // The main thread takes while they push, as the main loop does.
    for (int turn = 0; turn < 50; ++turn)
      for (auto& b : queue.take()) taken.push_back(std::move(b.items));
  }
  for (auto& b : queue.take()) taken.push_back(std::move(b.items));
  std::vector<int> next(kThreads, 0);
  int total = 0;
  for (const auto& text : taken) {
    for (const auto& item : json::parse(text)) {
      const int t = item[2][0], i = item[2][1];
      EXPECT_EQ(i, next[t]) << "thread " << t;
      next[t] = i + 1;
      ++total;
    }
  }
  EXPECT_EQ(total, kThreads * kEach);
}

}  // namespace
}  // namespace nuvo::shell
