// A throw-away home for one test: HOME and every XDG folder inside one fresh temporary folder, so
// the program under test never reads or writes the real user's files.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nuvo::e2e {

class TestHome {
 public:
  // Creates <TMPDIR or /tmp>/nuvo-e2e-<name>-XXXXXX with home/ (and its .local/share, .config,
  // .cache), run/ (mode 0700, XDG_RUNTIME_DIR) and logs/.
  [[nodiscard]] static std::expected<TestHome, std::string> create(std::string_view name);

  TestHome(TestHome&& other) noexcept : root_(std::exchange(other.root_, {})) {}
  TestHome& operator=(TestHome&&) = delete;
  TestHome(const TestHome&) = delete;
  // Removes the whole folder, unless NUVO_KEEP_TEST_DIRS=1 is set (then it says where it is).
  ~TestHome();

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path home() const { return root_ / "home"; }
  std::filesystem::path data_home() const { return home() / ".local" / "share"; }
  std::filesystem::path config_home() const { return home() / ".config"; }
  std::filesystem::path cache_home() const { return home() / ".cache"; }
  std::filesystem::path runtime_dir() const { return root_ / "run"; }
  // Where the rig puts the children's standard streams and the screenshots.
  std::filesystem::path logs() const { return root_ / "logs"; }

  // HOME and the XDG_* variables, as {name, value}.
  std::vector<std::pair<std::string, std::string>> variables() const;

 private:
  explicit TestHome(std::filesystem::path root) : root_(std::move(root)) {}
  std::filesystem::path root_;
};

}  // namespace nuvo::e2e
