#pragma once
// Secrets stored in the database (router and cloud API keys, provider keys,
// custom-endpoint keys, the vector-database key) are sealed with AES-256-GCM
// under one 32-byte data key. Stored text: standard base64 of
// nonce(12) || ciphertext || tag(16); the empty text means "no key" and is
// never sealed.
//
// The data key is SHA-256 of MARVETIDE_ENCRYPTION_KEY when that is set, else
// the key held in enc_key.dat (protected for the current user). A legacy key,
// derived from a pass phrase supplied with the build, only opens values that
// early installations sealed under it: new values are never sealed with it.

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace store {

using platform::Result;

// The current data key (32 bytes). Fails when neither the environment key nor
// a usable key file can be had; the key file's key is kept in memory once read.
Result<std::string> getEncryptionKey();

// Seals a clear value; "" gives "". Fails rather than seal under the legacy key.
Result<std::string> encryptAPIKey(std::string_view plain);

// Opens a stored value with the given key; "" gives "".
Result<std::string> decryptWithKey(std::string_view stored, std::string_view key);

// Opens a stored value with the data key, then with the legacy key; on failure
// returns the failure of the first attempt. "" gives "".
Result<std::string> decryptAPIKey(std::string_view stored);

struct KeyPaths {
  std::filesystem::path primary;  // <data folder>/enc_key.dat
  std::filesystem::path legacy;   // APPDATA/marvetide/enc_key.dat, empty without APPDATA
};

// Both key file paths; creates the data folder.
Result<KeyPaths> dpapiKeyPaths();

// The key from enc_key.dat: read it, else carry over the legacy file, else
// create a new key. An existing key file that cannot be read or opened is
// never replaced.
Result<std::string> loadOrCreateDPAPIKey();

// Protects bytes for the current user / returns the bytes of a protected blob.
Result<std::string> dpapiProtect(std::string_view data);
Result<std::string> dpapiUnprotect(std::string_view blob);

}  // namespace store
