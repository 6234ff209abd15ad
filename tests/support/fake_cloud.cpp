#include "support/fake_cloud.h"

#include <array>

#include <fmt/format.h>

namespace testsupport {

namespace {

// The console calls the service straight from its page, so the service must
// admit the console's origins as the real one does.
constexpr std::array<const char*, 3> kConsoleOrigins = {"velnora://localhost", "http://localhost:5173",
                                                         "http://127.0.0.1:5173"};

FakeReply withCors(FakeReply reply, const RecordedRequest& req) {
  const std::string origin = req.Header("Origin");
  for (const char* allowed : kConsoleOrigins) {
    if (origin != allowed) continue;
    reply.headers.emplace_back("Access-Control-Allow-Origin", origin);
    reply.headers.emplace_back("Vary", "Origin");
    break;
  }
  return reply;
}

FakeReply preflight(const RecordedRequest& req) {
  FakeReply reply = FakeReply::Text("", 204);
  reply.headers = {{"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                   {"Access-Control-Allow-Headers", "Content-Type, Authorization"},
                   {"Access-Control-Max-Age", "600"}};
  return withCors(std::move(reply), req);
}

}  // namespace

FakeCloud::FakeCloud() {
  server_.On("POST", kConsoleAuthPath, [this](const RecordedRequest& req) { return withCors(consoleAuth(req), req); });
  server_.On("GET", kProfilePath, [this](const RecordedRequest& req) { return withCors(profile(req), req); });
  server_.On("POST", kPasswordResetPath,
             [this](const RecordedRequest& req) { return withCors(passwordReset(req), req); });
  for (const char* path : {kConsoleAuthPath, kProfilePath, kPasswordResetPath}) server_.On("OPTIONS", path, preflight);
  server_.On("POST", kLoginPath, [this](const RecordedRequest& req) { return login(req); });
  server_.On("POST", kAPIKeyPath, [this](const RecordedRequest& req) { return apiKey(req); });
  server_.On("POST", kLogsPath, [this](const RecordedRequest& req) { return logs(req); });
  server_.On("GET", kSourcesPath, [this](const RecordedRequest& req) { return sources(req); });
  server_.OnAny(FakeReply::Text("404 page not found", 404));
}

std::string FakeCloud::issueTokenLocked(const std::string& username, const std::string& prefix) {
  std::string token = fmt::format("{}{}-{}", prefix, ++issued_, username.size());
  tokens_[token] = username;
  return token;
}

std::string FakeCloud::SessionToken(const std::string& username) {
  std::lock_guard lock(mu_);
  return issueTokenLocked(username);
}

std::string FakeCloud::APIKeyOf(const std::string& username) {
  std::lock_guard lock(mu_);
  auto& key = api_keys_[username];
  if (key.empty()) key = fmt::format("cloud-api-key-{}-{}", username, ++issued_);
  return key;
}

void FakeCloud::RevokeAPIKey(const std::string& key) {
  std::lock_guard lock(mu_);
  revoked_[key] = true;
}

void FakeCloud::SetSources(nlohmann::json payload) {
  std::lock_guard lock(mu_);
  sources_ = std::move(payload);
}

void FakeCloud::ScriptSources(FakeReply reply) {
  std::lock_guard lock(mu_);
  sources_script_ = std::move(reply);
}

void FakeCloud::ClearSourcesScript() {
  std::lock_guard lock(mu_);
  sources_script_.reset();
}

bool FakeCloud::knownKeyLocked(const std::string& key) const {
  if (key.empty() || revoked_.contains(key)) return false;
  for (const auto& [user, k] : api_keys_) {
    if (k == key) return true;
  }
  return false;
}

FakeReply FakeCloud::apiKey(const RecordedRequest& req) {
  std::string auth = req.Header("Authorization");
  nlohmann::json body = req.Json();
  std::string user;
  {
    std::lock_guard lock(mu_);
    auto it = auth.starts_with("Bearer ") ? tokens_.find(auth.substr(7)) : tokens_.end();
    if (it == tokens_.end()) return FakeReply::Text("invalid session token", 401);
    user = it->second;
    auto account = accounts_.find(user);
    if (!body.is_object() || !body.contains("password") || !body["password"].is_string() ||
        account == accounts_.end() || account->second.password != body["password"].get<std::string>()) {
      return FakeReply::Text("invalid password", 401);
    }
  }
  return FakeReply::Json({{"api_key", APIKeyOf(user)}});
}

FakeReply FakeCloud::logs(const RecordedRequest& req) {
  std::lock_guard lock(mu_);
  if (!knownKeyLocked(req.Header("X-API-Key"))) return FakeReply::Text("invalid api key", 401);
  nlohmann::json body = req.Json();
  if (!body.is_object() || !body.contains("error_message")) return FakeReply::Text("error_message is required", 400);
  return FakeReply::Json({{"status", "ok"}});
}

FakeReply FakeCloud::sources(const RecordedRequest& req) {
  std::lock_guard lock(mu_);
  if (sources_script_) return *sources_script_;
  if (!knownKeyLocked(req.Header("X-API-Key"))) return FakeReply::Json({{"message", "invalid api key"}}, 401);
  if (!sources_.is_null()) return FakeReply::Json(sources_);
  return FakeReply::Json({{"version", 3},
                          {"generated_at", "2026-01-01T00:00:00Z"},
                          {"artificial_analytics", {{"endpoint", "aa"}, {"status_code", 0}}},
                          {"openrouter", {{"endpoint", "or"}, {"status_code", 0}}}});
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

std::optional<std::string> FakeCloud::checkCredentialsLocked(const nlohmann::json& body) const {
  const std::string name = body["username"];
  const std::string password = body["password"];
  for (const auto& [username, account] : accounts_) {
    bool named = username == name || (!account.email.empty() && account.email == name);
    if (!named) continue;
    if (account.password != password) break;
    return username;
  }
  return std::nullopt;
}

namespace {

bool hasCredentials(const nlohmann::json& body) {
  return body.is_object() && body.contains("username") && body["username"].is_string() &&
         body.contains("password") && body["password"].is_string();
}

}  // namespace

FakeReply FakeCloud::login(const RecordedRequest& req) {
  std::lock_guard lock(mu_);
  if (login_script_) return *login_script_;
  nlohmann::json body = req.Json();
  if (!hasCredentials(body)) return FakeReply::Text("username and password are required", 400);
  if (auto user = checkCredentialsLocked(body)) return FakeReply::Json({{"token", issueTokenLocked(*user)}});
  return FakeReply::Text("invalid username or password", 401);
}

FakeReply FakeCloud::consoleAuth(const RecordedRequest& req) {
  std::lock_guard lock(mu_);
  if (login_script_) return *login_script_;
  nlohmann::json body = req.Json();
  if (!hasCredentials(body)) return FakeReply::Text("username and password are required", 400);
  auto user = checkCredentialsLocked(body);
  if (!user) return FakeReply::Text("invalid username or password", 401);
  // Session tokens of the service are JWTs: they begin "eyJ".
  return FakeReply::Json({{"token", issueTokenLocked(*user, "eyJhbGciOiJub25lIn0.fake-")},
                          {"username", *user},
                          {"email", accounts_.at(*user).email}});
}

FakeReply FakeCloud::profile(const RecordedRequest& req) {
  std::lock_guard lock(mu_);
  std::string auth = req.Header("Authorization");
  auto it = auth.starts_with("Bearer ") ? tokens_.find(auth.substr(7)) : tokens_.end();
  if (it == tokens_.end()) return FakeReply::Text("invalid session token", 401);
  nlohmann::json profile = {{"username", it->second}, {"email", accounts_[it->second].email}};
  switch (profile_shape_) {
    case ProfileShape::kUnderUser:
      return FakeReply::Json({{"user", profile}});
    case ProfileShape::kUnderProfile:
      return FakeReply::Json({{"profile", profile}});
    case ProfileShape::kBare:
      break;
  }
  return FakeReply::Json(profile);
}

FakeReply FakeCloud::passwordReset(const RecordedRequest& req) {
  nlohmann::json body = req.Json();
  if (!body.is_object() || !body.contains("identifier") || !body["identifier"].is_string()) {
    return FakeReply::Text("identifier is required", 400);
  }
  return FakeReply::Json({{"message", "If an account exists, a reset email has been sent"}});
}

void FakeCloud::SetProfileShape(ProfileShape shape) {
  std::lock_guard lock(mu_);
  profile_shape_ = shape;
}

}  // namespace testsupport
