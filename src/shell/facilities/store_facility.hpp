// JSON-file stores in the application's own data folder (<data home>/<identifier>).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "shell/shell.hpp"
#include "shell/store.hpp"

namespace nuvo::shell {

class StoreFacility : public Facility {
 public:
  [[nodiscard]] std::string_view name() const override { return "store"; }
  std::expected<void, std::string> setup(App& app) override;
  void on_event(App& app, const RunEvent& event) override;
  bool handle(App& app, std::string_view command, Invoke& call) override;
  [[nodiscard]] StoreCollection& stores() { return *stores_; }

 private:
  friend struct StoreCommands;  // the page commands, in store_facility.cpp
  std::unique_ptr<StoreCollection> stores_;
  std::map<std::int64_t, std::shared_ptr<Store>> handles_;  // page resource ids
  std::map<std::string, std::int64_t> rids_;                // by the path the page loaded
  std::int64_t next_handle_ = 1;
};

}  // namespace nuvo::shell
