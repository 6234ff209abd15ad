// A number no double holds (1e999) in any body: the route answers 400, naming
// the field where it words the binder's fault (routes with one fixed text for
// every bad body keep it), open routes and keyed ones alike, never the 500.

#include <gtest/gtest.h>

#include "support/management_fixture.h"

namespace {

class NumberRange : public apitest::ManagementFixture {};

TEST_F(NumberRange, EveryBodyReaderAnswers400) {
  AddAccount("alice");
  struct Case {
    std::string method, path, caller, body, named;  // named empty: the route's fixed text
  };
  const Case cases[] = {
      {"POST", "/api/users", "", R"({"username": "n", "email": "n@example.test", "password": "12345678", "age": 1e999})",
       "age"},
      {"POST", "/api/auth/login", "", R"({"username": "alice", "password": "x", "tries": -1e999})", "tries"},
      {"PUT", "/api/users/alice/preferences", "alice", R"({"ml_weight": 1e999})", "ml_weight"},
      {"POST", "/api/users/alice/custom-models", "alice", R"({"provider_type": "openai", "input_cost_per_1m": 1e999})",
       ""},
      {"PUT", "/api/users/alice/interactions/r1/rating", "alice", R"({"rating": 1e999})", ""},
      {"POST", "/v1/chat/completions", "alice",
       R"({"model": "openai/gpt-4o", "messages": [{"role": "user", "content": "hi"}], "temperature": 1e999})",
       "temperature"},
      {"POST", "/v1/messages", "alice",
       R"({"model": "m", "max_tokens": 10, "messages": [{"role": "user", "content": "hi"}], "top_p": 2e400})", "top_p"},
      {"POST", "/v1/generate", "alice", R"({"prompt": "hi", "options": {"num_ctx": 1e999}})", "options.num_ctx"},
      {"POST", "/api/recommend", "alice", R"({"prompt": "hi", "token_estimate": 1e999})", "token_estimate"},
      {"POST", "/api/models/local-performance/test", "alice", R"({"model_name": "m", "iterations": [1e999]})",
       "iterations[0]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto r = CallAs(c.method, c.path, c.caller, c.body);
    EXPECT_EQ(r.status, 400) << r.raw;
    if (!c.named.empty()) EXPECT_NE(r.raw.find(c.named + " is out of range"), std::string::npos) << r.raw;
  }
}

}  // namespace
