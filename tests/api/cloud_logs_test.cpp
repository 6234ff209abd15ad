// POST /api/v1/logs/forward against the loopback cloud fake.

#include <gtest/gtest.h>

#include "support/cloud_fixture.h"

namespace {

using apitest::json;

// Posts log records as alice and checks what reaches the cloud fake and what key is stored.
class LogForward : public apitest::CloudFixture {
 protected:
  apitest::Reply forward(const std::string& body, httplib::Headers extra = {}) {
    return CallRaw("POST", "/api/v1/logs/forward", aliceKey_, body, extra);
  }
  // A cloud session token plus password; sent with a forward, they let the server fetch and store
  // alice's cloud key.
  httplib::Headers cloudHeaders() {
    return {{"X-Cloud-JWT", cloud_.SessionToken("alice")}, {"X-Cloud-Password", "cloud-pass"}};
  }
  // A full log record; only its error message is expected to be forwarded to the cloud.
  static std::string record(const std::string& message) {
    return json{{"error_message", message},
                {"severity", "error"},
                {"request_path", "/secret/path"},
                {"stack_trace", "at thing()"},
                {"timestamp", "2026-01-01T00:00:00Z"}}
        .dump();
  }
};

TEST_F(LogForward, BadBodiesChangeNothing) {
  // A JSON array and a 70000-character message are both refused as invalid bodies; a missing,
  // non-string or blank message is refused as required.
  const std::pair<std::string, std::string> cases[] = {
      {"[1]", "invalid JSON body"},
      {"not json", "invalid JSON body"},
      {R"({"error_message": 5})", "error_message is required"},
      {R"({"error_message": "   "})", "error_message is required"},
      {R"({"severity": "error"})", "error_message is required"},
      {R"({"error_message": ")" + std::string(70000, 'x') + "\"}", "invalid JSON body"},
  };
  for (const auto& [body, error] : cases) {
    auto r = forward(body, cloudHeaders());
    EXPECT_EQ(r.status, 400) << body.substr(0, 40);
    EXPECT_EQ(r.body["error"], error) << body.substr(0, 40);
  }
  // Cloud headers were sent each time, yet no key was synced, so the body is checked before the
  // cloud is called.
  EXPECT_EQ(cloud_.Requests().size(), 0u);
  EXPECT_EQ(storedCloudKey("alice"), "");
}

TEST_F(LogForward, CloudHeadersThatAreNotUTF8AreRefusedNotA500) {
  const httplib::Headers latin1 = {{"X-Cloud-JWT", cloud_.SessionToken("alice")}, {"X-Cloud-Password", "caf\xE9-pass"}};
  const std::string why = "X-Cloud-JWT and X-Cloud-Password must be UTF-8 text";
  // Non-UTF-8 headers drop the forward with a 200 and a reason, but the key update answers 400
  // with the same reason.
  auto forwarded = forward(record("boom"), latin1);
  EXPECT_EQ(forwarded.status, 200) << forwarded.raw;
  EXPECT_EQ(forwarded.body, json({{"status", "dropped"}, {"reason", why}}));
  auto updated = update(aliceKey_, latin1);
  EXPECT_EQ(updated.status, 400) << updated.raw;
  EXPECT_EQ(updated.body, json({{"error", why}}));
  EXPECT_EQ(cloud_.Requests().size(), 0u);
}

TEST_F(LogForward, DroppedWithoutKeyOrHeaders) {
  auto r = forward(record("boom"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, json({{"status", "dropped"},
                          {"reason", "cloud api key not synced; provide X-Cloud-JWT and X-Cloud-Password to sync once"}}));
  EXPECT_EQ(cloud_.Requests().size(), 0u);

  testsupport::ScopedEnv unset("MARVETIDE_CLOUD_API_BASE", std::nullopt);
  storeCloudKey("alice");
  r = forward(record("boom"), cloudHeaders());
  // Without the cloud base URL even a stored key cannot forward, and nothing is sent.
  EXPECT_EQ(r.body, json({{"status", "dropped"}, {"reason", "cloud account service not configured"}}));
  EXPECT_EQ(cloud_.Requests().size(), 0u);
}

TEST_F(LogForward, FirstForwardSyncsTheKeyLaterOnesUseIt) {
  auto first = forward(record("  boom  "), cloudHeaders());
  EXPECT_EQ(first.status, 200) << first.raw;
  EXPECT_EQ(first.body, json({{"status", "forwarded"}}));
  // The first forward fetches alice's key with the headers and stores it; the second needs no
  // headers.
  EXPECT_EQ(storedCloudKey("alice"), cloud_.APIKeyOf("alice"));
  auto second = forward(record("again"));
  EXPECT_EQ(second.body, json({{"status", "forwarded"}}));

  auto logs = cloud_.Requests(testsupport::FakeCloud::kLogsPath);
  ASSERT_EQ(logs.size(), 2u);
  // The message is trimmed and sent alone; path, stack trace and the rest stay here.
  EXPECT_EQ(logs[0].Json(), json({{"error_message", "boom"}})) << "the trimmed message alone";
  EXPECT_EQ(logs[1].Json(), json({{"error_message", "again"}}));
  EXPECT_EQ(logs[0].Header("X-API-Key"), cloud_.APIKeyOf("alice"));
  // The key travels as X-API-Key, while the password is not passed on, and the key is fetched only
  // once.
  EXPECT_FALSE(logs[0].HasHeader("X-Cloud-Password"));
  EXPECT_EQ(cloud_.Requests(testsupport::FakeCloud::kAPIKeyPath).size(), 1u);
  // The key never appears in either reply.
  for (const auto& r : {first.raw, second.raw}) EXPECT_EQ(r.find(cloud_.APIKeyOf("alice")), std::string::npos);
}

TEST_F(LogForward, RefusedKeyIsClearedAndUnreachableIs502) {
  storeCloudKey("alice");
  cloud_.RevokeAPIKey(cloud_.APIKeyOf("alice"));
  auto r = forward(record("boom"));
  // A revoked key gives the cloud's 401 back and clears the stored key, so the next forward must
  // sync again.
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, json({{"error", "cloud log service returned 401"}}));
  EXPECT_EQ(storedCloudKey("alice"), "");

  storeCloudKey("alice");
  testsupport::ScopedEnv gone("MARVETIDE_CLOUD_API_BASE", testsupport::FakeProvider::UnreachableURL());
  r = forward(record("boom"));
  // A base URL that cannot be reached gives 502.
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.body, json({{"error", "cloud log service unreachable"}}));
}

}  // namespace
