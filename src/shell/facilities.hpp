// The shell's facilities, registered by the start-up in a fixed order. Each one grows its
// commands as the program needs them.
#pragma once

#include <functional>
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

class OsFacility : public Facility {
 public:
  [[nodiscard]] std::string_view name() const override { return "os"; }
};

// Routes the page's window.alert and window.confirm to native message boxes.
class DialogFacility : public Facility {
 public:
  [[nodiscard]] std::string_view name() const override { return "dialog"; }
};

// JSON-file stores in the application's own data folder (<data home>/<identifier>).
class StoreFacility : public Facility {
 public:
  [[nodiscard]] std::string_view name() const override { return "store"; }
  std::expected<void, std::string> setup(App& app) override;
  void on_event(App& app, const RunEvent& event) override;
  [[nodiscard]] StoreCollection& stores() { return *stores_; }

 private:
  std::unique_ptr<StoreCollection> stores_;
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

class OpenerFacility : public Facility {
 public:
  [[nodiscard]] std::string_view name() const override { return "opener"; }
};

}  // namespace nuvo::shell
