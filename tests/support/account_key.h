#pragma once
// An account in the store with a fresh router API key, the way the API tests
// meet the key check.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "api/passwords.h"
#include "store/users.h"

namespace apitest {

// Adds the account `name` (e-mail name@example.test) and returns its 32-hex
// router key. Without a password the stored hash matches none.
inline std::string AddAccountWithKey(store::Store& s, const std::string& name,
                                     const std::optional<std::string>& password = std::nullopt) {
  store::User u;
  u.Username = name;
  u.Email = name + "@example.test";
  u.PasswordHash = password ? *api::hashPassword(*password) : "x";
  EXPECT_TRUE(store::AddUser(s, u).has_value());
  auto key = store::GenerateAPIKey();
  EXPECT_TRUE(key.has_value());
  EXPECT_TRUE(store::SetUserAPIKey(s, name, *key).has_value());
  return key.value_or("");
}

}  // namespace apitest
