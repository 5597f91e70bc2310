// install_plugin against the stand-in over HTTPS: its events and texts in their order, the record
// checks, the path guard, the hub and the download, the files it writes (and the ones it must
// never write), and an earlier release that a failed install leaves whole.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <set>

#include "archives/zip_builder.hpp"
#include "commands/plugins/plugins.hpp"
#include "engine/install_fixture.hpp"
#include "platform/files.hpp"
#include "standin/hub.hpp"
#include "standin/loopback.hpp"
#include "standin/plugins.hpp"
#include "unprivileged.hpp"

namespace nuvo::install_test {
namespace {

using nlohmann::json;
using standin::Reply;
using test_archives::build_zip;
using test_archives::Method;
using test_archives::zip_entry;
using test_archives::ZipEntryDef;

using Answer = std::expected<json, std::string>;

const std::string kMetadata =
    R"(manager:progress {"message":"Getting plugin metadata...","progress":0,"stage":"metadata"})";
const std::string kHub =
    R"(manager:progress {"message":"Fetching hub data...","progress":0,"stage":"hub"})";
const std::string kDownloading =
    R"(manager:progress {"message":"Downloading plugin archive...","progress":0,"stage":"download"})";
const std::string kExtracting =
    R"(manager:progress {"message":"Extracting plugin files...","progress":0,"stage":"extract"})";
const std::string kInstalled =
    R"(manager:progress {"message":"Plugin installed successfully","progress":100,"stage":"install"})";
const std::string kConnected = R"(plugin:connect "p-1")";
const std::string kChunks = "(chunks)";

std::string entry_event(std::size_t done, std::size_t count, std::string_view progress) {
  return R"(manager:progress {"message":"Extracted )" + std::to_string(done) + " / " +
         std::to_string(count) + R"( files","progress":)" + std::string(progress) +
         R"(,"stage":"extract"})";
}

std::shared_ptr<const std::string> zip_bytes(const std::vector<ZipEntryDef>& entries) {
  const auto bytes = build_zip(entries);
  return std::make_shared<const std::string>(bytes.begin(), bytes.end());
}

// Every path below `root` (relative, folders with a trailing "/"), and each file's content.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> found;
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(root, ec))) return found;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const std::string relative = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      found[relative] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      found[relative + "/"] = "";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      found[relative] = std::string(std::istreambuf_iterator<char>(in), {});
    }
  }
  return found;
}

class PluginInstallTest : public InstallTest {
 protected:
  void SetUp() override {
    InstallTest::SetUp();
    sign_in();
  }

  CommandResult install(std::string_view id = "p-1") {
    return install_plugin(app(), id, endpoints());
  }
  Answer install_answer(std::string_view id = "p-1") {
    auto result = install(id);
    if (!result) return std::unexpected(result.error());
    return json::parse(result->dump());
  }

  // The record, its release's archive on the hub, and a connect callback that answers `status`.
  void serve(const json& record, const std::vector<ZipEntryDef>& entries, int connect = 200) {
    standin::serve_plugin_details(server(), record);
    const std::string id = record["id"];
    const std::string release = record["release"]["id"].dump();
    standin::serve_plugin_release(server(), {id, release, zip_bytes(entries)});
    standin::serve_plugin_connect(server(), id, release, connect);
  }
  void serve(const std::vector<ZipEntryDef>& entries, std::string_view path = "tools/x",
             int connect = 200) {
    serve(standin::local_plugin("p-1", 12, path), entries, connect);
  }

  [[nodiscard]] fs::path plugins() const { return data_dir() / "plugins"; }

  // The events, the per-chunk download events folded into one line after checking each.
  std::vector<std::string> events() {
    std::vector<std::string> out;
    const std::regex chunk(R"(Downloaded (\d+) / (\d+) bytes)");
    for (const auto& [name, payload] : app().events) {
      std::smatch m;
      const std::string text = payload.is_object() ? payload.value("message", "") : "";
      if (name == "manager:progress" && std::regex_match(text, m, chunk)) {
        EXPECT_EQ(payload["stage"], "download");
        EXPECT_TRUE(payload["progress"].is_number_float()) << payload.dump();
        EXPECT_EQ(payload["progress"].get<double>(),
                  std::round(std::stod(m[1]) / std::stod(m[2]) * 100.0));
        if (out.empty() || out.back() != kChunks) out.push_back(kChunks);
        continue;
      }
      out.push_back(name + " " + payload.dump());
    }
    return out;
  }

  [[nodiscard]] std::size_t hub_requests() const {
    std::size_t count = 0;
    for (const auto& request : server().requests())
      if (request.path.starts_with(standin::kPluginHubPrefix)) ++count;
    return count;
  }

  // Everything in the data folder outside the plugins folder, and the plugins folder itself
  // outside `target`: what an install must leave as it was.
  std::map<std::string, std::string> outside(const fs::path& target) {
    auto all = tree(home_->root());
    const std::string inside = fs::relative(target, home_->root()).string();
    std::erase_if(all, [&](const auto& item) {
      return item.first == inside + "/" || item.first.starts_with(inside + "/");
    });
    return all;
  }
};

TEST_F(PluginInstallTest, InstallsEveryEntryWithItsEventsThenConnects) {
  serve({zip_entry("docs/", "", Method::stored), zip_entry("docs/a.txt", "alpha"),
         zip_entry("b.txt", "beta", Method::bzip2), zip_entry("c.txt", "gamma", Method::zstd)});
  EXPECT_EQ(install_answer(), Answer(json(nullptr)));
  EXPECT_EQ(events(),
            (std::vector<std::string>{kMetadata, kHub, kDownloading, kChunks, kExtracting,
                                      entry_event(1, 4, "25.0"), entry_event(2, 4, "50.0"),
                                      entry_event(3, 4, "75.0"), entry_event(4, 4, "100.0"),
                                      kInstalled, kConnected}));
  EXPECT_EQ(tree(plugins()), (std::map<std::string, std::string>{{"tools/", ""},
                                                                 {"tools/x/", ""},
                                                                 {"tools/x/docs/", ""},
                                                                 {"tools/x/docs/a.txt", "alpha"},
                                                                 {"tools/x/b.txt", "beta"},
                                                                 {"tools/x/c.txt", "gamma"}}));
  std::vector<std::string> asked;
  for (const auto& request : server().requests())
    asked.push_back(request.method + " " + request.target);
  EXPECT_EQ(asked, (std::vector<std::string>{"GET /nuvo/plugins/p-1", "GET /nuvo/hub/plugin/p-1/12",
                                             "GET /archives/plugin-p-1-12.zip",
                                             "POST /nuvo/plugins/p-1/12/installed"}));
  // The archive is fetched plainly; the hub request is signed.
  const auto hub = server().requests_to("/nuvo/hub/plugin/p-1/12");
  ASSERT_EQ(hub.size(), 1u);
  EXPECT_EQ(hub[0].header("authorization"), "Bearer tok-3f9a");
  EXPECT_EQ(hub[0].header_values("x-client-id").size(), 1u);
  const auto archive = server().requests_to("/archives/plugin-p-1-12.zip");
  ASSERT_EQ(archive.size(), 1u);
  EXPECT_FALSE(archive[0].header("authorization"));
  EXPECT_FALSE(archive[0].header("x-client-id"));
  // One client for the hub and the archive it names, so one connection; the details came over a
  // client of their own.
  EXPECT_EQ(archive[0].client_port, hub[0].client_port);
  EXPECT_NE(server().requests_to("/nuvo/plugins/p-1")[0].client_port, hub[0].client_port);
}

TEST_F(PluginInstallTest, TheRecordIsCheckedInOrderBeforeTheHub) {
  json good = standin::local_plugin("p-1", 12, "tools/x");
  const auto with = [&](const std::function<void(json&)>& change) {
    json record = good;
    change(record);
    return record;
  };
  const struct {
    json record;
    std::string error;
  } cases[] = {
      {with([](json& r) { r["type"] = "remote"; }), "Plugin is not local"},
      {with([](json& r) { r.erase("type"); }), "Plugin is not local"},
      {with([](json& r) { r["type"] = json::array({"local"}); }), "Plugin is not local"},
      {with([](json& r) { r.erase("release"); }), "Missing release"},
      {with([](json& r) { r["release"] = "r-12"; }), "Missing release id"},
      {with([](json& r) { r["release"].erase("id"); }), "Missing release id"},
      {with([](json& r) { r["release"].erase("settings"); }), "Missing settings"},
      {with([](json& r) { r["release"]["settings"] = json::array(); }), "Missing settings"},
      {with([](json& r) { r["release"]["settings"]["connect"] = "install"; }), "Missing connect"},
      {with([](json& r) { r["release"]["settings"]["connect"].erase("params"); }),
       "Missing params"},
      {with([](json& r) { r["release"]["settings"]["connect"]["params"] = nullptr; }),
       "Missing params"},
      {with([](json& r) { r["release"]["settings"]["connect"]["params"].erase("path"); }),
       "Missing release.settings.connect.path"},
      {with([](json& r) { r["release"]["settings"]["connect"]["params"]["path"] = 7; }),
       "Missing release.settings.connect.path"},
  };
  for (const auto& c : cases) {
    app().events.clear();
    standin::serve_plugin_details(server(), c.record);
    EXPECT_EQ(install_answer(), Answer(std::unexpected(c.error))) << c.record.dump();
    EXPECT_EQ(events(), std::vector<std::string>{kMetadata}) << c.error;
  }
  // The details' own failures come through unchanged.
  standin::serve_plugin_details(server(), good, 401);
  EXPECT_EQ(install_answer(), Answer(std::unexpected("Server returned 401 Unauthorized")));
  fs::remove(data_dir() / ".access");
  EXPECT_EQ(install_answer(), Answer(std::unexpected("Access token not found")));
  EXPECT_EQ(hub_requests(), 0u);
}

TEST_F(PluginInstallTest, PathsThatLeaveThePluginsFolderAreRefusedBeforeTheHub) {
  const std::vector<std::string> refused = {
      "",  "..", "a/../b",   "my..plugin",          "/opt", "\\tools", "C:\\plugins\\x", "c:x",
      ".", "./", "a\\..\\b", std::string("a\0b", 3)};
  for (const std::string& path : refused) {
    app().events.clear();
    serve({zip_entry("a.txt", "a")}, path);
    EXPECT_EQ(install_answer(), Answer(std::unexpected("Invalid plugin path"))) << path;
    EXPECT_EQ(events(), std::vector<std::string>{kMetadata}) << path;
  }
  EXPECT_EQ(hub_requests(), 0u);
  EXPECT_FALSE(fs::exists(plugins()));
  EXPECT_FALSE(fs::exists(data_dir().parent_path() / "b"));

  // Both separators give nested folders below the plugins folder.
  for (const auto& [path, where] : std::vector<std::pair<std::string, fs::path>>{
           {"tools/x", "tools/x"}, {"tools\\y", "tools/y"}, {"./z//w/", "z/w"}}) {
    serve({zip_entry("a.txt", path)}, path);
    EXPECT_EQ(install_answer(), Answer(json(nullptr))) << path;
    EXPECT_EQ(read(plugins() / where / "a.txt"), path);
  }
}

TEST_F(PluginInstallTest, TheReleaseIdTravelsAsItsJsonText) {
  const std::string archive =
      standin::serve_archive(server(), "r.zip", Reply::shared(zip_bytes({zip_entry("a", "a")})));
  server().handle("GET", std::string(standin::kPluginHubPrefix), [archive](const auto&) {
    return Reply::json({{"payload", {{"url", archive}}}});
  });
  server().handle("POST", std::string(standin::kPluginsPrefix),
                  [](const auto&) { return Reply::text("", 200, "text/plain"); });
  // A string keeps its double quotes; the program adds no encoding of its own.
  const struct {
    json id;
    std::string text;
  } cases[] = {{12, "12"}, {"r-7", "\"r-7\""}, {2.5, "2.5"}};
  for (const auto& c : cases) {
    server().clear_requests();
    standin::serve_plugin_details(server(), standin::local_plugin("p-1", c.id, "tools/x"));
    EXPECT_EQ(install_answer(), Answer(json(nullptr))) << c.text;
    std::vector<std::string> asked;
    for (const auto& request : server().requests()) asked.push_back(request.path);
    EXPECT_EQ(asked, (std::vector<std::string>{"/nuvo/plugins/p-1",
                                               "/nuvo/hub/plugin/p-1/" + c.text, "/archives/r.zip",
                                               "/nuvo/plugins/p-1/" + c.text + "/installed"}));
  }
}

TEST_F(PluginInstallTest, HubAndDownloadFailures) {
  const std::string hub = standin::plugin_hub_path("p-1", "12");
  const std::string archive =
      standin::serve_archive(server(), "a.zip", Reply::shared(zip_bytes({zip_entry("a", "a")})));
  const struct {
    Reply reply;
    std::string error;
    std::size_t events;  // how many events are sent before the failure
  } cases[] = {
      {Reply::json({{"payload", {{"url", archive}}}}, 404), "Hub returned 404 Not Found", 2},
      {Reply::text("<html>", 200),
       "Hub JSON error: error decoding response body: " + reader_message("<html>"), 2},
      {Reply::json({{"items", 1}}), "Missing hub payload", 2},
      {Reply::json({{"payload", "https://x"}}, 201), "Missing hub payload.url", 2},
      {Reply::json({{"payload", nullptr}}), "Missing hub payload.url", 2},
      {Reply::json({{"payload", {{"url", 7}}}}), "Missing hub payload.url", 2},
      {Reply::json({{"payload", {{"url", "http://127.0.0.1/a.zip"}}}}),
       "Archive URL must use HTTPS", 2},
      {Reply::json({{"payload", {{"url", archive + ".missing"}}}}),
       "Download failed: HTTP 404 Not Found", 3},
  };
  standin::serve_plugin_details(server(), standin::local_plugin("p-1", 12, "tools/x"));
  for (const auto& c : cases) {
    app().events.clear();
    server().reply("GET", hub, c.reply);
    EXPECT_EQ(install_answer(), Answer(std::unexpected(c.error))) << c.error;
    const auto seen = events();
    EXPECT_EQ(seen.size(), c.events) << c.error << " " << json(seen).dump();
  }
  // A download without a length, and an archive that is no archive.
  const std::string chunked = standin::serve_archive(
      server(), "chunked.zip", Reply::shared(zip_bytes({zip_entry("a", "a")})).chunked(5));
  server().reply("GET", hub, Reply::json({{"payload", {{"url", chunked}}}}));
  EXPECT_EQ(install_answer(), Answer(std::unexpected("Can't get content length")));
  const std::string junk = standin::serve_archive(server(), "junk.zip",
                                                  Reply::text("not a zip", 200, "application/zip"));
  server().reply("GET", hub, Reply::json({{"payload", {{"url", junk}}}}));
  auto opened = install_answer();
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().starts_with("Failed to open zip: ")) << opened.error();
  EXPECT_FALSE(fs::exists(plugins() / "tools" / "x"));
}

TEST_F(PluginInstallTest, FoldersWithoutEntriesAndEmptyArchives) {
  serve({zip_entry("docs/deep/a.txt", "a")});
  EXPECT_EQ(install_answer(), Answer(json(nullptr)));
  EXPECT_EQ(read(plugins() / "tools/x/docs/deep/a.txt"), "a");

  app().events.clear();
  serve({});
  EXPECT_EQ(install_answer(), Answer(json(nullptr)));
  EXPECT_EQ(events(), (std::vector<std::string>{kMetadata, kHub, kDownloading, kChunks, kExtracting,
                                                kInstalled, kConnected}));
  EXPECT_TRUE(fs::is_directory(plugins() / "tools/x"));
  EXPECT_TRUE(fs::is_empty(plugins() / "tools/x"));
}

TEST_F(PluginInstallTest, AGoodInstallReplacesAnEarlierReleaseAndAFailedOneKeepsIt) {
  serve({zip_entry("old.txt", "old"), zip_entry("shared/", ""), zip_entry("shared/a", "v1")});
  ASSERT_EQ(install_answer(), Answer(json(nullptr)));
  const auto first = tree(plugins());

  // The second archive's last entry is damaged: nothing of it may land, and nothing of the first
  // may go.
  test_archives::ZipLayout layout;
  auto spoilt = build_zip({zip_entry("new.txt", "new"), zip_entry("shared/a", "v2"),
                           zip_entry("broken.bin", std::string(4000, 'q'), Method::stored)},
                          &layout);
  for (std::size_t i = layout.data_offsets[2]; i < layout.data_offsets[2] + 100; ++i)
    spoilt[i] ^= 0x5A;
  standin::serve_plugin_release(
      server(), {"p-1", "12", std::make_shared<const std::string>(spoilt.begin(), spoilt.end())});
  app().events.clear();
  auto failed = install_answer();
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("Failed to copy file: ")) << failed.error();
  EXPECT_EQ(tree(plugins()), first);  // no staging folder left behind either
  const auto seen = events();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.back(), entry_event(2, 3, "67.0"));

  serve({zip_entry("new.txt", "new"), zip_entry("shared/a", "v2")});
  ASSERT_EQ(install_answer(), Answer(json(nullptr)));
  EXPECT_EQ(tree(plugins()), (std::map<std::string, std::string>{{"tools/", ""},
                                                                 {"tools/x/", ""},
                                                                 {"tools/x/new.txt", "new"},
                                                                 {"tools/x/shared/", ""},
                                                                 {"tools/x/shared/a", "v2"}}));
}

// An archive location that redirects away from https, and an archive whose entry expands past
// what its header says: the install fails with its text, nothing is fetched from elsewhere, and
// the earlier release stays whole without a staging folder beside it.
TEST_F(PluginInstallTest, AnArchiveFromOffHttpsOrPastItsHeadersKeepsTheEarlierRelease) {
  serve({zip_entry("old.txt", "old")});
  ASSERT_EQ(install_answer(), Answer(json(nullptr)));
  const auto first = tree(plugins());
  const std::string hub = standin::plugin_hub_path("p-1", "12");
  const auto archive = build_zip({zip_entry("new.txt", "new")});
  const standin::PlainHttpServer plain(std::string(archive.begin(), archive.end()));
  ASSERT_NE(plain.port(), 0);
  const std::string away =
      standin::serve_archive(server(), "away.zip", Reply::redirect(plain.url("/new.zip")));
  const std::string bomb = standin::serve_archive(
      server(), "bomb.zip",
      Reply::shared(zip_bytes({zip_entry("a.txt", "a"),
                               test_archives::zip_entry_declaring(
                                   "big.bin", std::string(std::size_t{4} << 20, '\0'),
                                   Method::deflate, 1000)})));
  const struct {
    std::string url;
    std::string error_start;
  } cases[] = {
      {away, "error sending request for url ("},
      {bomb, "Failed to copy file: ZIP entry big.bin holds more than the 1000 bytes its header "
             "declares"},
  };
  for (const auto& c : cases) {
    server().reply("GET", hub, Reply::json({{"payload", {{"url", c.url}}}}));
    auto failed = install_answer();
    ASSERT_FALSE(failed) << c.url;
    EXPECT_TRUE(failed.error().starts_with(c.error_start)) << failed.error();
    EXPECT_EQ(plain.requests(), 0u) << c.url;
    EXPECT_EQ(tree(plugins()), first) << c.url;
  }
}

TEST_F(PluginInstallTest, AFailedConnectLeavesTheFilesInstalled) {
  serve({zip_entry("a.txt", "a")}, "tools/x", 409);
  EXPECT_EQ(install_answer(), Answer(std::unexpected("Install callback returned 409 Conflict")));
  EXPECT_EQ(read(plugins() / "tools/x/a.txt"), "a");
  const auto seen = events();
  EXPECT_EQ(seen.back(), kInstalled);
}

TEST_F(PluginInstallTest, ATargetThatCannotBeMadeFailsAfterTheDownload) {
  write(plugins() / "tools", "a file where a folder belongs");
  serve({zip_entry("a.txt", "a")});
  EXPECT_EQ(install_answer(),
            Answer(std::unexpected("Failed to create directory: File exists (os error 17)")));
  EXPECT_EQ(events().back(), kExtracting);
  EXPECT_EQ(read(plugins() / "tools"), "a file where a folder belongs");
}

TEST_F(PluginInstallTest, NoEntryWritesOutsideTheTarget) {
  const fs::path target = plugins() / "tools/x";
  write(data_dir() / "keep.txt", "keep");
  // A first install makes the target's parents and the client id, which belong there.
  serve({zip_entry("first.txt", "1")});
  ASSERT_EQ(install_answer(), Answer(json(nullptr)));
  const auto before = outside(target);
  serve({
      zip_entry("../../evil.txt", "dots"),
      zip_entry("C:/x/y.txt", "drive"),
      zip_entry("/etc/absolute.txt", "absolute"),
      zip_entry("..\\..\\back.txt", "backslashes"),
      // A link to a place outside, and links and devices of every kind: each a plain file.
      zip_entry("outside-link", "../../../keep.txt", Method::stored, 0120777),
      zip_entry("root-link", "/", Method::deflate, 0120777),
      zip_entry("device", "", Method::stored, 0020644),
      zip_entry("fifo", "", Method::stored, 0010644),
      // Only the executable bits of a mode come through.
      zip_entry("run.sh", "#!/bin/sh\n", Method::deflate, 0106755),
      zip_entry("private", "p", Method::deflate, 0100600),
      zip_entry("plain", "p"),
  });
  EXPECT_EQ(install_answer(), Answer(json(nullptr)));
  EXPECT_EQ(outside(target), before);
  EXPECT_EQ(tree(target), (std::map<std::string, std::string>{
                              {"evil.txt", "dots"},
                              {"x/", ""},
                              {"x/y.txt", "drive"},
                              {"etc/", ""},
                              {"etc/absolute.txt", "absolute"},
                              {"back.txt", "backslashes"},
                              {"outside-link", "../../../keep.txt"},
                              {"root-link", "/"},
                              {"device", ""},
                              {"fifo", ""},
                              {"run.sh", "#!/bin/sh\n"},
                              {"private", "p"},
                              {"plain", "p"},
                          }));
  const auto mode = [&](const char* name) {
    struct stat info {};
    EXPECT_EQ(::lstat((target / name).c_str(), &info), 0) << name;
    return info.st_mode;
  };
  for (const char* name : {"outside-link", "root-link", "device", "fifo", "plain"})
    EXPECT_EQ(mode(name), S_IFREG | 0644) << name;
  EXPECT_EQ(mode("run.sh"), S_IFREG | 0755);
  EXPECT_EQ(mode("private"), S_IFREG | 0644);

  // A link followed by an entry through it: the link is a file, so the entry has no folder to go
  // to, and the earlier release stays.
  const auto installed = tree(plugins());
  serve({zip_entry("escape", "/tmp", Method::stored, 0120777), zip_entry("escape/owned.txt", "x")});
  auto refused = install_answer();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Failed to create path: File exists (os error 17)");
  EXPECT_FALSE(fs::exists("/tmp/owned.txt"));
  EXPECT_EQ(tree(plugins()), installed);
  EXPECT_EQ(outside(target), before);
}

// The hidden entries beside the plugin folders: what an install works in, or leaves behind.
std::set<std::string> hidden_in(const fs::path& dir) {
  std::set<std::string> found;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(dir, ignored))
    if (entry.path().filename().string().starts_with(".")) found.insert(entry.path().filename());
  return found;
}

// Run as an ordinary user (also when the test runs as root), so that the folder's permissions
// hold the removal back.
TEST_F(PluginInstallTest, AnEarlierReleaseThatCannotBeRemovedStillLetsTheInstallConnect) {
  serve({zip_entry("locked/", ""), zip_entry("locked/a", "a")});
  ASSERT_EQ(install_answer(), Answer(json(nullptr)));
  fs::permissions(plugins() / "tools/x/locked", fs::perms(0555));
  serve({zip_entry("b", "b")});
  app().events.clear();
  server().clear_requests();
  ASSERT_TRUE(test_support::as_unprivileged_user({home_->root()}, {server().ca_file()}, [&] {
    EXPECT_EQ(install_answer(), Answer(json(nullptr)));
  }));
  // The new release is in place and the server knows of it; what is left of the old one sits
  // hidden beside it.
  EXPECT_EQ(events().back(), kConnected);
  EXPECT_EQ(server().requests_to(standin::plugin_connect_path("p-1", "12")).size(), 1u);
  EXPECT_EQ(tree(plugins() / "tools/x"), (std::map<std::string, std::string>{{"b", "b"}}));
  const auto left = hidden_in(plugins() / "tools");
  ASSERT_EQ(left.size(), 1u);
  EXPECT_TRUE(left.begin()->starts_with(".x.old-")) << *left.begin();

  // Once it can go, the next install of the folder sweeps it.
  fs::permissions(plugins() / "tools" / *left.begin() / "locked", fs::perms(0755));
  EXPECT_EQ(install_answer(), Answer(json(nullptr)));
  EXPECT_EQ(hidden_in(plugins() / "tools"), std::set<std::string>{});
}

// What killed installs leave beside a folder (a half-filled new release, a half-removed old one)
// goes at the next install of that folder; the working folders of an install under way, and the
// entries of other folders, stay.
TEST_F(PluginInstallTest, TheNextInstallSweepsWhatAKilledOneLeft) {
  const fs::path tools = plugins() / "tools";
  const struct {
    std::string name;
    bool swept;
  } cases[] = {
      {".x.install-0a1b2c3d4e5f", true},
      {".x.old-zz9yy8xx7ww6", true},
      {".x.install-0a1b2c3d4e5", false},     // not a name an install makes
      {".x.install-0A1B2C3D4E5F", false},    // ditto
      {".x.old-zz9yy8xx7ww6.keep", false},   // ditto
      {".xy.install-0a1b2c3d4e5f", false},   // another folder's
      {".y.old-zz9yy8xx7ww6", false},        // another folder's
      {"x.install-0a1b2c3d4e5f", false},     // a plugin folder of that name
      {".x.install-held00000000", false},    // an install under way holds it
  };
  for (const auto& c : cases)
    for (int i = 0; i < 50; ++i) write(tools / c.name / "deep" / std::to_string(i), "left");
  auto held = platform::hold_entry(tools / ".x.install-held00000000");
  ASSERT_TRUE(held) << held.error();
  write(tools / ".x.old-aaaaaaaaaaaa", "a file, left as a kill leaves a renamed one");

  serve({zip_entry("a", "a")});
  ASSERT_EQ(install_answer(), Answer(json(nullptr)));
  std::set<std::string> expected = {"x"};
  for (const auto& c : cases)
    if (!c.swept) expected.insert(c.name);
  std::set<std::string> found;
  for (const auto& entry : fs::directory_iterator(tools)) found.insert(entry.path().filename());
  EXPECT_EQ(found, expected);
  EXPECT_EQ(read(tools / "x/a"), "a");
}

// The hidden working names fit wherever the folder's own name fits: the longest name a folder
// can have installs, replaces an earlier release, and leaves nothing hidden beside it.
TEST_F(PluginInstallTest, AFolderNameOfAnyLengthThatFitsInstalls) {
  const std::size_t longest = platform::max_name_length(home_->root());
  ASSERT_GE(longest, 250u);
  for (const std::string& leaf :
       {std::string(250, 'n'), std::string(longest, 'm'),
        // A two-byte character where the hidden names are cut short.
        std::string(232, 'e') + "\xc3\xa9" + std::string(longest - 234, 'e')}) {
    SCOPED_TRACE(leaf.size());
    serve({zip_entry("v1.txt", "1")}, "long/" + leaf);
    ASSERT_EQ(install_answer(), Answer(json(nullptr)));
    serve({zip_entry("v2.txt", "2")}, "long/" + leaf);
    ASSERT_EQ(install_answer(), Answer(json(nullptr)));
    EXPECT_EQ(tree(plugins() / "long" / leaf), (std::map<std::string, std::string>{{"v2.txt", "2"}}));
    EXPECT_EQ(hidden_in(plugins() / "long"), std::set<std::string>{});
  }
}

}  // namespace
}  // namespace nuvo::install_test
