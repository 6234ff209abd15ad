#pragma once
// Account passwords and the 64-hex router keys handed out at sign-in and rotation.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error.h"

namespace api {

// The stored form of a password: "scrypt$<log2 N>$<r>$<p>$<salt hex>$<digest hex>"
// with a fresh 16-byte salt per call. It costs tens of milliseconds on purpose;
// the "$" keeps it from ever looking like a legacy 64-hex digest.
platform::Result<std::string> hashPassword(std::string_view password);

// The hash work of one check against an account, spent where no account
// exists, so a sign-in takes as long for an unknown name as for a wrong password.
void spendPasswordCheck(std::string_view password);

// How many salted hashes this process has derived; tests compare sign-in paths by it.
uint64_t passwordDerivations();

// True when the password matches: a stored text of exactly 64 lower-case hex
// characters is the legacy unsalted SHA-256; anything else non-empty is the
// current form. Digests are compared in constant time.
bool verifyPassword(std::string_view stored, std::string_view password);

// True for a stored hash in the legacy form, which a successful sign-in rewrites.
bool isLegacyPasswordHash(std::string_view stored);

// 32 bytes of the cryptographic random source as 64 lower-case hex characters.
platform::Result<std::string> generateToken();

// Secrets of equal length and bytes, compared in time independent of where they differ.
bool sameSecret(std::string_view a, std::string_view b);

}  // namespace api
