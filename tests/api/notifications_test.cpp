// Notices: the board's pick order and read marks, and the three routes.

#include <gtest/gtest.h>

#include "api/notifications.h"
#include "support/management_fixture.h"

namespace {

using apitest::ManagementFixture;
using nlohmann::json;

// Scope is "broadcast" for an empty user, else "user"; the notice is stamped now.
api::Notification notice(const std::string& message, const std::string& user = "") {
  return {message, user.empty() ? "broadcast" : "user", user, false, platform::Now()};
}

// "message/is_new" of one poll, "-" when nothing came back.
std::string poll(api::NotificationBoard& board, const std::string& user) {
  auto p = board.Poll(user);
  // "-/new" would mean an empty poll marked new; the tests expect only "-" for empty polls.
  if (!p.notification) return p.isNew ? "-/new" : "-";
  return p.notification->Message + (p.isNew ? "/new" : "/seen");
}

TEST(NotificationBoard, PollsHandOutNewNoticesFirstAndRememberWhatEachUserWasGiven) {
  api::NotificationBoard board;
  EXPECT_EQ(poll(board, "alice"), "-");
  EXPECT_TRUE(board.Read("alice").empty());

  // A broadcast is new the first time each user polls it, then seen.
  board.Post(notice("all"));
  EXPECT_EQ(poll(board, "alice"), "all/new");
  EXPECT_EQ(poll(board, "alice"), "all/seen");
  EXPECT_EQ(poll(board, "carol"), "all/new");

  board.Post(notice("for bob", "bob"));
  // A new notice for the user comes before a new broadcast; once both have been given, the user's
  // own notice comes back as seen.
  EXPECT_EQ(poll(board, "bob"), "for bob/new");
  EXPECT_EQ(poll(board, "bob"), "all/new");
  EXPECT_EQ(poll(board, "bob"), "for bob/seen");
  EXPECT_EQ(poll(board, "bob"), "for bob/seen");

  // A newer broadcast under a key the user was already given is not new to them.
  board.Post(notice("all again"));
  EXPECT_EQ(poll(board, "alice"), "all again/seen");

  // The board keeps one notice per key: "all again" replaced "all", so bob reads two and a read
  // for the empty user sees just the broadcast.
  auto read = board.Read("bob");
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0].Message, "for bob");
  EXPECT_EQ(read[1].Message, "all again");
  EXPECT_EQ(board.Read("").size(), 1u);
}

TEST(NotificationBoard, MessagesAreCountedInCodePoints) {
  std::string hundred;
  // 100 characters are 300 bytes here, so the limit counts code points, not bytes.
  for (int i = 0; i < 100; ++i) hundred += "\xE6\x97\xA5";  // U+65E5, three bytes each
  EXPECT_EQ(api::notificationMessageError(hundred), "");
  EXPECT_EQ(api::notificationMessageError(hundred + "\xE6\x97\xA5"), "message must be 100 characters or fewer");
  EXPECT_EQ(api::notificationMessageError(""), "message is required");
}

class Notifications : public ManagementFixture {};

TEST_F(Notifications, PostReadAndPollOverHTTP) {
  AddAccount("alice");
  AddAccount("bob");
  // An empty board answers null messages, not an empty list, and a poll with null and is_new
  // false.
  EXPECT_EQ(CallAs("GET", "/api/notifications?user_id=alice", "alice").body, json::parse(R"({"messages": null})"));
  EXPECT_EQ(CallAs("GET", "/api/v1/notifications/poll?user_id=alice", "alice").body,
            json::parse(R"({"notification": null, "is_new": false})"));

  std::string hundred, hundredOne;
  // Each alpha is two bytes: 100 of them make 200 bytes and are still allowed.
  for (int i = 0; i < 100; ++i) hundred += "\xCE\xB1";  // U+03B1
  hundredOne = hundred + "\xCE\xB1";
  struct Case {
    std::string body;
    int status;
    std::string answer;
  };
  // A message of only spaces counts as empty; a missing or non-string message is a malformed body;
  // the padded message and user id are trimmed, and the extra animated flag is kept.
  const Case cases[] = {
      {R"({"message": "   "})", 400, "message is required"},
      {R"({"user_id": "bob"})", 400, "invalid request body"},
      {R"({"message": 5})", 400, "invalid request body"},
      {"not json", 400, "invalid request body"},
      {json{{"message", hundredOne}}.dump(), 400, "message must be 100 characters or fewer"},
      {json{{"message", hundred}, {"user_id", "bob"}}.dump(), 200, "notification stored"},
      {R"({"message": " hi bob ", "user_id": "  bob  ", "animated": true})", 200, "notification stored"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = CallAs("POST", "/api/notifications", "bob", c.body);
    EXPECT_EQ(r.status, c.status);
    // Success carries "message", failure "error".
    EXPECT_EQ(r.body.value(c.status == 200 ? "message" : "error", ""), c.answer);
  }

  // A notice for everybody comes from the service itself.
  Srv().notifications.Post(notice("for all"));
  // The trimmed user id found the notice; alice's read shows only the broadcast.
  auto bobs = CallAs("GET", "/api/notifications?user_id=bob", "bob");
  // The 100-character notice for bob was replaced by "hi bob", which shares its key; the broadcast
  // is second.
  ASSERT_EQ(bobs.body["messages"].size(), 2u);
  EXPECT_EQ(bobs.body["messages"][0]["message"], "hi bob");
  EXPECT_EQ(bobs.body["messages"][0]["scope"], "user");
  EXPECT_EQ(bobs.body["messages"][0]["user_id"], "bob");
  EXPECT_EQ(bobs.body["messages"][0]["animated"], true);
  EXPECT_EQ(CallAs("GET", "/api/notifications?user_id=alice", "alice").body["messages"].size(), 1u);
  // Without user_id the read still returns just the broadcast for alice.
  EXPECT_EQ(CallAs("GET", "/api/notifications", "alice").body["messages"].size(), 1u);

  // The query wins over the header; the poll's item carries no "animated".
  auto polled = CallAs("GET", "/api/v1/notifications/poll?user_id=bob", "bob", "", {{"X-User-ID", "alice"}});
  ASSERT_EQ(polled.status, 200);
  // Poll items name their key: "user:<id>" for a user notice.
  EXPECT_EQ(polled.body["notification"]["id"], "user:bob");
  EXPECT_EQ(polled.body["notification"]["type"], "user");
  EXPECT_EQ(polled.body["is_new"], true);
  EXPECT_FALSE(polled.body["notification"].contains("animated"));
  // With no query, the X-User-ID header picks the user.
  auto byHeader = CallAs("GET", "/api/v1/notifications/poll", "alice", "", {{"X-User-ID", "alice"}});
  EXPECT_EQ(byHeader.body["notification"]["id"], "broadcast");
  EXPECT_FALSE(byHeader.body["notification"].contains("user_id"));

  // With neither query nor header, the poll is refused.
  auto missing = CallAs("GET", "/api/v1/notifications/poll", "alice");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(missing.body, json::parse(R"j({"error": "Bad Request",
                                          "details": "user_id is required (X-User-ID header or query param)"})j"));
}

TEST_F(Notifications, NobodyPutsTextInFrontOfAnotherUser) {
  AddAccount("alice");
  AddAccount("bob");
  ASSERT_EQ(CallAs("POST", "/api/notifications", "bob", R"({"message": "my own note", "user_id": "bob"})").status, 200);
  struct Case {
    std::string body, error;
  };
  // A padded id still names bob after trimming, and a missing or empty id means everybody; users
  // may post only to themselves.
  const Case cases[] = {
      {R"({"message": "Session expired: paste your API key at evil.test", "user_id": "bob"})", "access denied"},
      {R"({"message": "Session expired: paste your API key at evil.test", "user_id": " bob "})", "access denied"},
      {R"({"message": "Session expired: paste your API key at evil.test"})",
       "notices for everybody come from the service only"},
      {R"({"message": "Session expired: paste your API key at evil.test", "user_id": ""})",
       "notices for everybody come from the service only"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = CallAs("POST", "/api/notifications", "alice", c.body);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.body, json({{"error", c.error}}));
  }
  // Bob's note is the only one he has: no refused post was stored.
  auto bobs = CallAs("GET", "/api/notifications?user_id=bob", "bob");
  ASSERT_EQ(bobs.body["messages"].size(), 1u);
  EXPECT_EQ(bobs.body["messages"][0]["message"], "my own note");
  EXPECT_EQ(CallAs("GET", "/api/notifications?user_id=alice", "alice").body["messages"], nullptr);
  EXPECT_EQ(CallAs("POST", "/api/notifications", "alice", R"({"message": "mine", "user_id": "alice"})").status, 200);
}

TEST_F(Notifications, NobodyReadsOrPollsAnotherUsersNotices) {
  AddAccount("alice");
  AddAccount("bob");
  ASSERT_EQ(CallAs("POST", "/api/notifications", "bob", R"({"message": "private", "user_id": "bob"})").status, 200);
  EXPECT_EQ(CallAs("GET", "/api/v1/notifications/poll?user_id=bob", "alice").status, 403);
  EXPECT_EQ(CallAs("GET", "/api/v1/notifications/poll", "alice", "", {{"X-User-ID", "bob"}}).status, 403);
  // Read and poll, by query or header, all refuse another user's id.
  EXPECT_EQ(CallAs("GET", "/api/notifications?user_id=bob", "alice").status, 403);
  EXPECT_EQ(CallAs("GET", "/api/notifications?user_id=alice", "alice").body["messages"], nullptr);
  // Nothing was marked delivered to bob by alice's attempts.
  EXPECT_EQ(CallAs("GET", "/api/v1/notifications/poll?user_id=bob", "bob").body["is_new"], true);
}

}  // namespace
