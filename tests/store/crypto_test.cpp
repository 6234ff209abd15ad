#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include "platform/key_protection.h"
#include "store/crypto.h"
#include "support/temp_dir.h"

namespace {

using testsupport::ScopedEnv;
using testsupport::TempDir;

// Seals like an early installation did, independently of the code under test.
std::string sealWithLegacyKey(const std::string& plain) {
  unsigned char key[SHA256_DIGEST_LENGTH];
  std::string phrase = MARVETIDE_LEGACY_PASSPHRASE;
  SHA256(reinterpret_cast<const unsigned char*>(phrase.data()), phrase.size(), key);
  unsigned char nonce[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::string raw(reinterpret_cast<char*>(nonce), 12);
  std::string body(plain.size(), '\0');
  unsigned char tag[16];
  int n = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, key, nonce);
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(body.data()), &n,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, nullptr, &n);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
  EVP_CIPHER_CTX_free(ctx);
  raw += body + std::string(reinterpret_cast<char*>(tag), 16);
  std::string out(4 * ((raw.size() + 2) / 3) + 1, '\0');
  int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(raw.data()), static_cast<int>(raw.size()));
  out.resize(static_cast<size_t>(len));
  return out;
}

class CryptoTest : public ::testing::Test {
 protected:
  TempDir dir;
  ScopedEnv local{"LOCALAPPDATA", dir.path().string()};
  ScopedEnv app{"APPDATA", std::nullopt};
  ScopedEnv key{"MARVETIDE_ENCRYPTION_KEY", "test-key"};
};

TEST_F(CryptoTest, SealsAndOpens) {
  auto a = store::encryptAPIKey("abc");
  ASSERT_TRUE(a.has_value()) << a.error().message();
  EXPECT_EQ(a->size(), 44u);
  auto b = store::encryptAPIKey("abc");
  ASSERT_TRUE(b.has_value());
  EXPECT_NE(*a, *b);
  EXPECT_EQ(store::decryptAPIKey(*a).value(), "abc");
  EXPECT_EQ(store::encryptAPIKey("").value(), "");
  EXPECT_EQ(store::decryptAPIKey("").value(), "");
  // The environment key alone is enough: no key file is made.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "velnora" / "enc_key.dat"));
}

TEST_F(CryptoTest, OpensValuesSealedUnderTheLegacyKey) {
  std::string stored = sealWithLegacyKey("sk-old-value");
  auto r = store::decryptAPIKey(stored);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(*r, "sk-old-value");
}

}  // namespace

namespace {

TEST_F(CryptoTest, RefusesBadStoredText) {
  auto good = store::encryptAPIKey("sk-live-value").value();
  std::string tampered = good;
  tampered[20] = tampered[20] == 'A' ? 'B' : 'A';
  struct Case {
    std::string name, stored, error;
  } cases[] = {
      {"eleven bytes", "AAAAAAAAAAAAAAA=", "ciphertext too short"},
      {"nonce without tag", "AAAAAAAAAAAAAAAA", "cipher: message authentication failed"},
      {"twenty-seven bytes", std::string(36, 'A'), "cipher: message authentication failed"},
      {"tampered", tampered, "cipher: message authentication failed"},
      {"not base64", "sk-in-the-clear!", "illegal base64 data at input byte 2"},
  };
  for (const auto& c : cases) {
    auto r = store::decryptAPIKey(c.stored);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().message(), c.error) << c.name;
  }
  // A value sealed under another environment key fails as well.
  ScopedEnv other("MARVETIDE_ENCRYPTION_KEY", "other-key");
  EXPECT_EQ(store::decryptAPIKey(good).error().message(), "cipher: message authentication failed");
}

// Without an environment key the data key lives in enc_key.dat.
class KeyFileTest : public CryptoTest {
 protected:
  ScopedEnv noEnvKey{"MARVETIDE_ENCRYPTION_KEY", std::nullopt};
  std::filesystem::path keyFile() const { return dir.path() / "velnora" / "enc_key.dat"; }
};

TEST_F(KeyFileTest, CreatesOnePrivateKeyFileAndKeepsUsingIt) {
  auto sealed = store::encryptAPIKey("sk-abc");
  ASSERT_TRUE(sealed.has_value()) << sealed.error().message();
  struct stat st{};
  ASSERT_EQ(::stat(keyFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 5 + 32);
  ASSERT_EQ(::stat(keyFile().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::string blob = testsupport::ReadFile(keyFile());
  EXPECT_EQ(store::decryptAPIKey(*sealed).value(), "sk-abc");
  EXPECT_EQ(store::loadOrCreateDPAPIKey().value(), store::dpapiUnprotect(blob).value());
  EXPECT_EQ(testsupport::ReadFile(keyFile()), blob);
}

TEST_F(KeyFileTest, EmptyPrimaryTakesOverTheLegacyKeyFile) {
  TempDir appData;
  ScopedEnv app2("APPDATA", appData.path().string());
  std::string legacyKey(32, 'k');
  platform::WriteUserOnlyFile(appData / "marvetide" / "enc_key.dat", store::dpapiProtect(legacyKey).value()).value();
  platform::WriteUserOnlyFile(keyFile(), "").value();

  EXPECT_EQ(store::loadOrCreateDPAPIKey().value(), legacyKey);
  EXPECT_EQ(store::dpapiUnprotect(testsupport::ReadFile(keyFile())).value(), legacyKey);
}

// A key file that is there but cannot be used is never replaced: replacing it
// would strand every value sealed under its key. Sealing fails instead of
// falling back to the published legacy key; opening still tries the legacy key.
TEST_F(KeyFileTest, UnusableKeyFileIsLeftAloneAndSealingFails) {
  std::string blob = store::dpapiProtect(std::string(32, 'x')).value();
  struct Case {
    std::string name, content;
    mode_t mode;
    uid_t owner;
    std::string error;
  } cases[] = {
      {"open to others", blob, 0644, 0, "readable by group or others (mode 0644)"},
      {"damaged", "garbage that is not a blob", 0600, 0, "unprotect: not a protected key blob"},
      {"short key", store::dpapiProtect("short").value(), 0600, 0, "key file holds 5 bytes, want 32"},
      {"another user", blob, 0600, 65534, "owned by another user"},
  };
  std::string old = sealWithLegacyKey("sk-old");
  for (const auto& c : cases) {
    TempDir d;
    ScopedEnv here("LOCALAPPDATA", d.path().string());
    auto path = d / "velnora" / "enc_key.dat";
    platform::WriteUserOnlyFile(path, c.content).value();
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
    if (c.owner != 0) {
      if (::geteuid() != 0) continue;  // only root can give a file away
      ASSERT_EQ(::chown(path.c_str(), c.owner, c.owner), 0);
    }

    auto sealed = store::encryptAPIKey("sk-new");
    ASSERT_FALSE(sealed.has_value()) << c.name;
    EXPECT_NE(sealed.error().message().find("no data key available"), std::string::npos) << c.name;
    EXPECT_NE(sealed.error().message().find(c.error), std::string::npos) << c.name << ": " << sealed.error().message();

    testing::internal::CaptureStderr();
    auto opened = store::decryptAPIKey(old);
    std::string warn = testing::internal::GetCapturedStderr();
    EXPECT_EQ(opened.value_or("<failed>"), "sk-old") << c.name;
    EXPECT_EQ(warn, "[WARN] DPAPI key unavailable, falling back to legacy key\n") << c.name;

    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode) << c.name;
    EXPECT_EQ(testsupport::ReadFile(path), c.content) << c.name;
  }
}

TEST(KeyProtectionTest, RefusesEmptyInput) {
  EXPECT_EQ(store::dpapiProtect("").error().message(), "dpapi protect: empty data");
  EXPECT_EQ(store::dpapiUnprotect("").error().message(), "dpapi unprotect: empty data");
  EXPECT_EQ(store::dpapiUnprotect(store::dpapiProtect("key").value()).value(), "key");
}

}  // namespace
