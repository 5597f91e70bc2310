// Data protection for the current user, standing in for CryptProtectData / CryptUnprotectData:
// what protect_for_user seals only unprotect_for_user of the same user opens again.
//
// One random 32-byte key per user lives in the Secret Service (the desktop keyring, reached over
// the D-Bus session bus) in an item of our own schema. Sealed data is kProtectedMagic, a fresh
// random nonce and a libsodium secretbox of the data under that key. Both calls are synchronous
// and safe from any thread; they may wait on the keyring (an unlock prompt, say).
//
// After its first successful read the key is kept in locked process memory, so that reading the
// token again costs no D-Bus round trip; sealing always asks the keyring and keeps what it gives.
// A read that fails is not kept. A key removed from the keyring therefore still opens the file
// until the program starts again.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nuvo::platform {

// The first bytes of every sealed buffer.
inline constexpr std::string_view kProtectedMagic = "NUVOTOK1";

// The keyring item that holds the key: its schema name, and the one attribute that finds it.
// The item's secret is the key in standard Base64.
inline constexpr std::string_view kProtectionKeySchema = "com.vantoro.nuvo.manager.TokenKey";
inline constexpr std::string_view kProtectionKeyAttribute = "application";
inline constexpr std::string_view kProtectionKeyAttributeValue = "com.vantoro.nuvo.manager";
inline constexpr std::string_view kProtectionKeyLabel = "Nuvo Manager token key";

// Seals `clear`. Makes the key, in the keyring's default collection, when there is none yet (or
// the one there is unusable). Fails with the keyring's error message when no Secret Service can
// be reached; the message never contains the data.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> protect_for_user(
    std::span<const std::uint8_t> clear);

// Opens what protect_for_user sealed. Fails when `sealed` does not start with kProtectedMagic
// (the keyring is then not asked), when the key is missing, unreadable or out of reach, or when
// the box does not open under it.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, std::string> unprotect_for_user(
    std::span<const std::uint8_t> sealed);

// Drops the kept key, as a new start of the program would.
void forget_protection_key();

}  // namespace nuvo::platform
