#include <gtest/gtest.h>

#include "cloud/login.h"
#include "support/fake_cloud.h"
#include "support/temp_dir.h"

namespace {

using testsupport::FakeCloud;
using testsupport::FakeReply;

TEST(CloudLogin, AnswersOfTheService) {
  FakeCloud cloud;
  cloud.AddAccount("alice", "right-pass", "alice@example.test");
  testsupport::ScopedEnv env("MARVETIDE_CLOUD_API_BASE", cloud.BaseURL() + "/");

  auto ok = cloud::cloudLogin("alice", "right-pass");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(cloud.UserOfToken(*ok), "alice");
  auto sent = cloud.Requests(FakeCloud::kLoginPath).back();
  EXPECT_EQ(sent.Header("Content-Type"), "application/json");
  EXPECT_EQ(sent.Json(), (nlohmann::json{{"username", "alice"}, {"password", "right-pass"}}));
  EXPECT_TRUE(cloud::cloudLogin("alice@example.test", "right-pass"));

  auto refused = cloud::cloudLogin("alice", "wrong");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "cloud login failed: invalid username or password");

  struct Case {
    FakeReply reply;
    std::string want;
  };
  const Case cases[] = {
      {FakeReply::Json({{"token", ""}}), "cloud login returned empty token"},
      {FakeReply::Json({{"other", 1}}), "cloud login returned empty token"},
      {FakeReply::Text("forbidden here", 403), "cloud login failed: forbidden here"},
      {FakeReply::Text("not json", 200), "cloud login returned an undecodable reply"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    cloud.ScriptLogin(c.reply);
    auto r = cloud::cloudLogin("alice", "right-pass");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.want);
  }
}

TEST(CloudLogin, UnreachableAndUnconfiguredFail) {
  {
    testsupport::ScopedEnv env("MARVETIDE_CLOUD_API_BASE", testsupport::FakeProvider::UnreachableURL());
    EXPECT_FALSE(cloud::cloudLogin("alice", "pass"));
  }
  testsupport::ScopedEnv env("MARVETIDE_CLOUD_API_BASE", std::nullopt);
  auto r = cloud::cloudLogin("alice", "pass");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "cloud account service not configured");
}

}  // namespace
