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
