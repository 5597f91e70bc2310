#include "platform/data_protection.hpp"

#include <libsecret/secret.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

#include "platform/random.hpp"

namespace nuvo::platform {

namespace {

constexpr std::size_t kKeySize = crypto_secretbox_KEYBYTES;
constexpr std::size_t kNonceSize = crypto_secretbox_NONCEBYTES;
constexpr std::size_t kHeaderSize = kProtectedMagic.size() + kNonceSize;

static_assert(kKeySize == 32);

// Wipes itself, so a key never lingers in freed memory.
struct Key {
  std::array<std::uint8_t, kKeySize> bytes{};
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

const SecretSchema* key_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = kProtectionKeySchema.data();
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {kProtectionKeyAttribute.data(), SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

bool sodium_ready() {
  // A function-local static is initialised once, thread-safely.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::string take_message(GError* error) {
  std::string message = error->message != nullptr ? error->message : "unknown keyring error";
  g_error_free(error);
  return message;
}

enum class Lookup { found, missing, unreadable };

// Fills `key` from the keyring item; a keyring that cannot be reached is an error.
std::expected<Lookup, std::string> lookup_key(Key& key) {
  GError* error = nullptr;
  gchar* stored =
      secret_password_lookup_sync(key_schema(), nullptr, &error, kProtectionKeyAttribute.data(),
                                  kProtectionKeyAttributeValue.data(), nullptr);
  if (error != nullptr) return std::unexpected(take_message(error));
  if (stored == nullptr) return Lookup::missing;
  std::size_t length = 0;
  const int rc = sodium_base642bin(key.bytes.data(), key.bytes.size(), stored, std::strlen(stored),
                                   nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
  secret_password_free(stored);
  return rc == 0 && length == kKeySize ? Lookup::found : Lookup::unreadable;
}

std::expected<void, std::string> store_key(const Key& key) {
  std::array<char, sodium_base64_ENCODED_LEN(kKeySize, sodium_base64_VARIANT_ORIGINAL)> text{};
  sodium_bin2base64(text.data(), text.size(), key.bytes.data(), key.bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(
      key_schema(), SECRET_COLLECTION_DEFAULT, kProtectionKeyLabel.data(), text.data(), nullptr,
      &error, kProtectionKeyAttribute.data(), kProtectionKeyAttributeValue.data(), nullptr);
  sodium_memzero(text.data(), text.size());
  if (error != nullptr) return std::unexpected(take_message(error));
  if (!stored) return std::unexpected(std::string("the keyring did not store the key"));
  return {};
}

// The key as last read from (or stored in) the keyring, so that reading the token does not wait on
// a D-Bus round trip each time. It lives in locked, guarded memory (sodium_malloc), never in a
// swap file. Only a successful read fills it; a failed one leaves it as it was.
class KeyCache {
 public:
  bool copy_to(Key& key) {
    std::lock_guard lock(mutex_);
    if (!filled_) return false;
    std::memcpy(key.bytes.data(), slot(), kKeySize);
    return true;
  }
  void keep(const Key& key) {
    std::lock_guard lock(mutex_);
    if (slot() == nullptr) return;  // no locked memory to be had: simply ask the keyring each time
    std::memcpy(slot(), key.bytes.data(), kKeySize);
    filled_ = true;
  }
  void forget() {
    std::lock_guard lock(mutex_);
    if (slot() != nullptr) sodium_memzero(slot(), kKeySize);
    filled_ = false;
  }

 private:
  std::uint8_t* slot() {
    if (memory_ == nullptr && sodium_ready())
      memory_ = static_cast<std::uint8_t*>(sodium_malloc(kKeySize));
    return memory_;
  }
  std::mutex mutex_;
  std::uint8_t* memory_ = nullptr;  // kept for the life of the process
  bool filled_ = false;
};

KeyCache& key_cache() {
  static KeyCache* cache = new KeyCache;  // never destroyed: readers may run during exit
  return *cache;
}

// Two threads that both find no key must not each make one: the second would replace the
// first, and whatever the first sealed would never open again.
std::mutex key_creation_mutex;

std::expected<void, std::string> lookup_or_create_key(Key& key) {
  std::lock_guard lock(key_creation_mutex);
  auto found = lookup_key(key);
  if (!found) return std::unexpected(found.error());
  if (*found == Lookup::found) {
    key_cache().keep(key);
    return {};
  }
  // No key, or one that nothing can have been sealed with: make a fresh one.
  fill_random(key.bytes);
  if (auto stored = store_key(key); !stored) return stored;
  // Another process may have stored its own key at the same moment; the keyring keeps one,
  // and that is the one to seal with.
  found = lookup_key(key);
  if (!found) return std::unexpected(found.error());
  if (*found != Lookup::found) return std::unexpected(std::string("the key did not read back"));
  key_cache().keep(key);
  return {};
}

// The key as the keyring holds it now, kept for the next reads when it is there.
std::expected<void, std::string> read_key(Key& key) {
  auto found = lookup_key(key);
  if (!found) return std::unexpected(found.error());
  if (*found == Lookup::missing) return std::unexpected(std::string("no protection key"));
  if (*found == Lookup::unreadable) {
    return std::unexpected(std::string("the protection key is unreadable"));
  }
  key_cache().keep(key);
  return {};
}

bool open_box(std::span<const std::uint8_t> sealed, const Key& key,
              std::vector<std::uint8_t>& clear) {
  const std::uint8_t* nonce = sealed.data() + kProtectedMagic.size();
  const std::span box = sealed.subspan(kHeaderSize);
  clear.assign(box.size() - crypto_secretbox_MACBYTES, 0);
  return crypto_secretbox_open_easy(clear.data(), box.data(), box.size(), nonce,
                                    key.bytes.data()) == 0;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> protect_for_user(
    std::span<const std::uint8_t> clear) {
  if (!sodium_ready()) return std::unexpected(std::string("libsodium cannot be initialised"));
  Key key;
  if (auto ready = lookup_or_create_key(key); !ready) return std::unexpected(ready.error());

  std::vector<std::uint8_t> sealed(kHeaderSize + crypto_secretbox_MACBYTES + clear.size());
  std::copy(kProtectedMagic.begin(), kProtectedMagic.end(), sealed.begin());
  std::uint8_t* nonce = sealed.data() + kProtectedMagic.size();
  fill_random(std::span(nonce, kNonceSize));
  crypto_secretbox_easy(sealed.data() + kHeaderSize, clear.data(), clear.size(), nonce,
                        key.bytes.data());
  return sealed;
}

std::expected<std::vector<std::uint8_t>, std::string> unprotect_for_user(
    std::span<const std::uint8_t> sealed) {
  if (sealed.size() < kHeaderSize + crypto_secretbox_MACBYTES ||
      !std::equal(kProtectedMagic.begin(), kProtectedMagic.end(), sealed.begin())) {
    return std::unexpected(std::string("the data is not protected"));
  }
  if (!sodium_ready()) return std::unexpected(std::string("libsodium cannot be initialised"));
  Key key;
  std::vector<std::uint8_t> clear;
  // The kept key first; when it does not open the box, the keyring may hold a newer one (another
  // process signed in again), so ask it once.
  if (key_cache().copy_to(key) && open_box(sealed, key, clear)) return clear;
  if (auto read = read_key(key); !read) return std::unexpected(read.error());
  if (!open_box(sealed, key, clear)) {
    return std::unexpected(std::string("the protected data does not open with this user's key"));
  }
  return clear;
}

void forget_protection_key() { key_cache().forget(); }

}  // namespace nuvo::platform
