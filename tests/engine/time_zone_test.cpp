// With no zone in the environment the program names the system's zone file itself, so local
// times stay what they were; a zone the user set, even an empty one, is left alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/time_zone.hpp"

namespace nuvo::platform {
namespace {

// A summer and a winter moment, so a zone with daylight saving shows both offsets.
std::string local_times() {
  std::string text;
  for (const std::time_t at : {std::time_t{1750000000}, std::time_t{1765000000}}) {
    std::tm parts{};
    ::localtime_r(&at, &parts);
    char line[64];
    std::strftime(line, sizeof line, "%F %T %z %Z;", &parts);
    text += line;
  }
  return text;
}

TEST(TimeZone, AnUnsetZoneBecomesTheSystemsFileAndASetOneStays) {
  const char* before = std::getenv("TZ");
  const std::optional<std::string> saved =
      before ? std::optional<std::string>(before) : std::nullopt;
  const struct {
    std::optional<std::string> tz;
    std::string expected;
  } cases[] = {
      {std::nullopt, ":/etc/localtime"},
      {"UTC", "UTC"},
      {"", ""},  // the C library reads an empty TZ as UTC: it is the user's choice all the same
      {"Europe/Berlin", "Europe/Berlin"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tz.value_or("(unset)"));
    if (c.tz)
      ::setenv("TZ", c.tz->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
    const std::string times = local_times();
    settle_time_zone();
    ASSERT_NE(std::getenv("TZ"), nullptr);
    EXPECT_EQ(std::getenv("TZ"), c.expected);
    ::tzset();
    EXPECT_EQ(local_times(), times);
  }
  if (saved)
    ::setenv("TZ", saved->c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

}  // namespace
}  // namespace nuvo::platform
