// Values nested past the limit are refused while parsing, on every road JSON
// comes in by: request bodies of each binding style and replies of the servers
// the service calls. Deeper values ended the process when they were copied,
// printed or bound; at the limit they still work.

#include <gtest/gtest.h>

#include "support/chat_fixture.h"
#include "support/management_fixture.h"
#include "platform/json.h"
#include "support/temp_dir.h"

namespace {

using apitest::ManagementFixture;
using testsupport::FakeReply;

constexpr std::string_view kRefusal = "JSON nested deeper than 256 levels";

// How many objects and arrays are open where "@" stands in a JSON text (strings skipped).
std::size_t depthAtMark(std::string_view text) {
  std::size_t depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    if (quoted) {
      if (ch == '\\') ++i;
      else if (ch == '"') quoted = false;
    } else if (ch == '"') {
      quoted = true;
    } else if (ch == '@') {
      return depth;
    } else if (ch == '{' || ch == '[') {
      ++depth;
    } else if (ch == '}' || ch == ']') {
      --depth;
    }
  }
  return depth;
}

// `shape` with "@" replaced by objects nested so that the value's innermost
// object is `total` levels deep in the whole text.
std::string nestedTo(const std::string& shape, std::size_t total) {
  std::size_t outer = depthAtMark(shape);
  std::size_t inner = total - outer;
  std::string value;
  for (std::size_t i = 0; i < inner; ++i) value += "{\"a\":";
  value += "1";
  value.append(inner, '}');
  std::string out = shape;
  out.replace(out.find('@'), 1, value);
  return out;
}

class JSONDepth : public ManagementFixture {
 protected:
  JSONDepth() : ManagementFixture(apitest::kProviderFakes) {}
  testsupport::ScopedEnv ollama_{"OLLAMA_API_BASE", testsupport::FakeProvider::UnreachableURL()};
};

TEST_F(JSONDepth, EveryBodyReadingRouteRefusesNestingPastTheLimit) {
  AddAccount("alice");
  struct Case {
    const char* name;
    const char* path;
    std::string shape;
  } cases[] = {
      {"chat tool parameters", "/v1/chat/completions",
       R"({"model":"openai/gpt-4o","messages":[{"role":"user","content":"hi"}],)"
       R"("tools":[{"type":"function","function":{"name":"f","parameters":@}}]})"},
      {"chat tool choice", "/v1/chat/completions",
       R"({"model":"openai/gpt-4o","messages":[{"role":"user","content":"hi"}],"tool_choice":@})"},
      {"messages tool schema", "/v1/messages",
       R"({"model":"claude-x","max_tokens":5,"messages":[{"role":"user","content":"hi"}],)"
       R"("tools":[{"name":"f","input_schema":@}]})"},
      {"messages tool use input", "/v1/messages",
       R"({"model":"claude-x","max_tokens":5,"messages":[{"role":"assistant","content":)"
       R"([{"type":"tool_use","id":"t1","name":"f","input":@}]},{"role":"user","content":"go"}]})"},
      {"training data", "/api/v1/train", R"({"training_data":@})"},
      {"ollama generate", "/api/ollama/generate", R"({"model":"m","prompt":"p","options":@})"},
      {"recommendation", "/api/recommend", R"({"prompt":"hi","meta":@})"},
      {"decoder-style body", "/api/keys", R"({"provider":"openai","api_key":"k","extra":@})"},
      {"rules-style body", "/api/auth/login", R"({"username":"alice","password":"x","extra":@})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto at = CallAs("POST", c.path, "alice", nestedTo(c.shape, platform::kMaxJSONDepth));
    EXPECT_NE(at.status, 0);
    EXPECT_EQ(at.raw.find(kRefusal), std::string::npos) << at.status << " " << at.raw.substr(0, 300);
    auto past = CallAs("POST", c.path, "alice", nestedTo(c.shape, platform::kMaxJSONDepth + 1));
    EXPECT_EQ(past.status, 400) << past.raw.substr(0, 300);
    EXPECT_NE(past.raw.find(kRefusal), std::string::npos) << past.raw.substr(0, 300);
  }
  // What ended the process: tens of thousands of levels.
  auto deep = CallAs("POST", "/api/ollama/generate", "alice", nestedTo(R"({"model":"m","options":@})", 80000));
  EXPECT_EQ(deep.status, 400);
  EXPECT_EQ(Call("GET", "/health").status, 200);
}

class ReplyDepth : public apitest::ChatFixture {};

TEST_F(ReplyDepth, AProviderReplyNestedPastTheLimitIsAFailedAttempt) {
  for (std::size_t total : {platform::kMaxJSONDepth, platform::kMaxJSONDepth + 1, std::size_t{60000}}) {
    SCOPED_TRACE(total);
    std::string reply = nestedTo(
        R"({"choices":[{"index":0,"message":{"role":"assistant","content":"deep"},"finish_reason":"stop","x":@}]})",
        total);
    cloud_.On("POST", "/v1/chat/completions", FakeReply::Text(reply, 200, "application/json"));
    auto c = dispatch(state("openai", "gpt-4o"));
    if (total <= platform::kMaxJSONDepth) {
      EXPECT_EQ(c.StatusCode(), 200) << c.ResponseBody().substr(0, 300);
    } else {
      EXPECT_EQ(c.StatusCode(), 500);
      EXPECT_NE(c.ResponseBody().find(kRefusal), std::string::npos) << c.ResponseBody().substr(0, 300);
    }
  }
}

}  // namespace
