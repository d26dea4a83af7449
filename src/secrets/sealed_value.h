#pragma once
// A value sealed under the installation's key: AES-256-GCM with a fresh random
// 96-bit nonce for every value and the field's name as associated data, so a
// value neither gives away another (no keystream is ever reused), nor opens
// under another field's name, nor survives a changed byte.

#include <array>
#include <optional>
#include <string>
#include <string_view>

using SealKey = std::array<unsigned char, 32>;

// The nonce, the enciphered value and the tag, in standard Base64.
// Throws ESecretError when the system's random source or the cipher fails.
std::string sealValue(const SealKey& key, std::string_view field, std::string_view plain);

// The value, or nullopt when sealed is not a value sealed for field under key
// (changed, cut, moved from another field, or sealed under another key).
std::optional<std::string> openSealedValue(const SealKey& key, std::string_view field,
                                           std::string_view sealed);
