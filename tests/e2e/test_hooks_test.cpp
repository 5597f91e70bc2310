// NUVO_AUTOMATION hands the page to WebDriver, and with it the token to any local process: only a
// build configured for the tests honours it. The program built without the test hooks shows its
// window as always but never lets the driver in.
#include <gtest/gtest.h>

#include <chrono>

#include "e2e/rig.hpp"
#include "e2e_support.hpp"

namespace nuvo::e2e {
namespace {

using namespace std::chrono_literals;

TEST(TestHooksTest, ABuildWithoutTheTestHooksIgnoresNuvoAutomation) {
  RigOptions options;
  options.with_driver = true;  // which starts every program with NUVO_AUTOMATION=1
  auto rig = Rig::start(test_name(), options);
  ASSERT_TRUE(rig) << rig.error();

  // Its window comes up, and the driver waits in vain for the page. How long to wait for what
  // never comes is a bound, not a measure: a test build hands its page over within a second or
  // two of its window (every other end-to-end test is driven that way).
  auto session =
      WebDriverSession::create((*rig)->driver().url(), {NUVO_BINARY_WITHOUT_TEST_HOOKS, {}}, 20s);
  EXPECT_FALSE(session) << "the driver got the page of a build without the test hooks";
  EXPECT_TRUE((*rig)->x().wait_for_window_titled("Nuvo Manager", 5s))
      << "the program did not start at all";
  if (HasFailure()) dump_logs(**rig);
}

}  // namespace
}  // namespace nuvo::e2e
