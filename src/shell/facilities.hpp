// The shell's facilities, registered by the start-up in a fixed order. Each one grows its
// commands as the program needs them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shell/shell.hpp"
#include "shell/store.hpp"

namespace nuvo::shell {

// Application events for pages: listen, unlisten. A core facility the builder always adds.
class EventFacility : public Facility {
 public:
  [[nodiscard]] std::string_view name() const override { return "event"; }
  bool handle(App& app, std::string_view command, Invoke& call) override;
};

// Application information: version, name, identifier, bundle type, the shell's version.
class AppInfoFacility : public Facility {
 public:
  [[nodiscard]] std::string_view name() const override { return "app"; }
  bool handle(App& app, std::string_view command, Invoke& call) override;
};

// The program's windows: minimise, close, move, maximise, and cheap queries.
class WindowFacility : public Facility {
 public:
  [[nodiscard]] std::string_view name() const override { return "window"; }
  [[nodiscard]] std::string page_script() const override;  // the drag region
  bool handle(App& app, std::string_view command, Invoke& call) override;
};

// Windows with a web view of their own, opened by the page.
class WebviewFacility : public Facility {
 public:
  [[nodiscard]] std::string_view name() const override { return "webview"; }
  bool handle(App& app, std::string_view command, Invoke& call) override;
};

// Path arithmetic on texts.
class PathFacility : public Facility {
 public:
  [[nodiscard]] std::string_view name() const override { return "path"; }
  bool handle(App& app, std::string_view command, Invoke& call) override;
};

// A facility whose commands the program grants but does not offer (images, menus, tray, ...).
class UnsupportedFacility : public Facility {
 public:
  explicit UnsupportedFacility(std::string name) : name_(std::move(name)) {}
  [[nodiscard]] std::string_view name() const override { return name_; }

 private:
  std::string name_;
};

class OsFacility : public Facility {
 public:
  [[nodiscard]] std::string_view name() const override { return "os"; }
  bool handle(App& app, std::string_view command, Invoke& call) override;
};

// Native message boxes, for the page's window.alert and window.confirm and for the dialog
// commands.
class DialogFacility : public Facility {
 public:
  [[nodiscard]] std::string_view name() const override { return "dialog"; }
  bool handle(App& app, std::string_view command, Invoke& call) override;
};

// JSON-file stores in the application's own data folder (<data home>/<identifier>).
class StoreFacility : public Facility {
 public:
  [[nodiscard]] std::string_view name() const override { return "store"; }
  std::expected<void, std::string> setup(App& app) override;
  void on_event(App& app, const RunEvent& event) override;
  bool handle(App& app, std::string_view command, Invoke& call) override;
  [[nodiscard]] StoreCollection& stores() { return *stores_; }

 private:
  std::unique_ptr<StoreCollection> stores_;
  std::map<std::int64_t, std::shared_ptr<Store>> handles_;  // page resource ids
  std::map<std::string, std::int64_t> rids_;                // by the path the page loaded
  std::int64_t next_handle_ = 1;
};

using SecondInstanceCallback =
    std::function<void(App&, const std::vector<std::string>& args, const std::string& cwd)>;

// One instance per user session: a second launch hands its arguments to the running instance,
// waits for it to handle them, and ends with exit code 0 inside the build step.
class SingleInstanceFacility : public Facility {
 public:
  explicit SingleInstanceFacility(SecondInstanceCallback callback)
      : callback_(std::move(callback)) {}
  [[nodiscard]] std::string_view name() const override { return "single-instance"; }
  std::expected<void, std::string> setup(App& app) override;

 private:
  SecondInstanceCallback callback_;
};

// Registers the configured URL schemes with the desktop for the current user.
class DeepLinkFacility : public Facility {
 public:
  [[nodiscard]] std::string_view name() const override { return "deep-link"; }
  std::expected<void, std::string> setup(App& app) override;
  bool handle(App& app, std::string_view command, Invoke& call) override;
  // Registers every scheme of the configuration's desktop list, stopping at the first failure.
  std::expected<void, std::string> register_all();

 private:
  std::string identifier_;
  std::string display_name_;
  std::vector<std::string> schemes_;
};

class UpdaterFacility : public Facility {
 public:
  [[nodiscard]] std::string_view name() const override { return "updater"; }
};

// Opens URLs in the default handler (within the opener scope) and reveals files.
class OpenerFacility : public Facility {
 public:
  [[nodiscard]] std::string_view name() const override { return "opener"; }
  [[nodiscard]] std::string page_script() const override;
  bool handle(App& app, std::string_view command, Invoke& call) override;
};

}  // namespace nuvo::shell
