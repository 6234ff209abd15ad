#include "support/fake_cloud.h"

#include <fmt/format.h>

namespace testsupport {

FakeCloud::FakeCloud() {
  server_.On("POST", kLoginPath, [this](const RecordedRequest& req) { return login(req); });
  server_.OnAny(FakeReply::Text("404 page not found", 404));
}

void FakeCloud::AddAccount(const std::string& username, const std::string& password, const std::string& email) {
  std::lock_guard lock(mu_);
  accounts_[username] = Account{password, email};
}

void FakeCloud::ScriptLogin(FakeReply reply) {
  std::lock_guard lock(mu_);
  login_script_ = std::move(reply);
}

void FakeCloud::ClearLoginScript() {
  std::lock_guard lock(mu_);
  login_script_.reset();
}

std::optional<std::string> FakeCloud::UserOfToken(const std::string& token) const {
  std::lock_guard lock(mu_);
  if (auto it = tokens_.find(token); it != tokens_.end()) return it->second;
  return std::nullopt;
}

std::vector<RecordedRequest> FakeCloud::Requests(const std::string& path) const {
  std::vector<RecordedRequest> out;
  for (auto& r : server_.Requests()) {
    if (path.empty() || r.path == path) out.push_back(std::move(r));
  }
  return out;
}

FakeReply FakeCloud::login(const RecordedRequest& req) {
  std::lock_guard lock(mu_);
  if (login_script_) return *login_script_;
  nlohmann::json body = req.Json();
  if (!body.is_object() || !body.contains("username") || !body["username"].is_string() ||
      !body.contains("password") || !body["password"].is_string()) {
    return FakeReply::Text("username and password are required", 400);
  }
  const std::string name = body["username"];
  const std::string password = body["password"];
  for (const auto& [username, account] : accounts_) {
    bool named = username == name || (!account.email.empty() && account.email == name);
    if (!named) continue;
    if (account.password != password) break;
    std::string token = fmt::format("cloud-session-{}-{}", ++issued_, username.size());
    tokens_[token] = username;
    return FakeReply::Json({{"token", token}});
  }
  return FakeReply::Text("invalid username or password", 401);
}

}  // namespace testsupport
