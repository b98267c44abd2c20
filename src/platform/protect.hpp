#pragma once

#include "base/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nivora::platform {

// Per-user protection of secrets (the session token, providers' API keys) kept in the database.
//
// A protected value is "nvp1:" + the key's source ("k:" the Secret Service, "f:" the key file)
// + base64(nonce || crypto_secretbox ciphertext). The 32-byte key comes from the Secret Service
// (libsecret, schema "app.nivora.desktop") when one answers, else from the 0600 file
// $XDG_CONFIG_HOME/app.nivora.desktop/secret.key, outside the data folder, so a copied
// database alone reveals nothing. Keys are fetched once per process and kept in memory.
//
// NIVORA_KEYRING=file skips the Secret Service (tests, machines whose keyring prompts).
//
// Asking the Secret Service is a D-Bus call that may wait on an unlock prompt: call
// protect_key_ready() at start-up, before any code that holds the database lock can reach
// protect or unprotect. All functions are thread-safe.

// Fetches the keys now. The error says why no key is available for protect().
Result<void> protect_key_ready();

// Where the key file is (or would be): $XDG_CONFIG_HOME/app.nivora.desktop/secret.key.
Result<std::filesystem::path> key_file_path();

// The stored form of `plain`. Fails only when no key is available.
Result<std::string> protect(std::string_view plain);

// A value without the marker is plain and comes back unchanged. A marked value that cannot be
// opened (another user's key, a lost key file, a keyring that does not answer, damage) gives
// nullopt: it must be read as absent, never used as it is.
std::optional<std::string> unprotect(std::string_view stored);

// Whether `stored` carries the marker of a protected value (of any version).
bool is_protected(std::string_view stored);

// Drops the cached keys and rereads the environment at the next use. For tests.
void forget_protect_keys();

} // namespace nivora::platform
