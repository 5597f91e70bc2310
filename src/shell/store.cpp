#include "shell/store.hpp"

#include "shell/store_file.hpp"

#include "platform/files.hpp"
#include "platform/json_depth.hpp"
#include "platform/os_error.hpp"

namespace nuvo::shell {
namespace {

namespace fs = std::filesystem;

StoreData read_store_file(const fs::path& path) {
  auto bytes = platform::read_whole_file(path);
  if (!bytes) return {};
  return parse_store_text(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

}  // namespace

StoreData parse_store_text(std::string_view text) {
  StoreData data;
  // Nesting deep enough to exhaust the stack is refused before the reader sees it, as for every
  // other JSON from outside: such a file would otherwise end the program at every start.
  if (!platform::json_depth_within(text)) return data;
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return data;
  for (auto& [key, value] : parsed.items()) data.emplace(key, value);
  return data;
}

std::string store_text(const StoreData& data) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [k, v] : data) object[k] = v;
  // One object, two spaces per level: the form of "engine.json", and so of every store file.
  return object.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Store::Store(fs::path path, std::chrono::milliseconds auto_save)
    : path_(std::move(path)), auto_save_(auto_save), data_(read_store_file(path_)) {
  saver_ = std::thread([this] { saver_loop(); });
}

Store::~Store() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  saver_.join();
  std::lock_guard lock(mutex_);
  if (dirty_) (void)write_locked();
}

std::optional<nlohmann::json> Store::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return it->second;
}

void Store::set(std::string_view key, nlohmann::json value) {
  std::lock_guard lock(mutex_);
  data_.insert_or_assign(std::string(key), std::move(value));
  changed();
}

bool Store::has(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return data_.contains(key);
}

bool Store::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = data_.find(key);
  if (it == data_.end()) return false;
  data_.erase(it);
  changed();
  return true;
}

void Store::clear() {
  std::lock_guard lock(mutex_);
  data_.clear();
  changed();
}

std::vector<std::string> Store::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [k, v] : data_) out.push_back(k);
  return out;
}

std::vector<nlohmann::json> Store::values() const {
  std::lock_guard lock(mutex_);
  std::vector<nlohmann::json> out;
  for (const auto& [k, v] : data_) out.push_back(v);
  return out;
}

std::vector<std::pair<std::string, nlohmann::json>> Store::entries() const {
  std::lock_guard lock(mutex_);
  return {data_.begin(), data_.end()};
}

std::size_t Store::length() const {
  std::lock_guard lock(mutex_);
  return data_.size();
}

void Store::reload() {
  auto fresh = read_store_file(path_);
  std::lock_guard lock(mutex_);
  data_ = std::move(fresh);
  dirty_ = false;
}

std::expected<void, std::string> Store::save() {
  std::lock_guard lock(mutex_);
  return write_locked();
}

void Store::changed() {
  dirty_ = true;
  due_ = std::chrono::steady_clock::now() + auto_save_;
  wake_.notify_all();
}

void Store::saver_loop() {
  // A save that failed (a full disk, a folder in the file's place) is tried again at the next
  // change, at the exit, or after this long, rather than at once and for ever.
  constexpr auto kRetryAfterFailure = std::chrono::seconds(30);
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || dirty_; });
    if (stopping_) return;
    // Each change moves the deadline: the save comes once the changes have paused.
    while (dirty_ && !stopping_ && std::chrono::steady_clock::now() < due_)
      wake_.wait_until(lock, due_);
    if (stopping_) return;
    if (dirty_ && !write_locked()) due_ = std::chrono::steady_clock::now() + kRetryAfterFailure;
  }
}

std::expected<void, std::string> Store::write_locked() {
  const std::string text = store_text(data_);
  std::error_code ec;
  fs::create_directories(path_.parent_path(), ec);
  if (ec) return std::unexpected(platform::os_error_text(ec.value()));
  auto written = platform::replace_file(
      path_, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
      fs::perms::owner_read | fs::perms::owner_write);
  if (!written) return written;
  dirty_ = false;
  return {};
}

StoreCollection::StoreCollection(FolderResolver folder, std::chrono::milliseconds auto_save)
    : folder_(std::move(folder)), auto_save_(auto_save) {}

std::expected<std::shared_ptr<Store>, std::string> StoreCollection::open(std::string_view file) {
  fs::path relative(file);
  bool plain = !file.empty() && relative.is_relative();
  for (const auto& part : relative)
    if (part == ".." || part == ".") plain = false;
  if (!plain) return std::unexpected("invalid store path `" + std::string(file) + "`");

  // One object per file, however the name spells it ("a//b.json" is "a/b.json").
  const std::string key = relative.lexically_normal().string();
  std::lock_guard lock(mutex_);
  if (auto it = stores_.find(key); it != stores_.end()) return it->second;
  auto folder = folder_();
  if (!folder) return std::unexpected(folder.error());
  auto store = std::make_shared<Store>(*folder / key, auto_save_);
  stores_.emplace(key, store);
  return store;
}

std::expected<void, std::string> StoreCollection::save_all() {
  std::vector<std::shared_ptr<Store>> open;
  {
    std::lock_guard lock(mutex_);
    for (auto& [name, store] : stores_) open.push_back(store);
  }
  std::expected<void, std::string> first;
  for (auto& store : open) {
    auto saved = store->save();
    if (!saved && first) first = saved;
  }
  return first;
}

}  // namespace nuvo::shell
