// The web view's drawing: on the processor where OpenGL would be drawn by the processor anyway.
#include "shell/web_rendering.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>

#include "e2e/test_home.hpp"
#include "platform/own_environment.hpp"

namespace nuvo::shell {
namespace {

namespace fs = std::filesystem;

// Each case rebuilds the render node under a fresh test home and queries
// draws_better_on_the_processor through a lookup over a per-case map, so the process environment
// is neither read nor changed.
TEST(WebRendering, TheProcessorDrawsWhereNoRenderNodeOpens) {
  auto home = e2e::TestHome::create("web-rendering");
  ASSERT_TRUE(home) << home.error();
  const fs::path dri = home->root() / "dri";
  fs::create_directories(dri);
  // A card without a render node (a display-only driver) gives no GPU drawing either.
  std::ofstream(dri / "card0") << "";
  // The render node is created or removed for each case, while card0 stays for all of them.
  const fs::path node = dri / "renderD128";

  struct Case {
    const char* name;
    bool node;             // a render node that opens
    const char* software;  // LIBGL_ALWAYS_SOFTWARE, or none
    bool processor;
  } cases[] = {
      {"no render node", false, nullptr, true},
      {"a render node", true, nullptr, false},
      {"a render node, software GL forced", true, "1", true},
      {"a render node, software GL turned off", true, "0", false},
      {"a render node, software GL empty", true, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing first keeps a node written by an earlier case from carrying into one that expects
    // none; fs::remove on a missing file just returns false.
    fs::remove(node);
    if (c.node) std::ofstream(node) << "";
    std::map<std::string, std::string> env;
    // A null software value leaves the variable unset, which is not the same as the empty-string
    // case; in the table only "1" moves drawing to the processor.
    if (c.software) env["LIBGL_ALWAYS_SOFTWARE"] = c.software;
    const auto variable = [&](const char* name) -> std::optional<std::string> {
      auto it = env.find(name);
      return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    EXPECT_EQ(draws_better_on_the_processor(dri, variable), c.processor);
  }
  // A dri folder that does not exist at all also counts as no GPU.
  EXPECT_TRUE(draws_better_on_the_processor(
      home->root() / "absent", [](const char*) { return std::optional<std::string>(); }));
  // A node that is there but cannot be opened (no rights) is no GPU for this user.
  if (::geteuid() != 0) {
    std::ofstream(node) << "";
    fs::permissions(node, fs::perms::none);
    EXPECT_TRUE(draws_better_on_the_processor(
        dri, [](const char*) { return std::optional<std::string>(); }));
  }
}

TEST(WebRendering, AUsersOwnChoiceStandsAndTheProgramsOwnStaysOutOfChildren) {
  const char* before = std::getenv(kCpuRenderingVariable);
  const std::optional<std::string> saved =
      before ? std::optional<std::string>(before) : std::nullopt;

  ::setenv(kCpuRenderingVariable, "0", 1);
  settle_web_rendering();
  EXPECT_STREQ(std::getenv(kCpuRenderingVariable), "0");
  for (const auto& entry : platform::own_environment_entries())
    EXPECT_FALSE(entry.starts_with(std::string(kCpuRenderingVariable) + "=")) << entry;

  ::unsetenv(kCpuRenderingVariable);
  // With the variable unset, the expectation depends on this machine's /dev/dri, so the branch is
  // chosen by the same decision function.
  settle_web_rendering();
  if (draws_better_on_the_processor("/dev/dri", [](const char* name) {
        const char* v = std::getenv(name);
        return v ? std::optional<std::string>(v) : std::nullopt;
      })) {
    EXPECT_STREQ(std::getenv(kCpuRenderingVariable), "1");
    const auto own = platform::own_environment_entries();
    EXPECT_NE(std::find(own.begin(), own.end(), std::string(kCpuRenderingVariable) + "=1"),
              own.end());
  } else {
    EXPECT_EQ(std::getenv(kCpuRenderingVariable), nullptr);
  }

  // Restoring the saved value keeps later tests in the same process from seeing this test's
  // setting.
  if (saved)
    ::setenv(kCpuRenderingVariable, saved->c_str(), 1);
  else
    ::unsetenv(kCpuRenderingVariable);
}

}  // namespace
}  // namespace nuvo::shell
