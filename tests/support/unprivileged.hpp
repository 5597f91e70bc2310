// Running a piece of a test as an ordinary user when the test runs as root (as CI does), so that
// file permissions hold it back. The piece runs on a thread of its own whose user and groups
// alone change (the raw system calls act on the calling thread only), so the rest of the test
// process, the stand-in's threads included, stays as it was.
#pragma once

#include <grp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace nuvo::test_support {

// The user and group "nobody"/"nogroup" on Debian, by number so no account needs to exist.
inline constexpr uid_t kUnprivilegedId = 65534;

// Runs `body` as the unprivileged user when this process is root, after handing it the folders
// in `give` (owner changed below each) and letting it read the files in `readable` (and pass
// through their folders); otherwise runs it as it is. False when the switch failed (body not run).
inline bool as_unprivileged_user(const std::vector<std::filesystem::path>& give,
                                 const std::vector<std::filesystem::path>& readable,
                                 const std::function<void()>& body) {
  if (::geteuid() != 0) {
    body();
    return true;
  }
  namespace fs = std::filesystem;
  std::error_code ignored;
  for (const fs::path& root : give) {
    (void)::lchown(root.c_str(), kUnprivilegedId, kUnprivilegedId);
    for (auto it = fs::recursive_directory_iterator(root, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored))
      (void)::lchown(it->path().c_str(), kUnprivilegedId, kUnprivilegedId);
  }
  // Every folder on the way to what it is given or reads must let it through.
  const auto pass_through = [&](fs::path dir) {
    for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path())
      fs::permissions(dir, fs::perms::others_exec, fs::perm_options::add, ignored);
  };
  for (const fs::path& root : give) pass_through(root.parent_path());
  for (const fs::path& file : readable) {
    fs::permissions(file, fs::perms::others_read, fs::perm_options::add, ignored);
    pass_through(file.parent_path());
  }
  bool switched = false;
  std::thread([&] {
    const gid_t group = kUnprivilegedId;
    if (::syscall(SYS_setgroups, 0, nullptr) != 0 ||
        ::syscall(SYS_setresgid, group, group, group) != 0 ||
        ::syscall(SYS_setresuid, kUnprivilegedId, kUnprivilegedId, kUnprivilegedId) != 0)
      return;
    switched = true;
    body();
  }).join();
  return switched;
}

}  // namespace nuvo::test_support
