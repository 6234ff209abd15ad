/*
 * Hashes and checks account passwords with OpenSSL's scrypt, keeps the legacy unsalted SHA-256
 * form verifiable, and draws random API tokens. hashPassword writes a self-describing "scrypt$..."
 * string, and verifyPassword parses the cost parameters back out of it, so rows made with other
 * costs inside the bounds still verify. Every derivation passes through one scrypt wrapper that
 * bumps a process-wide counter. spendPasswordCheck runs one full verification against a decoy
 * hash, so sign-in paths spend the same work.
 */
#include "api/passwords.h"

#include <atomic>
#include <charconv>
#include <vector>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "platform/text.h"

namespace api {

namespace {

// scrypt with N = 2^14, r = 8, p = 1: 16 MiB and a few tens of milliseconds per
// hash, which keeps sign-in quick and an offline guess expensive.
constexpr int kLogN = 14;
constexpr int kR = 8;
constexpr int kP = 1;
constexpr size_t kSaltBytes = 16;
constexpr size_t kDigestBytes = 32;

// Only lower-case hex is accepted, so "AB" fails, and legacy detection needs a lower-case digest.
int hexValue(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

// Empty or odd-length text fails; "0a1f" decodes to {0x0a, 0x1f}. On a bad digit, out may already
// be partly filled.
bool hexDecode(std::string_view hex, std::vector<unsigned char>& out) {
  if (hex.empty() || hex.size() % 2 != 0) return false;
  out.resize(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    int hi = hexValue(hex[2 * i]), lo = hexValue(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi << 4 | lo);
  }
  return true;
}

std::atomic<uint64_t> derivations{0};

bool scrypt(std::string_view password, const std::vector<unsigned char>& salt, int logN, int r, int p,
            unsigned char* out, size_t outLen) {
  derivations.fetch_add(1, std::memory_order_relaxed);
  const uint64_t n = uint64_t{1} << logN;
  // Room for the 128 * r * N working buffer plus OpenSSL's own bookkeeping.
  const uint64_t maxmem = 128 * static_cast<uint64_t>(r) * n * 2 + (1u << 20);
  return EVP_PBE_scrypt(password.data(), password.size(), salt.data(), salt.size(), n, static_cast<uint64_t>(r),
                        static_cast<uint64_t>(p), maxmem, out, outLen) == 1;
}

std::string sha256Hex(std::string_view text) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // Returns empty on failure, and an empty string never matches a 64-character stored digest.
  if (EVP_Digest(text.data(), text.size(), md, &n, EVP_sha256(), nullptr) != 1) return {};
  return platform::HexLower(md, n);
}

// Splits on every '$' and keeps empty fields: "a$$b" gives {"a", "", "b"}, and text without '$'
// gives one part.
std::vector<std::string_view> splitDollar(std::string_view s) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t end = s.find('$', start);
    parts.push_back(s.substr(start, end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The whole field must parse: "14x" and "+14" both fail.
bool parseInt(std::string_view s, int& out) {
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

}  // namespace

// Unequal lengths return at once; only equal-length inputs get the byte comparison.
bool sameSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool isLegacyPasswordHash(std::string_view stored) {
  if (stored.size() != 64) return false;
  for (char ch : stored) {
    if (hexValue(ch) < 0) return false;
  }
  return true;
}

platform::Result<std::string> hashPassword(std::string_view password) {
  std::vector<unsigned char> salt(kSaltBytes);
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
    return platform::Fail("failed to read random bytes for password salt");
  }
  unsigned char digest[kDigestBytes];
  if (!scrypt(password, salt, kLogN, kR, kP, digest, sizeof digest)) return platform::Fail("failed to hash password");
  return fmt::format("scrypt${}${}${}${}${}", kLogN, kR, kP, platform::HexLower(salt.data(), salt.size()),
                     platform::HexLower(digest, sizeof digest));
}

bool verifyPassword(std::string_view stored, std::string_view password) {
  if (stored.empty()) return false;
  // The legacy check comes first: a 64-hex row is compared with the hex SHA-256 of the password.
  if (isLegacyPasswordHash(stored)) return sameSecret(stored, sha256Hex(password));
  auto parts = splitDollar(stored);
  if (parts.size() != 6 || parts[0] != "scrypt") return false;
  int logN = 0, r = 0, p = 0;
  // Bounds keep a damaged row from asking for gigabytes or minutes.
  if (!parseInt(parts[1], logN) || !parseInt(parts[2], r) || !parseInt(parts[3], p)) return false;
  if (logN < 1 || logN > 20 || r < 1 || r > 32 || p < 1 || p > 16) return false;
  std::vector<unsigned char> salt, want;
  // The digest length comes from the row, up to 64 bytes; the salt may be any non-empty,
  // even-length hex.
  if (!hexDecode(parts[4], salt) || !hexDecode(parts[5], want) || want.size() > 64) return false;
  std::vector<unsigned char> got(want.size());
  if (!scrypt(password, salt, logN, r, p, got.data(), got.size())) return false;
  // got was sized from want, so the comparison covers both digests entirely.
  return CRYPTO_memcmp(got.data(), want.data(), want.size()) == 0;
}

void spendPasswordCheck(std::string_view password) {
  // Made once with a fresh salt and the current parameters; what it matches is never used.
  static const std::string decoy = hashPassword("no account has this password").value_or("");
  (void)verifyPassword(decoy, password);
}

// Relaxed ordering: the value is a count only and orders no other memory.
uint64_t passwordDerivations() { return derivations.load(std::memory_order_relaxed); }

platform::Result<std::string> generateToken() {
  unsigned char buf[32];
  if (RAND_bytes(buf, sizeof buf) != 1) return platform::Fail("failed to read random bytes for api key");
  return platform::HexLower(buf, sizeof buf);
}

}  // namespace api
