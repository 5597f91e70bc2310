// engine_install against the stand-in over HTTPS: its events with their exact payloads, every
// failure of its table in its place, the entry it picks, the file it writes and the engine store;
// and the archive download rule and the progress numbers on their own.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <future>
#include <regex>
#include <set>
#include <thread>

#include "archives/zip_builder.hpp"
#include "commands/api/download.hpp"
#include "commands/api/progress.hpp"
#include "commands/engine/engine.hpp"
#include "commands/engine/engine_install.hpp"
#include "platform/files.hpp"
#include "engine/install_fixture.hpp"
#include "file_size_limit.hpp"
#include "platform/zip.hpp"
#include "standin/demo.hpp"
#include "standin/hub.hpp"
#include "standin/loopback.hpp"

extern char** environ;

namespace nuvo::install_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using standin::Reply;
using test_archives::build_zip;
using test_archives::Method;
using test_archives::zip_entry;
using test_archives::ZipEntryDef;

constexpr const char* kHubLatest = "/nuvo/hub/engine/latest";

const std::string kGettingMetadata =
    R"(manager:progress {"message":"Getting metadata...","progress":0,"stage":"metadata"})";
const std::string kDownloading =
    R"(manager:progress {"message":"Downloading archive...","progress":0,"stage":"download"})";
const std::string kExtracting =
    R"(manager:progress {"message":"Extracting archive...","progress":0,"stage":"extract"})";
const std::string kInstalled =
    R"(manager:progress {"message":"Successfully installed.","progress":100,"stage":"install"})";
const std::string kEngineInstalled = "engine:installed null";

std::shared_ptr<const std::string> zip_bytes(const std::vector<ZipEntryDef>& entries) {
  const auto bytes = build_zip(entries);
  return std::make_shared<const std::string>(bytes.begin(), bytes.end());
}

std::string chunk_event(std::uint64_t received, std::uint64_t total, std::string_view progress) {
  return R"(manager:progress {"message":"Downloaded )" + std::to_string(received) + " from " +
         std::to_string(total) + R"( bytes","progress":)" + std::string(progress) +
         R"(,"stage":"download"})";
}

class EngineInstallTest : public InstallTest {
 protected:
  void SetUp() override {
    InstallTest::SetUp();
    sign_in();
  }

  CommandResult install(std::string_view id = "latest") {
    return engine_install(app(), id, endpoints());
  }

  // Serves an archive of `entries` as release "latest" with the given payload members.
  std::string serve(const std::vector<ZipEntryDef>& entries,
                    std::optional<std::string> version_id = std::nullopt,
                    std::optional<std::string> version = std::nullopt) {
    return standin::serve_engine_release(
        server(), {"latest", zip_bytes(entries), std::move(version_id), std::move(version)});
  }

  // Makes the hub name an archive served by `reply`.
  void serve_archive_reply(Reply reply) {
    const std::string url = standin::serve_archive(server(), "engine.zip", std::move(reply));
    standin::serve_engine_hub(server(), "latest", {{"url", url}});
  }

  [[nodiscard]] fs::path target() const { return data_dir() / "Engine.exe"; }
  [[nodiscard]] std::string success_text() const {
    return "Engine установлен: " + target().string();
  }

  // The store as a fresh process would find it on disk.
  [[nodiscard]] json stored() const {
    std::ifstream in(store_folder() / "engine.json");
    return json::parse(in, nullptr, false);
  }

  // The names in `folder`, hidden ones included.
  static std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.insert(entry.path().filename().string());
    return names;
  }

  // The events, with the run of per-chunk download events folded into one marker line after
  // checking each of them: a whole float percentage that matches its own message, received
  // counts that grow to the total.
  std::vector<std::string> events_with_chunks_checked(std::uint64_t total) {
    std::vector<std::string> out;
    std::uint64_t last = 0;
    const std::regex message(R"(Downloaded (\d+) from (\d+) bytes)");
    for (const auto& [name, payload] : app().events) {
      std::smatch m;
      const std::string text = payload.is_object() ? payload.value("message", "") : "";
      if (name == "manager:progress" && std::regex_match(text, m, message)) {
        const std::uint64_t received = std::stoull(m[1]);
        EXPECT_EQ(std::stoull(m[2]), total);
        EXPECT_GT(received, last);
        last = received;
        EXPECT_EQ(payload["stage"], "download");
        EXPECT_TRUE(payload["progress"].is_number_float()) << payload.dump();
        const double expected =
            std::round(static_cast<double>(received) / static_cast<double>(total) * 100.0);
        EXPECT_EQ(payload["progress"].get<double>(), expected) << payload.dump();
        if (out.empty() || out.back() != "(chunks)") out.push_back("(chunks)");
        continue;
      }
      out.push_back(name + " " + payload.dump());
    }
    EXPECT_EQ(last, total);
    return out;
  }
};

TEST_F(EngineInstallTest, InstallsTheEngineWithItsEventsInOrder) {
  const std::string engine = "#!/bin/sh\necho engine\n" + std::string(300'000, 'x');
  const auto archive = zip_bytes({zip_entry("Engine.exe", engine, Method::stored)});
  standin::serve_engine_release(server(), {"latest", archive, "engine-1.4.0", "1.4.0"});

  EXPECT_EQ(install(), CommandResult(json(success_text())));
  EXPECT_EQ(read(target()), engine);
  struct stat info {};
  ASSERT_EQ(::stat(target().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  // Written beside it under a name of its own, then renamed: nothing else is left.
  EXPECT_EQ(names_in(data_dir()), (std::set<std::string>{".access", ".client", "Engine.exe"}));

  EXPECT_EQ(events_with_chunks_checked(archive->size()),
            (std::vector<std::string>{kGettingMetadata, kDownloading, "(chunks)", kExtracting,
                                      kInstalled, kEngineInstalled}));
  EXPECT_EQ(stored(), json({{"is_installed", true},
                            {"path", target().string()},
                            {"version.id", "engine-1.4.0"},
                            {"version", "1.4.0"}}));
  EXPECT_TRUE(engine_is_installed(app()));
  // One object, two spaces per level, its keys in byte order, no line break at the end.
  std::string indented = R"({
  "is_installed": true,
  "path": PATH,
  "version": "1.4.0",
  "version.id": "engine-1.4.0"
})";
  indented.replace(indented.find("PATH"), 4, json(target().string()).dump());
  EXPECT_EQ(read(store_folder() / "engine.json"), indented);
}

TEST_F(EngineInstallTest, TheHubIsAskedWithTokenAndDeviceHeadersTheArchiveWithNeither) {
  set_client_id("client-9");
  standin::serve_engine_release(
      server(), {"engine-1.5.0-beta.2", zip_bytes({zip_entry("Engine.exe", "e")}), {}, {}});
  ASSERT_EQ(install("engine-1.5.0-beta.2"), CommandResult(json(success_text())));

  const auto seen = server().requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/nuvo/hub/engine/engine-1.5.0-beta.2");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-3f9a");
  EXPECT_EQ(seen[0].header_values("x-client-id"), std::vector<std::string>{"client-9"});
  EXPECT_EQ(seen[0].header("x-current-engine-version"), "NotInstalled");
  for (const char* name : {"x-device-os", "x-device-os-version", "x-device-arch", "x-app-version"})
    EXPECT_TRUE(seen[0].header(name).has_value()) << name;

  EXPECT_EQ(seen[1].method, "GET");
  EXPECT_EQ(seen[1].target, "/archives/engine-engine-1.5.0-beta.2.zip");
  std::vector<std::string> names;
  for (const auto& name : seen[1].header_names()) {
    std::string lower(name);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    names.push_back(lower);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"accept", "host"}));
}

TEST_F(EngineInstallTest, AnArchiveInOneChunkGivesOneWholeChunkEvent) {
  // Eight bytes that are no ZIP archive: the download completes, the opening fails.
  serve_archive_reply(Reply::shared(std::make_shared<const std::string>("12345678")));
  auto answer = install();
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Ошибка открытия zip: ")) << answer.error();
  EXPECT_GT(answer.error().size(), std::string("Ошибка открытия zip: ").size());
  EXPECT_EQ(app().event_texts(),
            (std::vector<std::string>{kGettingMetadata, kDownloading, chunk_event(8, 8, "100.0"),
                                      kExtracting}));
}

TEST_F(EngineInstallTest, TheHubStatusIsNeverExamined) {
  const std::string html = "<html><body>Internal error</body></html>";
  server().reply("GET", kHubLatest, Reply::text(html, 500, "text/html"));
  EXPECT_EQ(install(),
            CommandResult(std::unexpected("Ошибка парсинга JSON: error decoding response body: " +
                                          reader_message(html))));

  server().reply("GET", kHubLatest, Reply::json({{"payload", {{"id", "x"}}}}, 404));
  EXPECT_EQ(install(), CommandResult(std::unexpected("url отсутствует")));

  server().reply("GET", kHubLatest, Reply::text("", 200));
  EXPECT_EQ(install(),
            CommandResult(std::unexpected("Ошибка парсинга JSON: error decoding response body: " +
                                          reader_message(""))));

  // A good location behind a failure status still installs.
  const auto url = standin::serve_archive(server(), "engine.zip",
                                          Reply::shared(zip_bytes({zip_entry("Engine.exe", "e")})));
  server().reply("GET", kHubLatest, Reply::json({{"payload", {{"url", url}}}}, 503));
  EXPECT_EQ(install(), CommandResult(json(success_text())));
}

TEST_F(EngineInstallTest, AHubReplyWithoutAnObjectPayloadOrAStringUrl) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"payload":[{"url":"https://a/b.zip"}]})", "payload не объект"},
      {R"({"payload":"https://a/b.zip"})", "payload не объект"},
      {R"({"payload":null})", "payload не объект"},
      {R"({"url":"https://a/b.zip"})", "payload не объект"},
      {R"([{"payload":{"url":"https://a/b.zip"}}])", "payload не объект"},
      {R"("payload")", "payload не объект"},
      {R"({"payload":{}})", "url отсутствует"},
      {R"({"payload":{"url":null}})", "url отсутствует"},
      {R"({"payload":{"url":7}})", "url отсутствует"},
      {R"({"payload":{"url":["https://a/b.zip"]}})", "url отсутствует"},
  };
  for (const auto& [body, error] : cases) {
    app().events.clear();
    server().reply("GET", kHubLatest, Reply::text(body));
    EXPECT_EQ(install(), CommandResult(std::unexpected(error))) << body;
    EXPECT_EQ(app().event_texts(), std::vector<std::string>{kGettingMetadata}) << body;
  }
}

TEST_F(EngineInstallTest, ALocationThatIsNotHttpsIsRefusedBeforeAnyDownload) {
  const std::string served = standin::serve_archive(
      server(), "engine.zip", Reply::shared(zip_bytes({zip_entry("Engine.exe", "e")})));
  const std::string plain = "http" + served.substr(5);
  for (const std::string& url :
       {plain, std::string("ftp://127.0.0.1/engine.zip"), std::string("/archives/engine.zip"),
        std::string("127.0.0.1/archives/engine.zip"), std::string(""),
        std::string("https//127.0.0.1/engine.zip")}) {
    app().events.clear();
    server().clear_requests();
    standin::serve_engine_hub(server(), "latest", {{"url", url}});
    EXPECT_EQ(install(), CommandResult(std::unexpected("Archive URL must use HTTPS"))) << url;
    EXPECT_EQ(app().event_texts(), std::vector<std::string>{kGettingMetadata}) << url;
    EXPECT_TRUE(server().requests_to("/archives/engine.zip").empty()) << url;
  }
  // The scheme's letter case does not matter, nor blanks around the location.
  for (const std::string& url : {"HTTPS" + served.substr(5), " \t" + served + "\n"}) {
    standin::serve_engine_hub(server(), "latest", {{"url", url}});
    EXPECT_EQ(install(), CommandResult(json(success_text()))) << url;
  }
}

TEST_F(EngineInstallTest, AnArchiveReplyOtherThan200Fails) {
  const std::pair<int, std::string> cases[] = {
      {204, "Ошибка скачивания: HTTP 204 No Content"},
      {206, "Ошибка скачивания: HTTP 206 Partial Content"},
      {404, "Ошибка скачивания: HTTP 404 Not Found"},
      {500, "Ошибка скачивания: HTTP 500 Internal Server Error"},
      {599, "Ошибка скачивания: HTTP 599 <unknown status code>"},
  };
  const auto archive = zip_bytes({zip_entry("Engine.exe", "e")});
  for (const auto& [status, error] : cases) {
    app().events.clear();
    serve_archive_reply(Reply::shared(archive, status));
    EXPECT_EQ(install(), CommandResult(std::unexpected(error))) << status;
    EXPECT_EQ(app().event_texts(), (std::vector<std::string>{kGettingMetadata, kDownloading}))
        << status;
  }
  EXPECT_FALSE(fs::exists(target()));
}

TEST_F(EngineInstallTest, AReplyWithoutContentLengthFailsAfterTheDownloadEvent) {
  const auto archive = build_zip({zip_entry("Engine.exe", "e")});
  serve_archive_reply(
      Reply::text(std::string(archive.begin(), archive.end()), 200, "application/zip").chunked(16));
  EXPECT_EQ(install(), CommandResult(std::unexpected("Can't get content length")));
  EXPECT_EQ(app().event_texts(), (std::vector<std::string>{kGettingMetadata, kDownloading}));
}

TEST_F(EngineInstallTest, TheArchiveLocationMayRedirect) {
  const std::string real = standin::serve_archive(
      server(), "real.zip", Reply::shared(zip_bytes({zip_entry("Engine.exe", "moved")})));
  serve_archive_reply(Reply::redirect(real, 302));
  EXPECT_EQ(install(), CommandResult(json(success_text())));
  EXPECT_EQ(read(target()), "moved");
}

// Downloaded code stays on https: a redirect anywhere else fails with the client's text before
// anything is fetched from there, and the installed engine stays as it was.
TEST_F(EngineInstallTest, ARedirectAwayFromHttpsFailsAndLeavesTheEngineAsItWas) {
  serve({zip_entry("Engine.exe", "old engine")}, "v1", "1.0");
  ASSERT_EQ(install(), CommandResult(json(success_text())));
  const std::string record = read(store_folder() / "engine.json");
  const auto archive = build_zip({zip_entry("Engine.exe", "plain engine")});
  const standin::PlainHttpServer plain(std::string(archive.begin(), archive.end()));
  ASSERT_NE(plain.port(), 0);
  for (const std::string& location : {plain.url("/engine.zip"), std::string("file:///etc/hostname"),
                                      std::string("ftp://127.0.0.1/engine.zip")}) {
    serve_archive_reply(Reply::redirect(location, 302));
    auto answer = install();
    ASSERT_FALSE(answer) << location;
    EXPECT_TRUE(answer.error().starts_with("error sending request for url (")) << answer.error();
    EXPECT_EQ(plain.requests(), 0u) << location;
    EXPECT_EQ(read(target()), "old engine") << location;
    EXPECT_EQ(read(store_folder() / "engine.json"), record) << location;
    EXPECT_EQ(names_in(data_dir()), (std::set<std::string>{".access", ".client", "Engine.exe"}));
  }
}

// An engine entry that expands to far more than its header says: refused at the declared size,
// the installed engine and its record as they were, nothing left beside them.
TEST_F(EngineInstallTest, AnEngineEntryThatRunsPastItsDeclaredSizeIsRefused) {
  serve({zip_entry("Engine.exe", "old engine")}, "v1", "1.0");
  ASSERT_EQ(install(), CommandResult(json(success_text())));
  const std::string record = read(store_folder() / "engine.json");
  serve({test_archives::zip_entry_declaring("Engine.exe", std::string(std::size_t{16} << 20, '\0'),
                                            Method::zstd, 1 << 20)},
        "v2", "2.0");
  EXPECT_EQ(install(), CommandResult(std::unexpected(
                           "ZIP entry Engine.exe holds more than the 1048576 bytes its header declares")));
  EXPECT_EQ(read(target()), "old engine");
  EXPECT_EQ(read(store_folder() / "engine.json"), record);
  EXPECT_EQ(names_in(data_dir()), (std::set<std::string>{".access", ".client", "Engine.exe"}));
  EXPECT_EQ(app().event_texts().back(), kExtracting);
}

// The page's id is one segment of the hub's path, whatever it holds.
TEST_F(EngineInstallTest, TheIdIsOneEncodedSegmentOfTheHubPath) {
  const std::pair<std::string, std::string> cases[] = {
      {"latest", "latest"},
      {"engine-1.5.0-beta.2", "engine-1.5.0-beta.2"},
      {"../../plugins/installed", "..%2F..%2Fplugins%2Finstalled"},
      {"..", "%2E%2E"},
      {"a?b#c", "a%3Fb%23c"},
      {"%2e%2e%2f", "%252e%252e%252f"},
      {"a\\b c", "a%5Cb%20c"},
  };
  for (const auto& [id, segment] : cases) {
    server().clear_requests();
    (void)install(id);
    const auto seen = server().requests();
    ASSERT_EQ(seen.size(), 1u) << id;
    EXPECT_EQ(seen[0].target, std::string(standin::kEngineHubPrefix) + segment) << id;
  }
}

TEST_F(EngineInstallTest, TheFirstEntryWhoseWholeNameEndsWithEngineExeIsInstalledFlat) {
  struct Case {
    std::vector<ZipEntryDef> entries;
    std::optional<std::string> installed;  // none: no entry matches
  };
  const Case cases[] = {
      {{zip_entry("docs/readme.txt", "readme"), zip_entry("old/NotEngine.exe", "not-engine"),
        zip_entry("Engine.exe", "engine")},
       "not-engine"},
      {{zip_entry("bin/", "", Method::stored), zip_entry("bin/Engine.exe", "from-bin")},
       "from-bin"},
      {{zip_entry("MyEngine.exe", "mine"), zip_entry("Engine.exe", "engine")}, "mine"},
      {{zip_entry("engine.exe", "lower"), zip_entry("ENGINE.EXE", "upper")}, std::nullopt},
      {{zip_entry("Engine.exe.bak", "bak"), zip_entry("Engine.exe/", "", Method::stored)},
       std::nullopt},
      {{zip_entry("win\\Engine.exe", "backslash")}, "backslash"},
  };
  for (const Case& c : cases) {
    app().events.clear();
    fs::remove_all(data_dir() / "bin");
    fs::remove(target());
    serve(c.entries);
    const std::string first = c.entries.front().name;
    if (c.installed) {
      EXPECT_EQ(install(), CommandResult(json(success_text()))) << first;
      EXPECT_EQ(read(target()), *c.installed) << first;
      EXPECT_FALSE(fs::exists(data_dir() / "bin")) << first;
    } else {
      EXPECT_EQ(install(), CommandResult(std::unexpected("Engine.exe не найден в архиве")))
          << first;
      EXPECT_EQ(app().event_texts().back(), kExtracting) << first;
      EXPECT_FALSE(fs::exists(target())) << first;
    }
  }
}

TEST_F(EngineInstallTest, EveryMethodOfTheReaderInstalls) {
  std::string content;
  for (int i = 0; i < 40'000; ++i) content += "line " + std::to_string(i * 7919 % 1000) + "\n";
  for (const Method method : {Method::stored, Method::deflate, Method::bzip2, Method::zstd}) {
    fs::remove(target());
    serve(
        {zip_entry("nuvo/readme.txt", "r", method), zip_entry("nuvo/Engine.exe", content, method)});
    EXPECT_EQ(install(), CommandResult(json(success_text()))) << static_cast<int>(method);
    EXPECT_EQ(read(target()), content) << static_cast<int>(method);
  }
}

TEST_F(EngineInstallTest, ADamagedArchiveFailsWithTheReadersText) {
  // A header that cannot be read before the engine's entry: the reader's text, no prefix.
  test_archives::ZipLayout layout;
  auto bytes = build_zip(
      {zip_entry("a.txt", "a"), zip_entry("b.txt", "b"), zip_entry("Engine.exe", "engine")},
      &layout);
  bytes[layout.local_header_offsets[1]] = 'X';
  auto archive = platform::ZipArchive::open(bytes);
  ASSERT_TRUE(archive) << archive.error();
  auto reader_text = archive->entry(1);
  ASSERT_FALSE(reader_text);
  serve_archive_reply(
      Reply::shared(std::make_shared<const std::string>(bytes.begin(), bytes.end())));
  EXPECT_EQ(install(), CommandResult(std::unexpected(reader_text.error())));
  EXPECT_EQ(app().event_texts().back(), kExtracting);

  // Spoilt data in the engine's own entry: the copy fails with the reader's text.
  std::string engine(60'000, '\0');
  for (std::size_t i = 0; i < engine.size(); ++i) engine[i] = static_cast<char>(i * 131 % 251);
  bytes = build_zip({zip_entry("Engine.exe", engine, Method::deflate)}, &layout);
  const std::size_t middle = (layout.data_offsets[0] + layout.central_directory_offset) / 2;
  for (std::size_t i = middle - 50; i < middle + 50; ++i) bytes[i] ^= 0x5A;
  app().events.clear();
  serve_archive_reply(
      Reply::shared(std::make_shared<const std::string>(bytes.begin(), bytes.end())));
  auto answer = install();
  ASSERT_FALSE(answer);
  EXPECT_FALSE(answer.error().empty());
  EXPECT_FALSE(answer.error().starts_with("Ошибка")) << answer.error();
  EXPECT_EQ(app().event_texts().back(), kExtracting);
  // Nothing was recorded of a failed install.
  EXPECT_TRUE(stored().is_discarded());

  // Bytes that are no archive at all: the opening's prefix.
  app().events.clear();
  serve_archive_reply(Reply::shared(std::make_shared<const std::string>(4096, 'Z')));
  answer = install();
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("Ошибка открытия zip: ")) << answer.error();
}

TEST_F(EngineInstallTest, ATargetThatCannotBeWrittenFailsWithTheSystemsText) {
  fs::create_directories(target());  // a folder where the file belongs
  serve({zip_entry("Engine.exe", "e")}, "v1", "1.0");
  // The new engine is written beside it; putting it in the folder's place is what fails.
  EXPECT_EQ(install(), CommandResult(std::unexpected("Is a directory (os error 21)")));
  EXPECT_EQ(app().event_texts().back(), kExtracting);
  // Nothing recorded: no store file, or an empty one.
  EXPECT_EQ(stored().is_discarded() ? json::object() : stored(), json::object());
  EXPECT_EQ(names_in(data_dir()), (std::set<std::string>{".access", ".client", "Engine.exe"}));
}

TEST_F(EngineInstallTest, AnEngineThatRunsIsNotStoppedAndKeepsItsOwnFile) {
  fs::create_directories(data_dir());
  fs::copy_file("/bin/sleep", target());
  pid_t running = 0;
  std::string program = target().string();
  std::string seconds = "60";
  char* argv[] = {program.data(), seconds.data(), nullptr};
  ASSERT_EQ(::posix_spawn(&running, argv[0], nullptr, nullptr, argv, environ), 0);
  serve({zip_entry("Engine.exe", "new engine")});
  EXPECT_EQ(install(), CommandResult(json(success_text())));
  EXPECT_EQ(read(target()), "new engine");
  EXPECT_EQ(::waitpid(running, nullptr, WNOHANG), 0) << "the running engine was stopped";
  // It still runs from the file it was started from, which the install did not write into.
  const fs::path image = "/proc/" + std::to_string(running) + "/exe";
  EXPECT_EQ(read(image), read("/bin/sleep"));
  ::kill(running, SIGKILL);
  ::waitpid(running, nullptr, 0);
  EXPECT_EQ(names_in(data_dir()), (std::set<std::string>{".access", ".client", "Engine.exe"}));
}

using test_support::FileSizeLimit;

TEST_F(EngineInstallTest, AFailedWriteLeavesTheOldEngineWholeAndNoFileBehind) {
  serve({zip_entry("Engine.exe", "old engine")}, "v1", "1.0");
  ASSERT_EQ(install(), CommandResult(json(success_text())));
  const std::string record = read(store_folder() / "engine.json");

  std::string engine(300'000, '\0');
  for (std::size_t i = 0; i < engine.size(); ++i) engine[i] = static_cast<char>(i * 131 % 251);
  // Spoilt data in the middle of the new engine's entry: the reader fails halfway through.
  test_archives::ZipLayout layout;
  auto spoilt = build_zip({zip_entry("Engine.exe", engine, Method::deflate)}, &layout);
  const std::size_t middle = (layout.data_offsets[0] + layout.central_directory_offset) / 2;
  for (std::size_t i = middle - 50; i < middle + 50; ++i) spoilt[i] ^= 0x5A;

  const struct {
    const char* what;
    std::shared_ptr<const std::string> archive;
    rlim_t file_size_limit;
    std::optional<std::string> error;  // none: only that the install failed
  } cases[] = {
      {"the system refuses the write", zip_bytes({zip_entry("Engine.exe", engine)}), 64 << 10,
       "File too large (os error 27)"},
      {"the entry cannot be read",
       std::make_shared<const std::string>(spoilt.begin(), spoilt.end()), RLIM_INFINITY,
       std::nullopt},
  };
  for (const auto& c : cases) {
    app().events.clear();
    standin::serve_engine_release(server(), {"latest", c.archive, "v2", "2.0"});
    CommandResult answer;
    {
      FileSizeLimit limit(c.file_size_limit);
      ASSERT_TRUE(limit.ok()) << c.what;
      answer = install();
    }
    ASSERT_FALSE(answer) << c.what;
    if (c.error) {
      EXPECT_EQ(answer.error(), *c.error) << c.what;
    }
    EXPECT_EQ(read(target()), "old engine") << c.what;
    EXPECT_EQ(names_in(data_dir()), (std::set<std::string>{".access", ".client", "Engine.exe"}))
        << c.what;
    EXPECT_EQ(read(store_folder() / "engine.json"), record) << c.what;
    EXPECT_EQ(app().event_texts().back(), kExtracting) << c.what;
  }
}

// What killed installs left beside the engine goes at the next install; a file that an install
// under way holds, and names an install does not make, stay.
TEST_F(EngineInstallTest, TheNextInstallSweepsWhatAKilledOneLeft) {
  fs::create_directories(data_dir());
  const struct {
    std::string name;
    bool swept;
  } cases[] = {
      {".Engine.exe.a1B2c3", true},
      {".Engine.exe.zzzzzz", true},
      {".Engine.exe.a1B2c", false},    // not a name an install makes
      {".Engine.exe.a1B2c3d", false},  // ditto
      {".Engine.exe.a1-2c3", false},   // ditto
      {"Engine.exe.a1B2c3", false},    // ditto
      {".Engine.exe.held00", false},   // an install under way holds it
  };
  for (const auto& c : cases) write(data_dir() / c.name, std::string(1 << 20, 'e'));
  auto held = platform::hold_entry(data_dir() / ".Engine.exe.held00");
  ASSERT_TRUE(held) << held.error();

  serve({zip_entry("Engine.exe", "engine")}, "v1", "1.0");
  ASSERT_EQ(install(), CommandResult(json(success_text())));
  std::set<std::string> expected = {".access", ".client", "Engine.exe"};
  for (const auto& c : cases)
    if (!c.swept) expected.insert(c.name);
  EXPECT_EQ(names_in(data_dir()), expected);
}

// The engine file and its record agree whenever the install is killed: the states a kill leaves
// at each point of putting a new engine in place, then what the next start finds.
TEST_F(EngineInstallTest, TheEngineFileAndItsRecordAgreeAfterAKillAtAnyPoint) {
  const json v1 = {{"is_installed", true},
                   {"path", target().string()},
                   {"version.id", "v1"},
                   {"version", "1.0"}};
  json v2 = v1;
  v2["version.id"] = "v2";
  v2["version"] = "2.0";
  const fs::path staged = data_dir() / ".Engine.exe.k1LLed";
  const auto identity = [](const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return json({{"device", info.st_dev}, {"inode", info.st_ino}});
  };
  const struct {
    const char* when;
    bool renamed;  // the new engine took Engine.exe's place
    const json& record;
  } cases[] = {
      {"after the note, before the rename", false, v1},
      {"after the rename, before the record", true, v2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    serve({zip_entry("Engine.exe", "engine one")}, "v1", "1.0");
    ASSERT_EQ(install(), CommandResult(json(success_text())));
    ASSERT_EQ(stored(), v1);

    // The new engine, whole beside the old one, and the store's note of it.
    write(staged, "engine two");
    json note = identity(staged);
    note["id"] = "v2";
    note["version"] = "2.0";
    if (c.renamed) fs::rename(staged, target());
    json on_disk = v1;
    on_disk["pending_install"] = note;
    write(store_folder() / "engine.json", on_disk.dump(2));

    // The next start.
    RecordingApp restarted(store_folder());
    settle_engine_record(restarted);
    EXPECT_EQ(stored(), c.record);
    EXPECT_EQ(read(target()), c.renamed ? "engine two" : "engine one");
    EXPECT_TRUE(engine_is_installed(restarted));

    // And the next install leaves nothing of the killed one.
    app_ = std::make_unique<RecordingApp>(store_folder());
    serve({zip_entry("Engine.exe", "engine three")}, "v3", "3.0");
    ASSERT_EQ(install(), CommandResult(json(success_text())));
    EXPECT_EQ(stored()["version"], "3.0");
    EXPECT_EQ(names_in(data_dir()), (std::set<std::string>{".access", ".client", "Engine.exe"}));
  }
}

TEST_F(EngineInstallTest, KeysTheHubDoesNotGiveAsTextKeepTheirEarlierValues) {
  serve({zip_entry("Engine.exe", "one")}, "engine-1.0", "1.0");
  ASSERT_EQ(install(), CommandResult(json(success_text())));

  // A later hub reply with an id that is a number and no version.
  const auto url = standin::serve_archive(
      server(), "engine-2.zip", Reply::shared(zip_bytes({zip_entry("Engine.exe", "two")})));
  standin::serve_engine_hub(server(), "latest", {{"url", url}, {"id", 7}});
  ASSERT_EQ(install(), CommandResult(json(success_text())));
  EXPECT_EQ(read(target()), "two");
  EXPECT_EQ(stored(), json({{"is_installed", true},
                            {"path", target().string()},
                            {"version.id", "engine-1.0"},
                            {"version", "1.0"}}));

  standin::serve_engine_hub(server(), "latest",
                            {{"url", url}, {"id", "engine-3"}, {"version", json::object()}});
  ASSERT_EQ(install(), CommandResult(json(success_text())));
  EXPECT_EQ(stored()["version.id"], "engine-3");
  EXPECT_EQ(stored()["version"], "1.0");
  // The next request tells the server which version is installed.
  server().clear_requests();
  ASSERT_EQ(install(), CommandResult(json(success_text())));
  EXPECT_EQ(server().requests_to(kHubLatest).at(0).header("x-current-engine-version"), "1.0");
}

TEST_F(EngineInstallTest, AnInstallWhoseRecordCannotBeSavedFails) {
  // The next start would know of no engine: the page must not hear of a success, and the engine
  // in place stays.
  const std::string prefix = "Engine not installed, engine.json was not saved: ";
  const struct {
    const char* what;
    std::function<void()> block;
    std::string error;
  } cases[] = {
      {"the store does not open", [&] { app().store_error = "cannot open the store"; },
       prefix + "cannot open the store"},
      {"engine.json is a folder",
       [&] {
         app().store_error.reset();
         fs::create_directories(store_folder() / "engine.json");
       },
       prefix + "Is a directory (os error 21)"},
  };
  fs::create_directories(data_dir());
  std::ofstream(target()) << "old engine";
  serve({zip_entry("Engine.exe", "engine")}, "v1", "1.0");
  for (const auto& c : cases) {
    c.block();
    app().events.clear();
    EXPECT_EQ(install(), CommandResult(std::unexpected(c.error))) << c.what;
    EXPECT_EQ(read(target()), "old engine") << c.what;
    EXPECT_EQ(app().event_texts().back(), kExtracting) << c.what;
    // A fresh start finds no record.
    RecordingApp fresh(store_folder());
    EXPECT_FALSE(engine_is_installed(fresh)) << c.what;
  }
}

TEST_F(EngineInstallTest, SignedOutSendsNothing) {
  fs::remove(data_dir() / ".access");
  EXPECT_EQ(install(), CommandResult(std::unexpected("Access token not found")));
  EXPECT_EQ(app().event_texts(), std::vector<std::string>{kGettingMetadata});
  EXPECT_TRUE(server().requests().empty());
  EXPECT_FALSE(fs::exists(data_dir() / ".client"));
}

TEST_F(EngineInstallTest, AHubThatCannotBeReachedFailsWithTheClientsText) {
  const api::Endpoints nowhere{"https://127.0.0.1:1", "https://127.0.0.1:1"};
  auto answer = engine_install(app(), "latest", nowhere);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with(
      "error sending request for url (https://127.0.0.1:1/nuvo/hub/engine/latest)"))
      << answer.error();
  EXPECT_EQ(app().event_texts(), std::vector<std::string>{kGettingMetadata});
}

TEST_F(EngineInstallTest, AnArchiveThatBreaksOffMidwayFailsWithTheClientsText) {
  serve_archive_reply(Reply::text(std::string(5000, 'a'), 200, "application/zip").truncated());
  auto answer = install();
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().starts_with("error reading response body for url ("))
      << answer.error();
  EXPECT_EQ(app().event_texts().back(), chunk_event(5000, 5016, "100.0"));
}

// The demo run's hub serves one demo engine for every id.
TEST_F(EngineInstallTest, TheDemoEngineInstallsForAnyId) {
  standin::serve_demo_content(server());
  for (const auto& [id, version] :
       {std::pair{"latest", "1.4.0"}, std::pair{"engine-1.5.0-beta.2", "1.5.0-beta.2"}}) {
    EXPECT_EQ(install(id), CommandResult(json(success_text()))) << id;
    EXPECT_EQ(stored()["version.id"], id);
    EXPECT_EQ(stored()["version"], version);
  }
  EXPECT_TRUE(read(target()).starts_with("#!/bin/sh\n"));
  // A script the shell accepts.
  const std::string check = "sh -n '" + target().string() + "'";
  EXPECT_EQ(std::system(check.c_str()), 0);
}

// ---- the archive download rule and the progress numbers on their own

// The anonymous memory this process holds in pages now.
std::uint64_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("RssAnon:")) return std::stoull(line.substr(8)) << 10;
  return 0;
}

// Caps this process's address space a little above what it uses, downloads `url` and answers
// whether the download was refused for want of memory.
bool refused_under_a_capped_address_space(const std::string& url) {
  // The desktop's proxy lookup runs on threads of GLib's own, which a capped process may fail to
  // start; a loopback download needs no proxy.
  ::setenv("no_proxy", "127.0.0.1", 1);
  std::ifstream status("/proc/self/status");
  std::string line;
  std::uint64_t used_kib = 0;
  while (std::getline(status, line))
    if (line.starts_with("VmSize:")) used_kib = std::stoull(line.substr(7));
  const rlim_t cap = (used_kib << 10) + (std::uint64_t{256} << 20);
  const rlimit limit{cap, cap};
  if (::setrlimit(RLIMIT_AS, &limit) != 0) return false;
  auto result = api::download_archive(url, {});
  const bool refused =
      !result && result.error() == "Cannot reserve 1073741824 bytes for the archive: out of memory";
  if (!refused) std::fprintf(stderr, "%s\n", result ? "downloaded" : result.error().c_str());
  return refused;
}

class DownloadTest : public InstallTest {
 protected:
  // The body of a test process that ends here: what the fixture would remove at the end goes
  // first, then the process with 0 when the download was refused for want of memory.
  [[noreturn]] void exit_after_capped_download(const std::string& url) {
    const bool refused = refused_under_a_capped_address_space(url);
    server_.reset();
    home_.reset();
    std::_Exit(refused ? 0 : 1);
  }
};

TEST_F(DownloadTest, ChunkPercentagesRoundHalfAwayFromZero) {
  const struct {
    std::uint64_t done, total;
    double percent;
  } cases[] = {
      {1, 8, 13.0}, {1, 3, 33.0},  {2, 3, 67.0},      {1, 200, 1.0}, {3, 200, 2.0},
      {0, 5, 0.0},  {8, 8, 100.0}, {199, 200, 100.0}, {9, 8, 113.0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(api::percentage(c.done, c.total), c.percent) << c.done << "/" << c.total;
  EXPECT_TRUE(std::isnan(api::percentage(0, 0)));
  EXPECT_TRUE(std::isinf(api::percentage(3, 0)));

  EXPECT_EQ(api::to_json(api::ProgressPayload::fraction("download", 25.0, "m")).dump(),
            R"({"message":"m","progress":25.0,"stage":"download"})");
  EXPECT_EQ(
      api::to_json(api::ProgressPayload::fraction("extract", api::percentage(0, 0), "m")).dump(),
      R"({"message":"m","progress":null,"stage":"extract"})");
  EXPECT_EQ(
      api::to_json(api::ProgressPayload::fraction("extract", api::percentage(1, 0), "m")).dump(),
      R"({"message":"m","progress":null,"stage":"extract"})");
  EXPECT_EQ(api::to_json(api::ProgressPayload::step("install", 100, "done")).dump(),
            R"({"message":"done","progress":100,"stage":"install"})");
}

TEST_F(DownloadTest, AnAnnouncedLengthOverTheLimitFailsBeforeTheBody) {
  const std::string url = standin::serve_archive(
      server(), "big.zip", Reply::shared(std::make_shared<const std::string>(100, 'b')));
  api::ArchiveDownload how;
  int chunks = 0;
  how.on_chunk = [&](std::uint64_t, std::uint64_t) { ++chunks; };
  how.max_length = 99;
  auto refused = api::download_archive(url, how);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Archive too large: 100 bytes, at most 99 bytes are accepted");
  EXPECT_EQ(chunks, 0);

  how.max_length = 100;
  auto taken = api::download_archive(url, how);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(taken->size(), 100u);
  EXPECT_EQ(api::kMaxArchiveLength, std::uint64_t{2147483648});
}

// A chunk is a read of at least the read size, however small the pieces the client hands over
// (16 KB records over TLS): a 2 MiB and 100 bytes body gives at most five events, each at least
// 512 KiB after the one before, the last one for the whole body.
TEST_F(DownloadTest, ChunkEventsComeOncePerReadSizeAndOnceForTheRest) {
  constexpr std::uint64_t kSize = (std::uint64_t{2} << 20) + 100;
  const std::string url = standin::serve_archive(
      server(), "sized.zip", Reply::shared(std::make_shared<const std::string>(kSize, 's')));
  api::ArchiveDownload how;
  std::vector<std::uint64_t> received;
  how.on_chunk = [&](std::uint64_t done, std::uint64_t total) {
    EXPECT_EQ(total, kSize);
    received.push_back(done);
  };
  auto taken = api::download_archive(url, how);
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(taken->size(), kSize);
  ASSERT_FALSE(received.empty());
  EXPECT_LE(received.size(), 5u) << ::testing::PrintToString(received);
  EXPECT_GE(received.front(), api::kArchiveReadSize) << ::testing::PrintToString(received);
  for (std::size_t i = 1; i + 1 < received.size(); ++i)
    EXPECT_GE(received[i] - received[i - 1], api::kArchiveReadSize)
        << ::testing::PrintToString(received);
  EXPECT_EQ(received.back(), kSize);
}

// A reply that announces a gibibyte, sends a few bytes and stalls takes memory for what came, not
// for what was announced. The window is the time the buffer's readier would need to make tens of
// mebibytes ready ahead; it has nothing to await that shows it holding back.
TEST_F(DownloadTest, AnAnnouncedGibibyteThatStallsTakesLittleMemory) {
  constexpr std::uint64_t kAnnounced = std::uint64_t{1} << 30;
  constexpr std::uint64_t kBound = std::uint64_t{64} << 20;
  const std::string url = standin::serve_archive(
      server(), "stalled.zip",
      Reply::text("PK\x03\x04", 200, "application/zip").announce(kAnnounced).pause_after(4));
  const std::uint64_t before = resident_bytes();
  std::promise<void> arrived;
  api::ArchiveDownload how;
  how.read_size = 1;
  how.on_chunk = [&](std::uint64_t received, std::uint64_t total) {
    EXPECT_EQ(total, kAnnounced);
    if (received == 4) arrived.set_value();
  };
  std::optional<std::expected<platform::LargeBuffer, std::string>> result;
  std::thread download([&] { result.emplace(api::download_archive(url, how)); });
  const bool came = arrived.get_future().wait_for(30s) == std::future_status::ready;
  std::uint64_t most = resident_bytes();
  for (const auto until = std::chrono::steady_clock::now() + 2s;
       came && most - before < kBound && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(20ms);
    most = std::max(most, resident_bytes());
  }
  server().release_paused();
  download.join();
  ASSERT_TRUE(came);
  EXPECT_LT(most - before, kBound) << "resident memory grew by " << ((most - before) >> 20)
                                   << " MiB";
  ASSERT_TRUE(result);
  ASSERT_FALSE(*result);
  EXPECT_TRUE(result->error().starts_with("error reading response body for url ("))
      << result->error();
}

// The announced length cannot be reserved: an error text, and the process goes on. Run in a
// process of its own whose address space is capped just above what it uses.
TEST_F(DownloadTest, ABufferThatCannotBeReservedIsAnErrorNotACrash) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr std::uint64_t kAnnounced = std::uint64_t{1} << 30;  // 1 GiB, under the limit
  const std::string url = standin::serve_archive(
      server(), "huge.zip", Reply::text("PK", 200, "application/zip").announce(kAnnounced));
  EXPECT_EXIT(exit_after_capped_download(url), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace nuvo::install_test
