// The built-in users "test-user" and "default": created when missing, their
// preferences put back at every start.

#include "api/handlers_accounts.h"
#include "api/passwords.h"
#include "logging/logging.h"
#include "platform/paths.h"
#include "store/prefs.h"
#include "store/users.h"

namespace api {

namespace {

struct BuiltIn {
  const char* username;
  const char* email;
};

constexpr BuiltIn kBuiltIns[] = {{"test-user", "test-user@example.com"}, {"default", "default@example.com"}};

store::UserPrefs builtInPrefs() {
  store::UserPrefs p;
  p.Priority = "balanced";
  p.LatencyToleranceMs = 200;
  p.MLWeight = 0.1;
  p.FallbackDepth = 2;
  return p;
}

// MARVETIDE_SEED_PASSWORD, or a random password that nobody ever sees, so a
// fresh install has no account anyone can sign in to with a known password.
platform::Result<std::string> initialPassword() {
  auto set = platform::Getenv("MARVETIDE_SEED_PASSWORD");
  if (set && !set->empty()) return *set;
  return generateToken();
}

}  // namespace

void seedDefaultUsers(store::Store& st, const platform::Context& ctx) {
  for (const BuiltIn& b : kBuiltIns) {
    if (ctx.Done()) return;
    if (!store::GetUser(st, b.username)) {
      auto password = initialPassword();
      auto hash = password ? hashPassword(*password) : platform::Result<std::string>(std::unexpected(password.error()));
      if (hash) {
        store::User u;
        u.Username = b.username;
        u.Email = b.email;
        u.PasswordHash = *hash;
        if (auto added = store::AddUser(st, u); !added) {  // the next start tries again
          logging::ErrorLogger.Printf("failed to create built-in user {}: {}", b.username, added.error().message());
        }
      }
    }
    if (auto saved = store::SaveUserPrefs(st, b.username, builtInPrefs()); !saved) {
      logging::ErrorLogger.Printf("failed to reset the preferences of {}: {}", b.username, saved.error().message());
    }
  }
}

}  // namespace api
