// Walks every route of the route table against the real binary with no key, a
// wrong key, another user's key and the right key (and, on routes that let an
// expired key renew itself, with the named user's own expired key and with
// another user's), and compares status and "error" with the expected rows in
// expected/*.json. A route without an expected row, or a row without a route,
// fails the walk, so every new route brings its row.
//
// Row keys: "method", "path" (":id" is replaced by the row's user, also in
// "body" and in a query), "access" (the mark the route table must carry),
// "user" (default "walk-owner"; rows that rotate or delete name their own),
// "body" (raw text; POST, PUT and DELETE send "{}" when absent), and the
// expected answers "none", "wrong", "other", "right", "own_expired" and
// "other_expired", each [status] or [status, "error"]. Answers a mark implies
// (the key check's 401s, the 403 of user-scoped routes, "other" as "right" on
// routes that act for any key's owner) may be left out.

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "api/route_table.h"
#include "store/interactions.h"
#include "store/local_models.h"
#include "support/service_instance.h"

namespace {

using nlohmann::json;

constexpr const char* kOwner = "walk-owner";
constexpr const char* kOther = "walk-other";
constexpr const char* kOtherExpired = "walk-other-expired";
const std::string kWrongKey(64, 'f');

std::string markName(api::Access a) {
  switch (a) {
    case api::Access::kOpen:
      return "open";
    case api::Access::kKey:
      return "key";
    case api::Access::kUser:
      return "user";
    case api::Access::kUserOwnExpiredKey:
      return "user, own expired key";
    case api::Access::kUserQuery:
      return "user (query)";
  }
  return "?";
}

std::vector<json> expectedRows() {
  std::vector<json> rows;
  for (const auto& f : std::filesystem::directory_iterator(testsupport::SourceDir() / "tests/routewalk/expected")) {
    if (f.path().extension() != ".json") continue;
    std::ifstream in(f.path());
    json file = json::parse(in);
    for (auto& row : file) {
      row["file"] = f.path().filename().string();
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

std::string withoutQuery(const std::string& path) { return path.substr(0, path.find('?')); }

std::string replaceAll(std::string s, const std::string& from, const std::string& to) {
  for (auto at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// The answer a row expects from one caller, from the row or implied by its mark.
std::optional<json> expectedAnswer(const json& row, const std::string& caller) {
  if (row.contains(caller)) return row[caller];
  const std::string mark = row.value("access", "");
  std::optional<json> right = row.contains("right") ? std::optional<json>(row["right"]) : std::nullopt;
  if (mark == "open") return right;
  if (caller == "none") return json::array({401, "Missing Authorization header or X-API-Key header"});
  if (caller == "wrong") return json::array({401, "Invalid API key"});
  if (caller == "other") return mark == "key" ? right : json::array({403, "access denied"});
  if (caller == "other_expired" && mark == "user, own expired key") return json::array({401, "API key expired"});
  return std::nullopt;
}

class RouteWalk : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    rows_ = expectedRows();
    svc_ = new testsupport::ServiceInstance(userSetup());
    std::set<std::string> users = {kOther};
    std::vector<std::string> expired = {kOtherExpired};
    for (const auto& row : rows_) {
      if (row.value("user", kOwner) != kOwner) users.insert(row.value("user", kOwner));
      if (row.contains("expired_user")) expired.push_back(row["expired_user"]);
    }
    keys_ = testsupport::AddAccounts(svc_->appdata.path(), testsupport::ServiceInstance::kDataKey,
                                      {users.begin(), users.end()}, expired);
    keys_[kOwner] = svc_->apiKey;
    // The owner's rows that the rating and the local-model routes name literally
    // (":request_id", ":model_id"): those routes answer 404 for rows one does not have.
    testsupport::EditUserFolder(svc_->appdata.path(), testsupport::ServiceInstance::kDataKey, [](store::Store& db) {
      store::UserInteraction row;
      row.UserID = kOwner;
      row.RequestID = ":request_id";
      row.ModelID = "openai/gpt-4o";
      row.PromptText = "walk";
      ASSERT_TRUE(store::InsertUserInteraction(db, row));
      store::UserLocalModel local{.UserID = kOwner, .ModelID = ":model_id", .Provider = "ollama",
                                  .ModelName = "walk", .Endpoint = "http://127.0.0.1:11434"};
      ASSERT_TRUE(store::AddUserLocalModel(db, local));
    });
    ASSERT_TRUE(svc_->Start()) << "the service did not start";
  }
  static void TearDownTestSuite() {
    delete svc_;
    svc_ = nullptr;
  }
  static testsupport::UserSetup userSetup() {
    testsupport::UserSetup s;
    s.username = kOwner;
    return s;
  }

  static inline testsupport::ServiceInstance* svc_ = nullptr;
  static inline std::vector<json> rows_;
  static inline std::map<std::string, std::string> keys_;  // user name -> router API key
};

TEST_F(RouteWalk, EveryRouteHasOneExpectedRowWithItsAccessMark) {
  std::map<std::string, std::string> table;  // "METHOD path" -> mark
  for (const auto& r : api::RouteTable()) table[r.method + " " + r.path] = markName(r.access);
  std::set<std::string> seen;
  for (const auto& row : rows_) {
    std::string route = row.value("method", "") + " " + withoutQuery(row.value("path", ""));
    SCOPED_TRACE(row.value("file", "") + ": " + route);
    EXPECT_TRUE(seen.insert(route).second) << "two rows for one route";
    auto it = table.find(route);
    if (it == table.end()) {
      ADD_FAILURE() << "expected row for a route the table does not have";
      continue;
    }
    EXPECT_EQ(row.value("access", ""), it->second);
  }
  for (const auto& [route, mark] : table) EXPECT_TRUE(seen.count(route)) << "route without an expected row: " << route;
}

TEST_F(RouteWalk, EachCallerGetsTheExpectedAnswer) {
  // Callers in this order, so a row that rotates or deletes does it last.
  const std::vector<std::string> callers = {"none", "wrong", "other", "other_expired", "own_expired", "right"};
  auto client = svc_->Client();
  for (const auto& row : rows_) {
    const std::string method = row.value("method", "");
    const std::string user = row.value("user", kOwner);
    for (const auto& caller : callers) {
      auto expected = expectedAnswer(row, caller);
      if (!expected || expected->is_null()) continue;
      std::string named = caller == "own_expired" ? row.value("expired_user", "") : user;
      std::string path = replaceAll(row.value("path", ""), ":id", named);
      std::string body = replaceAll(row.value("body", method == "GET" ? "" : "{}"), ":id", named);
      SCOPED_TRACE(method + " " + path + " as " + caller);

      httplib::Headers headers;
      std::string key = caller == "wrong"           ? kWrongKey
                        : caller == "other"         ? keys_[kOther]
                        : caller == "other_expired" ? keys_[kOtherExpired]
                        : caller == "none"          ? ""
                                                    : keys_[named];
      if (!key.empty()) headers.emplace("Authorization", "Bearer " + key);
      httplib::Request req;
      req.method = method;
      req.path = path;
      req.headers = headers;
      req.body = body;
      if (!body.empty()) req.set_header("Content-Type", "application/json");
      auto res = client->send(req);
      ASSERT_TRUE(res) << "no answer";
      EXPECT_EQ(res->status, (*expected)[0].get<int>()) << res->body;
      if (expected->size() > 1) {
        auto answer = json::parse(res->body, nullptr, false);
        EXPECT_EQ(answer.is_object() ? answer.value("error", "") : "", (*expected)[1].get<std::string>())
            << res->body;
      }
    }
  }
}

}  // namespace
