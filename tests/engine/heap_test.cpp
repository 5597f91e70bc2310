// Threads allocating together share at most kHeapArenas heaps once share_heap_arenas has run,
// unless MALLOC_ARENA_MAX in the environment decides. Each case runs in a process of its own,
// whose heaps no earlier thread has made.
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>

#include <barrier>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/heap.hpp"

namespace nuvo::platform {
namespace {

// The number of heaps the allocator reports.
int heaps_in_use() {
  char* text = nullptr;
  std::size_t size = 0;
  FILE* out = ::open_memstream(&text, &size);
  if (out == nullptr) return -1;
  ::malloc_info(0, out);
  std::fclose(out);
  const std::string report(text, size);
  std::free(text);
  int heaps = 0;
  for (std::size_t at = report.find("<heap nr="); at != std::string::npos;
       at = report.find("<heap nr=", at + 1))
    ++heaps;
  return heaps;
}

// Eight threads allocate and hold their blocks at the same time; exits with the heap count.
[[noreturn]] void allocate_together_and_exit(bool share, const char* arena_max) {
  if (arena_max != nullptr) ::setenv("MALLOC_ARENA_MAX", arena_max, 1);
  if (share) share_heap_arenas();
  constexpr int kThreads = 8;
  std::barrier allocated(kThreads + 1), counted(kThreads + 1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      std::vector<void*> blocks;
      for (int j = 0; j < 1000; ++j) blocks.push_back(std::malloc(256));
      allocated.arrive_and_wait();
      counted.arrive_and_wait();
      for (void* block : blocks) std::free(block);
    });
  }
  allocated.arrive_and_wait();
  const int heaps = heaps_in_use();
  counted.arrive_and_wait();
  for (auto& thread : threads) thread.join();
  std::_Exit(heaps);
}

TEST(HeapTest, ThreadsAllocatingTogetherShareAtMostTheHeapsSet) {
  if (std::getenv("MALLOC_ARENA_MAX") != nullptr) GTEST_SKIP() << "MALLOC_ARENA_MAX is set";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // On the wait status: the heap count is the exit code.
  const auto at_most = [](int limit) {
    return [limit](int status) {
      return WIFEXITED(status) && WEXITSTATUS(status) >= 1 && WEXITSTATUS(status) <= limit;
    };
  };
  const auto more_than = [](int limit) {
    return [limit](int status) { return WIFEXITED(status) && WEXITSTATUS(status) > limit; };
  };
  // Shared: the main heap and one more.
  EXPECT_EXIT(allocate_together_and_exit(true, nullptr), at_most(kHeapArenas), "");
  // Not shared, or left to the environment's setting (read by the allocator at start only, so
  // here it is the default): a heap per thread, up to eight per core.
  EXPECT_EXIT(allocate_together_and_exit(false, nullptr), more_than(kHeapArenas), "");
  EXPECT_EXIT(allocate_together_and_exit(true, "8"), more_than(kHeapArenas), "");
}

}  // namespace
}  // namespace nuvo::platform
