#include "store/crypto.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include "platform/key_protection.h"
#include "platform/paths.h"
#include "store/data_dir.h"

#ifndef MARVETIDE_LEGACY_PASSPHRASE
#error "MARVETIDE_LEGACY_PASSPHRASE must be supplied by the build"
#endif

namespace store {
namespace {

using platform::Error;
using platform::Fail;

constexpr size_t kKeySize = 32;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;
constexpr std::string_view kKeyFile = "enc_key.dat";

// Serialises the first creation of the key file and guards the keys already read.
std::mutex keyMu;
// Key file path -> the key read from it, so a request does not re-read the file.
std::map<std::string, std::string> keyCache;

std::string sha256(std::string_view s) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string legacyKey() { return sha256(MARVETIDE_LEGACY_PASSPHRASE); }

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(std::string_view in) {
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(in[k])); };
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  if (size_t rest = in.size() - i; rest > 0) {
    uint32_t v = byte(i) << 16 | (rest == 2 ? byte(i + 1) << 8 : 0);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Strict standard base64 with padding; line breaks are skipped as the usual
// decoders do, anything else outside the alphabet is refused.
Result<std::string> base64Decode(std::string_view in) {
  std::string out;
  uint32_t acc = 0;
  int have = 0;  // sextets in acc
  size_t pad = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '\r' || c == '\n') continue;
    if (c == '=') {
      ++pad;
      continue;
    }
    auto pos = kAlphabet.find(c);
    if (pos == std::string_view::npos || pad > 0) return Fail("illegal base64 data at input byte {}", i);
    acc = acc << 6 | static_cast<uint32_t>(pos);
    if (++have == 4) {
      out.push_back(static_cast<char>(acc >> 16));
      out.push_back(static_cast<char>(acc >> 8));
      out.push_back(static_cast<char>(acc));
      acc = 0;
      have = 0;
    }
  }
  bool ok = (have == 0 && pad == 0) || (have == 2 && pad == 2) || (have == 3 && pad == 1);
  if (!ok) return Fail("illegal base64 data at input byte {}", in.size());
  if (have == 2) {
    out.push_back(static_cast<char>(acc >> 4));
  } else if (have == 3) {
    out.push_back(static_cast<char>(acc >> 10));
    out.push_back(static_cast<char>(acc >> 2));
  }
  return out;
}

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

Result<CipherCtx> newCipher(std::string_view key) {
  if (key.size() != kKeySize) return Fail("crypto/aes: invalid key size {}", key.size());
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return Fail("crypto: cannot allocate cipher context");
  return ctx;
}

const unsigned char* bytes(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }
unsigned char* bytes(std::string& s) { return reinterpret_cast<unsigned char*>(s.data()); }

Result<std::string> seal(std::string_view plain, std::string_view key) {
  auto ctx = newCipher(key);
  if (!ctx) return std::unexpected(ctx.error());
  std::string out(kNonceSize + plain.size() + kTagSize, '\0');
  if (RAND_bytes(bytes(out), static_cast<int>(kNonceSize)) != 1) return Fail("crypto/rand: random source failed");
  int n = 0;
  if (EVP_EncryptInit_ex(ctx->get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(out)) != 1 ||
      EVP_EncryptUpdate(ctx->get(), bytes(out) + kNonceSize, &n, bytes(plain), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx->get(), bytes(out) + kNonceSize + n, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          bytes(out) + kNonceSize + plain.size()) != 1) {
    return Fail("crypto/cipher: encryption failed");
  }
  return base64Encode(out);
}

Result<std::string> loadOrCreateLocked() {
  auto paths = dpapiKeyPaths();
  if (!paths) return std::unexpected(paths.error());

  auto primary = platform::ReadUserOnlyFile(paths->primary);
  if (primary && !primary->empty()) return dpapiUnprotect(*primary);
  // Only a missing or empty file may be replaced: any other failure (wrong
  // owner, open to others, unreadable) leaves the file and its key alone.
  if (!primary && !primary.error().Is(platform::code::kNotFound)) return std::unexpected(primary.error());

  if (!paths->legacy.empty()) {
    if (auto old = platform::ReadUserOnlyFile(paths->legacy); old && !old->empty()) {
      if (auto key = dpapiUnprotect(*old)) {
        if (auto blob = dpapiProtect(*key)) (void)platform::WriteUserOnlyFile(paths->primary, *blob);
        return key;
      }
    }
  }

  std::string key(kKeySize, '\0');
  if (RAND_bytes(bytes(key), static_cast<int>(kKeySize)) != 1) return Fail("crypto/rand: random source failed");
  auto blob = dpapiProtect(key);
  if (!blob) return std::unexpected(blob.error());
  if (auto r = platform::WriteUserOnlyFile(paths->primary, *blob); !r) return std::unexpected(r.error());
  return key;
}

// The key of the key file, read once per path and then kept in memory.
Result<std::string> fileKeyLocked() {
  const std::string primary = (DataDir() / kKeyFile).string();
  if (auto it = keyCache.find(primary); it != keyCache.end()) return it->second;
  auto key = loadOrCreateLocked();
  if (!key) return key;
  if (key->size() != kKeySize) return Fail("key file holds {} bytes, want {}", key->size(), kKeySize);
  keyCache[primary] = *key;
  return key;
}

}  // namespace

Result<KeyPaths> dpapiKeyPaths() {
  KeyPaths p;
  std::filesystem::path dir = DataDir();
  p.primary = dir / kKeyFile;
  if (auto legacy = legacyDataDir()) p.legacy = *legacy / kKeyFile;
  if (auto r = platform::CreateUserOnlyDirs(dir); !r) return std::unexpected(r.error());
  return p;
}

Result<std::string> dpapiProtect(std::string_view data) {
  if (data.empty()) return Fail("dpapi protect: empty data");
  return platform::ProtectForCurrentUser(data);
}

Result<std::string> dpapiUnprotect(std::string_view blob) {
  if (blob.empty()) return Fail("dpapi unprotect: empty data");
  return platform::UnprotectForCurrentUser(blob);
}

Result<std::string> loadOrCreateDPAPIKey() {
  std::lock_guard lock(keyMu);
  return loadOrCreateLocked();
}

Result<std::string> getEncryptionKey() {
  if (auto env = platform::Getenv("MARVETIDE_ENCRYPTION_KEY")) return sha256(*env);
  std::lock_guard lock(keyMu);
  auto key = fileKeyLocked();
  if (!key) {
    return platform::FailWrap(key.error(), "no data key available (set MARVETIDE_ENCRYPTION_KEY or repair enc_key.dat)");
  }
  return key;
}

Result<std::string> encryptAPIKey(std::string_view plain) {
  if (plain.empty()) return std::string();
  auto key = getEncryptionKey();
  if (!key) return std::unexpected(key.error());
  return seal(plain, *key);
}

Result<std::string> decryptWithKey(std::string_view stored, std::string_view key) {
  if (stored.empty()) return std::string();
  auto ctx = newCipher(key);
  if (!ctx) return std::unexpected(ctx.error());
  auto raw = base64Decode(stored);
  if (!raw) return std::unexpected(raw.error());
  if (raw->size() < kNonceSize) return Fail("ciphertext too short");
  std::string_view data(*raw);
  std::string_view nonce = data.substr(0, kNonceSize);
  std::string_view rest = data.substr(kNonceSize);
  const Error authFailed("cipher: message authentication failed");
  if (rest.size() < kTagSize) return std::unexpected(authFailed);
  std::string_view body = rest.substr(0, rest.size() - kTagSize);
  std::string tag(rest.substr(body.size()));
  std::string plain(body.size(), '\0');
  int n = 0;
  if (EVP_DecryptInit_ex(ctx->get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1 ||
      EVP_DecryptUpdate(ctx->get(), bytes(plain), &n, bytes(body), static_cast<int>(body.size())) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx->get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), bytes(tag)) != 1 ||
      EVP_DecryptFinal_ex(ctx->get(), bytes(plain) + n, &n) != 1) {
    return std::unexpected(authFailed);
  }
  return plain;
}

Result<std::string> decryptAPIKey(std::string_view stored) {
  if (stored.empty()) return std::string();
  const std::string legacy = legacyKey();
  auto key = getEncryptionKey();
  if (!key) {
    std::fputs("[WARN] DPAPI key unavailable, falling back to legacy key\n", stderr);
    return decryptWithKey(stored, legacy);
  }
  auto first = decryptWithKey(stored, *key);
  if (first || *key == legacy) return first;
  if (auto second = decryptWithKey(stored, legacy)) return second;
  return first;
}

}  // namespace store
