#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "keystore/keystore.h"
#include "platform/timeutil.h"
#include "store/store.h"
#include "support/store_fixture.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::ScopedEnv;
using testsupport::TempDir;
using testsupport::WriteFile;

const std::string kSecret = "sk-test-abcdefghijklmnop";

class KeyStoreFiles : public ::testing::Test {
 protected:
  TempDir local, roaming;
  ScopedEnv localEnv{"LOCALAPPDATA", local.path().string()};
  ScopedEnv appEnv{"APPDATA", roaming.path().string()};

  fs::path keysFile() const { return local.path() / "velnora" / "keys.json"; }
  void writeKeys(const std::string& content) {
    fs::create_directories(keysFile().parent_path());
    WriteFile(keysFile(), content);
  }
};

TEST_F(KeyStoreFiles, ReadsKeysJson) {
  struct Case {
    std::string name;
    std::string content;
    bool opens;
    std::vector<std::string> providers;
  };
  const std::vector<Case> cases = {
      {"plain object", R"({"openai": "sk-1", "groq": "gk-2"})", true, {"groq", "openai"}},
      {"byte-order mark", "\xEF\xBB\xBF{\"openai\": \"sk-1\"}", true, {"openai"}},
      {"empty file", "", true, {}},
      {"list", R"(["openai"])", false, {}},
      {"number value", R"({"openai": 5})", false, {}},
      {"broken JSON", R"({"openai": sk-1)", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeKeys(c.content);
    auto ks = keystore::NewStore();
    ASSERT_EQ(ks.has_value(), c.opens);
    if (!c.opens) {
      // The failure names the fault, never the file's text (it may hold keys).
      EXPECT_THAT(ks.error().message(), ::testing::Not(::testing::HasSubstr("sk-1")));
      continue;
    }
    auto providers = (*ks)->ListProviders();
    std::sort(providers.begin(), providers.end());
    EXPECT_EQ(providers, c.providers);
  }
}

TEST_F(KeyStoreFiles, UnreadableFilesFailOpening) {
  // A folder opens but cannot be read: it is not an empty file.
  fs::create_directories(roaming.path() / "marvetide" / "keys.json");
  EXPECT_FALSE(keystore::NewStore().has_value()) << "legacy copy";
  fs::remove(roaming.path() / "marvetide" / "keys.json");

  fs::create_directories(keysFile());
  EXPECT_FALSE(keystore::NewStore().has_value()) << "keys.json";
}

TEST_F(KeyStoreFiles, MissingFileMeansNoKeysAndNothingWritten) {
  auto ks = keystore::NewStore();
  ASSERT_TRUE(ks.has_value()) << ks.error().message();
  EXPECT_TRUE((*ks)->ListProviders().empty());
  EXPECT_EQ((*ks)->GetKey("openai"), "");
  EXPECT_FALSE(fs::exists(keysFile()));
  EXPECT_EQ(fs::status(keysFile().parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(KeyStoreFiles, ProviderNamesAreCaseSensitive) {
  writeKeys(R"({"openai": "sk-1"})");
  auto ks = keystore::NewStore();
  ASSERT_TRUE(ks.has_value());
  EXPECT_EQ((*ks)->GetKey("openai"), "sk-1");
  EXPECT_EQ((*ks)->GetKey("OpenAI"), "");
}

TEST_F(KeyStoreFiles, LegacyFileIsCopiedOnce) {
  fs::create_directories(roaming.path() / "marvetide");
  WriteFile(roaming.path() / "marvetide" / "keys.json", R"({"openai": "legacy"})");

  auto ks = keystore::NewStore();
  ASSERT_TRUE(ks.has_value()) << ks.error().message();
  EXPECT_EQ((*ks)->GetKey("openai"), "legacy");
  EXPECT_EQ(ReadFile(keysFile()), R"({"openai": "legacy"})");
  EXPECT_EQ(fs::status(keysFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(fs::exists(roaming.path() / "marvetide" / "keys.json"));

  // Once the new file exists the legacy one is never read again.
  WriteFile(roaming.path() / "marvetide" / "keys.json", R"({"openai": "changed"})");
  auto again = keystore::NewStore();
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ((*again)->GetKey("openai"), "legacy");
}

TEST_F(KeyStoreFiles, WithoutLocalAppDataUsesAppDataAndCopiesNothing) {
  ScopedEnv noLocal{"LOCALAPPDATA", std::nullopt};
  fs::create_directories(roaming.path() / "marvetide");
  WriteFile(roaming.path() / "marvetide" / "keys.json", R"({"openai": "legacy"})");

  auto ks = keystore::NewStore();
  ASSERT_TRUE(ks.has_value()) << ks.error().message();
  EXPECT_EQ((*ks)->Path(), roaming.path() / "velnora" / "keys.json");
  EXPECT_EQ((*ks)->GetKey("openai"), "");
  EXPECT_FALSE(fs::exists(roaming.path() / "velnora" / "keys.json"));
}

TEST_F(KeyStoreFiles, WithNeitherFolderSetUsesTheXdgDataFolder) {
  ScopedEnv noLocal{"LOCALAPPDATA", std::nullopt};
  ScopedEnv noApp{"APPDATA", std::nullopt};
  ScopedEnv xdg{"XDG_DATA_HOME", roaming.path().string()};
  auto ks = keystore::NewStore();
  ASSERT_TRUE(ks.has_value()) << ks.error().message();
  EXPECT_EQ((*ks)->Path(), roaming.path() / "velnora" / "keys.json");
}

TEST_F(KeyStoreFiles, SetKeyWritesSortedIndentedFileOwnerOnly) {
  auto ks = keystore::NewStore();
  ASSERT_TRUE(ks.has_value());
  ASSERT_TRUE((*ks)->SetKey("openai", "sk-1").has_value());
  ASSERT_TRUE((*ks)->SetKey("groq", "gk-2").has_value());
  EXPECT_EQ(ReadFile(keysFile()), "{\n  \"groq\": \"gk-2\",\n  \"openai\": \"sk-1\"\n}");
  EXPECT_EQ(fs::status(keysFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_FALSE(fs::exists(keysFile().string() + ".tmp"));

  ASSERT_TRUE((*ks)->Delete("groq").has_value());
  ASSERT_TRUE((*ks)->Delete("absent").has_value());
  EXPECT_EQ(ReadFile(keysFile()), "{\n  \"openai\": \"sk-1\"\n}");

  (*ks)->SetKeyInMemory("mistral", "mk-3");
  EXPECT_EQ((*ks)->GetKey("mistral"), "mk-3");
  EXPECT_EQ(ReadFile(keysFile()), "{\n  \"openai\": \"sk-1\"\n}");
}

TEST(AtomicWrite, FailuresNameTheStep) {
  TempDir dir;
  auto r = keystore::atomicWrite(dir.path() / "missing" / "keys.json", "{}", 0600);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().message(), ::testing::StartsWith("failed to write temp file: "));

  fs::create_directories(dir.path() / "target");  // a folder cannot be replaced by a file
  r = keystore::atomicWrite(dir.path() / "target", "{}", 0600);
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error().message(), ::testing::StartsWith("failed to rename temp file: "));
  EXPECT_FALSE(fs::exists(dir.path() / "target.tmp"));
}

class UserKeys : public testsupport::StoreFixture {
 protected:
  std::shared_ptr<keystore::Store> keys;

  void SetUp() override {
    StoreFixture::SetUp();
    if (HasFatalFailure()) return;
    auto ks = keystore::NewStoreWithDB(store_);
    ASSERT_TRUE(ks.has_value()) << ks.error().message();
    keys = *ks;
  }

  std::vector<std::string> row(const std::string& user, const std::string& provider) {
    auto c = S().DB().Acquire();
    auto st = c->Query("SELECT api_key, created_at, updated_at FROM user_api_keys WHERE user_id = ? AND provider = ?",
                       user, provider);
    if (!*st->Next()) return {};
    return {st->Text(0), st->Text(1), st->Text(2)};
  }
};

TEST_F(UserKeys, StoredEncryptedAndReplacedInPlace) {
  using namespace std::chrono;
  platform::SetClockForTesting([] { return sys_days{2026y / 1 / 2} + 3h; });
  ASSERT_TRUE(keys->SetUserKey("u1", "openai", "sk-first").has_value());
  platform::SetClockForTesting([] { return sys_days{2026y / 2 / 3} + 4h; });
  ASSERT_TRUE(keys->SetUserKey("u1", "openai", kSecret).has_value());

  auto r = row("u1", "openai");
  ASSERT_EQ(r.size(), 3u);
  EXPECT_NE(r[0], kSecret);
  EXPECT_EQ(r[0].find(kSecret), std::string::npos);
  EXPECT_EQ(r[1], "2026-01-02T03:00:00Z");
  EXPECT_EQ(r[2], "2026-02-03T04:00:00Z");
  EXPECT_EQ(keys->GetUserKey("u1", "openai"), kSecret);
  EXPECT_EQ(keys->GetUserKey("u2", "openai"), "");
  EXPECT_EQ(keys->GetUserKey("u1", "OpenAI"), "");

  ASSERT_TRUE(keys->DeleteUserKey("u1", "openai").has_value());
  ASSERT_TRUE(keys->DeleteUserKey("u1", "openai").has_value());
  EXPECT_EQ(keys->GetUserKey("u1", "openai"), "");
}

TEST_F(UserKeys, PlainStoredValueIsReturnedUnchanged) {
  {
    auto c = S().DB().Acquire();
    ASSERT_TRUE(c->Exec("INSERT INTO user_api_keys (user_id, provider, api_key, created_at, updated_at) "
                        "VALUES ('u1', 'groq', 'gsk-plain', 'x', 'x')")
                    .has_value());
  }
  EXPECT_EQ(keys->GetUserKey("u1", "groq"), "gsk-plain");
}

TEST_F(UserKeys, ListUserProvidersTraces) {
  ASSERT_TRUE(keys->SetUserKey("u1", "openai", kSecret).has_value());
  ASSERT_TRUE(keys->SetUserKey("u1", "groq", kSecret).has_value());

  testing::internal::CaptureStderr();
  auto none = keys->ListUserProviders("nobody \"x\"");
  std::string trace = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(trace,
            "[DEBUG ListUserProviders] Querying for userID=\"nobody \\\"x\\\"\"\n"
            "[DEBUG ListUserProviders] Returning 0 providers: []\n");

  testing::internal::CaptureStderr();
  auto two = keys->ListUserProviders("u1");
  trace = testing::internal::GetCapturedStderr();
  std::sort(two.begin(), two.end());
  EXPECT_EQ(two, (std::vector<std::string>{"groq", "openai"}));
  EXPECT_THAT(trace, ::testing::HasSubstr("[DEBUG ListUserProviders] Found provider: groq\n"));
  EXPECT_THAT(trace, ::testing::HasSubstr("[DEBUG ListUserProviders] Returning 2 providers: ["));
  EXPECT_EQ(trace.find(kSecret), std::string::npos);
}

TEST(UserKeysWithoutDB, ReadsAreEmptyWritesFail) {
  TempDir dir;
  ScopedEnv localEnv{"LOCALAPPDATA", dir.path().string()};
  auto ks = keystore::NewStore();
  ASSERT_TRUE(ks.has_value());
  auto set = (*ks)->SetUserKey("u1", "openai", kSecret);
  ASSERT_FALSE(set.has_value());
  EXPECT_EQ(set.error().message(), "database not available for per-user keys");
  auto del = (*ks)->DeleteUserKey("u1", "openai");
  ASSERT_FALSE(del.has_value());
  EXPECT_EQ(del.error().message(), "database not available for per-user keys");
  EXPECT_EQ((*ks)->GetUserKey("u1", "openai"), "");

  testing::internal::CaptureStderr();
  EXPECT_TRUE((*ks)->ListUserProviders("u1").empty());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "[DEBUG ListUserProviders] db is nil\n");
}

}  // namespace
