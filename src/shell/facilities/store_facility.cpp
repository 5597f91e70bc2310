/*
 * Page commands on JSON key-value stores kept by a StoreCollection in the application's data
 * folder. setup creates the collection with a lambda that yields <roaming data home>/<identifier>
 * or the error from finding the data home, so setup must run before any command reaches stores_.
 * "load" gives each store path a resource id; every other command names its store by "rid" through
 * handles_. StoreCommands is a friend so its static functions reach those maps, and the on_store
 * and on_key templates check their arguments before the body runs. On exit every open store is
 * saved.
 */
#include "shell/facilities/store_facility.hpp"

#include "platform/known_folders.hpp"
#include "shell/facilities/command_table.hpp"

namespace nuvo::shell {

using nlohmann::json;

std::expected<void, std::string> StoreFacility::setup(App& app) {
  // The identifier is copied into the lambda by value, so the lambda does not depend on the config
  // object.
  std::string identifier = app.config().identifier;
  stores_ = std::make_unique<StoreCollection>(
      [identifier]() -> std::expected<std::filesystem::path, std::string> {
        auto home = platform::roaming_data_home();
        if (!home) return std::unexpected(home.error());
        return *home / identifier;
      });
  return {};
}

void StoreFacility::on_event(App&, const RunEvent& event) {
  // The final exit writes every open store before the process ends.
  if (event.kind == RunEventKind::exit && stores_) (void)stores_->save_all();
}

struct StoreCommands {
  // "load" opens the store of "path" and answers its resource id, the same one for every load of
  // one path; "get_store" answers that id, or null before the first load.
  static void load(StoreFacility& self, const CommandContext& c) {
    auto path = c.string_arg("path");
    if (!path) return c.missing("path");
    auto known = self.rids_.find(*path);
    // "get_store" shares this function but returns here, so it never opens a store.
    if (c.command == "get_store")
      return c.answer(known == self.rids_.end() ? json(nullptr) : json(known->second));
    // Checking rids_ first keeps one id per path: loading "a.json" twice answers the same id both
    // times.
    if (known != self.rids_.end()) return c.answer(known->second);
    auto store = self.stores_->open(*path);
    if (!store) return c.fail(store.error());
    // Ids start at 1 and only grow, so the first store is 1, the next 2.
    std::int64_t rid = self.next_handle_++;
    self.handles_.emplace(rid, *store);
    self.rids_.emplace(*path, rid);
    c.answer(rid);
  }

  // A command on the store that "rid" names.
  template <void (*Body)(const CommandContext&, Store&)>
  static void on_store(StoreFacility& self, const CommandContext& c) {
    const json* rid = c.member("rid");
    // is_number_integer refuses 1.5 and "1", and both are reported as a missing rid.
    if (!rid || !rid->is_number_integer()) return c.missing("rid");
    auto it = self.handles_.find(rid->get<std::int64_t>());
    // dump() writes the id as JSON, giving "no store with resource id 7".
    if (it == self.handles_.end()) return c.fail("no store with resource id " + rid->dump());
    Body(c, *it->second);
  }

  // A command on the "key" of the store that "rid" names.
  template <void (*Body)(const CommandContext&, Store&, const std::string&)>
  static void on_key(const CommandContext& c, Store& store) {
    auto key = c.string_arg("key");
    if (!key) return c.missing("key");
    Body(c, store, *key);
  }

  static void set(const CommandContext& c, Store& store) {
    auto key = c.string_arg("key");
    const json* value = c.member("value");
    // When both are missing the key is named, because it is checked first.
    if (!key || !value) return c.missing(key ? "value" : "key");
    store.set(*key, *value);
    c.answer(nullptr);
  }
  static void get(const CommandContext& c, Store& store, const std::string& key) {
    auto value = store.get(key);
    // The pair [value, found] tells a stored null from an absent key: absent gives [null, false],
    // a stored null gives [null, true].
    c.answer(json::array({value ? *value : json(nullptr), value.has_value()}));
  }
  static void has(const CommandContext& c, Store& store, const std::string& key) {
    c.answer(store.has(key));
  }
  static void remove(const CommandContext& c, Store& store, const std::string& key) {
    c.answer(store.remove(key));
  }
  static void clear(const CommandContext& c, Store& store) {
    store.clear();
    c.answer(nullptr);
  }
  static void keys(const CommandContext& c, Store& store) { c.answer(store.keys()); }
  static void values(const CommandContext& c, Store& store) { c.answer(store.values()); }
  static void length(const CommandContext& c, Store& store) { c.answer(store.length()); }
  static void entries(const CommandContext& c, Store& store) {
    json list = json::array();
    for (auto& [k, v] : store.entries()) list.push_back(json::array({k, v}));
    c.answer(list);
  }
  static void reload(const CommandContext& c, Store& store) {
    store.reload();
    c.answer(nullptr);
  }
  static void save(const CommandContext& c, Store& store) {
    auto saved = store.save();
    if (!saved) return c.fail(saved.error());
    c.answer(nullptr);
  }
};

namespace {

using S = StoreCommands;

// "set" is wrapped only by on_store because it reads its key together with "value" itself; "clear"
// and "reset" run the same body.
constexpr FacilityCommand<StoreFacility> kCommands[] = {
    {"load", S::load},
    {"get_store", S::load},
    {"set", S::on_store<S::set>},
    {"get", S::on_store<S::on_key<S::get>>},
    {"has", S::on_store<S::on_key<S::has>>},
    {"delete", S::on_store<S::on_key<S::remove>>},
    {"clear", S::on_store<S::clear>},
    {"reset", S::on_store<S::clear>},
    {"keys", S::on_store<S::keys>},
    {"values", S::on_store<S::values>},
    {"length", S::on_store<S::length>},
    {"entries", S::on_store<S::entries>},
    {"reload", S::on_store<S::reload>},
    {"save", S::on_store<S::save>},
};

}  // namespace

bool StoreFacility::handle(App& app, std::string_view command, Invoke& call) {
  return run_command(kCommands, *this, app, command, call);
}

}  // namespace nuvo::shell
