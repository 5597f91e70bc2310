// The Exec line of the program's desktop entries: a path that no character of it can break.
#include <gtest/gtest.h>

#include "platform/url_scheme.hpp"

namespace nuvo::platform {
namespace {

TEST(DesktopExecLine, EveryPathComesBackAsOneQuotedArgument) {
  const struct {
    const char* path;
    const char* exec;
  } cases[] = {
      {"/opt/nuvo/bin/nuvo-manager", R"("/opt/nuvo/bin/nuvo-manager" %u)"},
      {"/home/a b/nuvo", R"("/home/a b/nuvo" %u)"},
      // Quoting first (", `, $ and \ take a backslash), then every backslash doubled, % as %%.
      {R"(/x"`$\%)", R"("/x\\"\\`\\$\\\\%%" %u)"},
      // A line break or tab would end or split the entry's line: written as escapes.
      {"/a\nb\tc\rd", R"("/a\nb\tc\rd" %u)"},
  };
  for (const auto& c : cases) EXPECT_EQ(desktop_exec_line(c.path), c.exec) << c.path;
}

}  // namespace
}  // namespace nuvo::platform
