// Child processes on their own: start failures, exit codes, killing whole trees (also ones that
// keep forking), and reaping of children that nobody tracks any more.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <set>

#include "e2e/test_home.hpp"
#include "engine/standin.hpp"
#include "platform/process.hpp"
#include "platform/time_zone.hpp"

namespace nuvo::platform {
namespace {

using namespace engine_test;

// try_wait's answer, with a failure shown as such.
std::optional<std::uint32_t> state_of(ChildProcess& child) {
  auto state = child.try_wait();
  EXPECT_TRUE(state) << state.error();
  return state ? *state : std::optional<std::uint32_t>(999'999);
}

class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto home = e2e::TestHome::create("process");
    ASSERT_TRUE(home) << home.error();
    home_.emplace(std::move(*home));
    ::unsetenv("NUVO_STANDIN_CONTROL");
  }

  void TearDown() override {
    // Whatever a failed test left running.
    for (const auto& standin : standins_) standin->kill_tree();
    EXPECT_TRUE(eventually([] { return zombie_children().empty(); }))
        << zombie_children().size() << " zombie children left";
  }

  // Starts the stand-in engine and waits for its report.
  Standin* start_standin(std::optional<ChildProcess>& child) {
    const fs::path record = home_->root() / "standin.json";
    ::setenv("NUVO_STANDIN_RECORD", record.c_str(), 1);
    auto started = spawn_process(NUVO_STANDIN_ENGINE, {});
    EXPECT_TRUE(started) << started.error();
    if (!started) return nullptr;
    child.emplace(std::move(*started));
    auto standin = Standin::read(record);
    EXPECT_TRUE(standin) << "no record at " << record;
    if (!standin) return nullptr;
    standins_.push_back(std::make_unique<Standin>(std::move(*standin)));
    return standins_.back().get();
  }

  std::optional<e2e::TestHome> home_;
  std::vector<std::unique_ptr<Standin>> standins_;
};

TEST_F(ProcessTest, StartFailuresAreOsErrorTexts) {
  const fs::path plain = home_->root() / "plain";
  std::ofstream(plain) << "not a program";
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write);
  const fs::path no_format = home_->root() / "no_format";
  std::ofstream(no_format) << "\x7f"
                              "ELF but not really";
  fs::permissions(no_format, fs::perms::owner_all);
  const std::pair<fs::path, std::string> cases[] = {
      {home_->root() / "missing", "No such file or directory (os error 2)"},
      {plain, "Permission denied (os error 13)"},
      {home_->root(), "Permission denied (os error 13)"},
      {no_format, "Exec format error (os error 8)"},
  };
  for (const auto& [program, error] : cases) {
    auto child = spawn_process(program, {});
    ASSERT_FALSE(child) << program;
    EXPECT_EQ(child.error(), error) << program;
  }
  const std::string with_nul("a\0b", 3);
  auto child = spawn_process("/bin/true", std::vector<std::string>{with_nul});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error(), "Invalid argument (os error 22)");
}

// The zone the program settles for itself stays its own: a child sees the zone the user gave,
// or none.
TEST_F(ProcessTest, AChildGetsTheZoneTheProgramWasGiven) {
  const char* before = std::getenv("TZ");
  const std::optional<std::string> saved =
      before ? std::optional<std::string>(before) : std::nullopt;
  // The unset case last: the program's own zone is then the one in force.
  const std::optional<std::string> cases[] = {"Europe/Berlin", "", std::nullopt};
  for (const auto& given : cases) {
    SCOPED_TRACE(given.value_or("(unset)"));
    if (given)
      ::setenv("TZ", given->c_str(), 1);
    else
      ::unsetenv("TZ");
    settle_time_zone();
    std::optional<ChildProcess> child;
    Standin* standin = start_standin(child);
    ASSERT_NE(standin, nullptr);
    EXPECT_EQ(standin->record["tz"], given ? nlohmann::json(*given) : nlohmann::json(nullptr));
    ASSERT_TRUE(child->kill_tree());
    fs::remove(home_->root() / "standin.json");
  }
  if (saved)
    ::setenv("TZ", saved->c_str(), 1);
  else
    ::unsetenv("TZ");
}

TEST_F(ProcessTest, ExitCodesOfNormalEndsAndSignals) {
  const std::pair<std::string, std::uint32_t> cases[] = {
      {"exit 0", 0},       {"exit 7", 7},        {"exit 255", 255},
      {"kill -9 $$", 137}, {"kill -15 $$", 143}, {"kill -1 $$", 129},
  };
  for (const auto& [script, code] : cases) {
    auto child = spawn_process("/bin/sh", std::vector<std::string>{"-c", script});
    ASSERT_TRUE(child) << child.error();
    Watched watched(static_cast<pid_t>(child->id()));
    ASSERT_TRUE(watched.wait_ended(10s)) << script;
    EXPECT_EQ(state_of(*child), std::optional<std::uint32_t>(code)) << script;
    // Asked again, it repeats the code and the id is not looked up any more.
    EXPECT_EQ(state_of(*child), std::optional<std::uint32_t>(code)) << script;
    EXPECT_FALSE(proc_stat(watched.pid()).has_value()) << script << ": not reaped";
  }
}

TEST_F(ProcessTest, RunningChildAnswersNone) {
  std::optional<ChildProcess> child;
  auto standin = start_standin(child);
  ASSERT_TRUE(standin);
  EXPECT_EQ(state_of(*child), std::optional<std::uint32_t>());
  ASSERT_TRUE(child->kill_tree());
  EXPECT_EQ(state_of(*child), std::optional<std::uint32_t>(137));
  EXPECT_TRUE(standin->tree_ended());
  // Killing an ended child again is a no-op.
  EXPECT_TRUE(child->kill_tree());
}

TEST_F(ProcessTest, KillReachesDescendantsAndTheProcessGroup) {
  std::optional<ChildProcess> child;
  auto standin = start_standin(child);
  ASSERT_TRUE(standin);
  // The child sits in a session of its own and the orphan is nobody's child in the tree: one is
  // found only as a descendant, the other only through the process group.
  const auto child_stat = proc_stat(standin->child.pid());
  const auto orphan_stat = proc_stat(standin->orphan.pid());
  ASSERT_TRUE(child_stat && orphan_stat);
  EXPECT_EQ(child_stat->ppid, standin->engine.pid());
  EXPECT_NE(child_stat->pgrp, standin->engine.pid());
  EXPECT_NE(orphan_stat->ppid, standin->engine.pid());
  EXPECT_EQ(orphan_stat->pgrp, standin->engine.pid());

  ASSERT_TRUE(kill_process_tree(child->id()));
  EXPECT_TRUE(standin->tree_ended());
  EXPECT_EQ(state_of(*child), std::optional<std::uint32_t>(137));
}

TEST_F(ProcessTest, KillCatchesATreeThatKeepsForking) {
  // A shell that starts one background sleeper after another as fast as it can.
  const std::string script = "i=0; while [ $i -lt 300 ]; do sleep 1000 & i=$((i+1)); done; wait";
  auto child = spawn_process("/bin/sh", std::vector<std::string>{"-c", script});
  ASSERT_TRUE(child) << child.error();
  const auto root = static_cast<pid_t>(child->id());
  // Let it get going: wait for a few sleepers to exist.
  const auto members = [root] {
    std::set<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      auto stat = proc_stat(std::stoi(name));
      if (stat && stat->pgrp == root && stat->state != 'Z') found.insert(std::stoi(name));
    }
    return found;
  };
  ASSERT_TRUE(eventually([&] { return members().size() > 5; }));
  ASSERT_TRUE(child->kill_tree());
  EXPECT_EQ(members(), std::set<pid_t>());
}

TEST_F(ProcessTest, KillOfAnEndedTreeIsNoError) {
  auto child = spawn_process("/bin/true", {});
  ASSERT_TRUE(child);
  Watched watched(static_cast<pid_t>(child->id()));
  ASSERT_TRUE(watched.wait_ended(10s));
  // Not yet reaped: the id still belongs to the ended child.
  EXPECT_TRUE(kill_process_tree(child->id()));
  EXPECT_TRUE(child->kill_tree());
  EXPECT_EQ(state_of(*child), std::optional<std::uint32_t>(0));
}

TEST_F(ProcessTest, ADroppedChildIsReapedWhenItEnds) {
  const fs::path fifo = home_->root() / "control";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  ::setenv("NUVO_STANDIN_CONTROL", fifo.c_str(), 1);
  std::optional<ChildProcess> child;
  auto standin = start_standin(child);
  ASSERT_TRUE(standin);
  child.reset();  // no longer tracked, still running
  EXPECT_TRUE(standin->tree_running());
  ASSERT_TRUE(send_control(fifo, "exit 4"));
  ASSERT_TRUE(standin->engine.wait_ended(10s));
  const pid_t pid = standin->engine.pid();
  EXPECT_TRUE(eventually([pid] { return !proc_stat(pid).has_value(); }));
}

TEST_F(ProcessTest, ManyDroppedChildrenAreAllReaped) {
  std::vector<Watched> watched;
  for (int i = 0; i < 20; ++i) {
    auto child =
        spawn_process("/bin/sh", std::vector<std::string>{"-c", "exit " + std::to_string(i)});
    ASSERT_TRUE(child) << child.error();
    watched.emplace_back(static_cast<pid_t>(child->id()));
  }  // each dropped at once, most of them still running
  for (const Watched& w : watched) ASSERT_TRUE(w.wait_ended(10s));
}

}  // namespace
}  // namespace nuvo::platform
