// The tool-call decisions of the chat pipeline: tool need, tool context, the
// argument checks, the capability rules and the episode pins.

#include <gtest/gtest.h>

#include "api/chat_tools.h"
#include "chat_fixture.h"
#include "store/tool_calling.h"

namespace {

using nlohmann::json;

// A request whose only set member is its tool list.
api::ChatCompletionRequest withTools(std::vector<api::ChatToolDef> tools) {
  api::ChatCompletionRequest r;
  r.Tools = std::move(tools);
  return r;
}

// A function tool with an empty description and an optional parameter schema.
api::ChatToolDef tool(const std::string& name, std::optional<json> params = std::nullopt) {
  return {"function", api::ChatToolDefFunction{name, "", std::move(params)}};
}

// An assistant message carrying one tool call with id c1, used to test argument checks and tool
// context.
api::ChatMessage callMessage(const std::string& name, const std::string& args) {
  api::ChatMessage m;
  m.Role = "assistant";
  m.ToolCalls.push_back({"c1", "function", {name, args}});
  return m;
}

// Tool need comes from tool definitions, legacy functions or wording in the last message; tool
// context comes from definitions, a non-null tool_choice or the conversation.
TEST(ToolNeed, DefinitionsWordsAndContext) {
  api::ChatCompletionRequest plain;
  api::ChatCompletionRequest tools = withTools({tool("f")});
  api::ChatCompletionRequest functions;
  functions.Functions.push_back({{"name", "f"}});
  api::ChatCompletionRequest choiceOnly;
  choiceOnly.ToolChoice = json("auto");
  api::ChatCompletionRequest nullChoice;
  nullChoice.ToolChoice = json(nullptr);

  struct Case {
    const char* name;
    // A reference to one of the requests above, which outlive the vector.
    const api::ChatCompletionRequest& req;
    std::string last;
    bool needs;
    bool context;
  };
  const std::vector<Case> cases = {
      {"tools, no wording", tools, "what is the weather", true, true},
      {"legacy functions", functions, "hi", true, false},
      {"use tool in words", plain, "Please USE TOOL x", true, false},
      {"mcp inside a word", plain, "ask the mcpserver", true, false},
      {"each phrase", plain, "make a function call", true, false},
      {"no wording", plain, "tell me a joke", false, false},
      {"tool_choice alone", choiceOnly, "hi", false, true},
      {"null tool_choice", nullChoice, "hi", false, false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(api::requestRequiresTools(k.last, k.req), k.needs) << k.name;
    EXPECT_EQ(api::hasToolEpisodeContext(k.req), k.context) << k.name;
  }

  // Tool results and calls in the conversation are tool context too.
  api::ChatCompletionRequest result;
  // The role " TOOL " is trimmed and matched ignoring case.
  result.Messages = {{" TOOL ", "42", {}, {}, {}, {}}};
  EXPECT_TRUE(api::hasToolEpisodeContext(result));
  api::ChatCompletionRequest answered;
  // A non-blank fifth message member, here "  call_1 ", makes context; whitespace alone does not.
  answered.Messages = {{"user", "x", {}, {}, "  call_1 ", {}}};
  EXPECT_TRUE(api::hasToolEpisodeContext(answered));
  answered.Messages = {{"user", "x", {}, {}, "   ", {}}};
  EXPECT_FALSE(api::hasToolEpisodeContext(answered));
  // An assistant message with tool calls is context too.
  answered.Messages = {callMessage("f", "{}")};
  EXPECT_TRUE(api::hasToolEpisodeContext(answered));
}

TEST(ToolCallArguments, Checks) {
  // Blank and non-string entries in "required" are dropped, leaving city and unit.
  const json required = {{"type", "object"}, {"required", {"city", " ", 7, "unit"}}};
  // " Twice " and "twice" name the same tool after trimming and ignoring case, so the later
  // schema, requiring b, replaces the earlier.
  const std::vector<api::ChatToolDef> tools = {tool("weather", required), tool("free"),
                                               tool(" Twice ", json{{"required", {"a"}}}),
                                               tool("twice", json{{"required", {"b"}}})};
  struct Case {
    const char* name;
    std::string fn;
    std::string args;
    bool invalid;
  };
  const std::vector<Case> cases = {
      {"null between blanks", "free", "  null ", true},
      {"empty", "free", "", true},
      {"not JSON", "free", "{city:", true},
      {"empty object, no required fields", "free", "{}", true},
      {"array, no required fields", "free", "[1]", false},
      {"array, required fields", "weather", "[1]", true},
      {"text, required fields", "weather", "\"x\"", true},
      {"undeclared tool, any members", "other", R"({"x":null})", false},
      {"all present", "weather", R"({"city":"Bern","unit":0})", false},
      {"zero, false, empty list and object pass", "weather", R"({"city":false,"unit":[]})", false},
      {"empty object value passes", "WEATHER ", R"({"city":{},"unit":0})", false},
      {"missing", "weather", R"({"city":"Bern"})", true},
      {"null member", "weather", R"({"city":null,"unit":1})", true},
      {"blank text", "weather", R"({"city":"  ","unit":1})", true},
      {"later declaration wins", "twice", R"({"b":1})", false},
      {"earlier declaration dropped", "twice", R"({"a":1})", true},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(api::hasInvalidToolCallArguments(tools, callMessage(k.fn, k.args)), k.invalid) << k.name;
  }
  // A message without tool calls has nothing to check and is never invalid.
  EXPECT_FALSE(api::hasInvalidToolCallArguments(tools, api::ChatMessage{"assistant", "hi", {}, {}, {}, {}}));
  EXPECT_EQ(api::extractRequiredFields(required), (std::vector<std::string>{"city", "unit"}));
  // "required" given as a string, or a schema that is not an object, yields no fields.
  EXPECT_TRUE(api::extractRequiredFields(json{{"required", "city"}}).empty());
  EXPECT_TRUE(api::extractRequiredFields(json::array()).empty());
}

// The fallback rules work from names alone, for models the catalogue says nothing about.
TEST(ToolCapability, NameRules) {
  struct Case {
    const char* provider;
    const char* model;
    bool capable;
  };
  const std::vector<Case> cases = {
      {"", "acme/some-model", true},       // a named provider
      {"", "some-model", false},           // bare, no family word
      {"", "ollama/qwen2.5:7b", false},    // provider rule before family rule
      {"", "mygpt-clone", true},           // family word
      {" OpenAI ", "anything", true},
      {"custom", "gpt-4o", false},
      {"local", "claude-like", false},
      {"", "", false},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(api::isModelToolCapableFallback(k.provider, k.model), k.capable) << k.provider << "|" << k.model;
  }
}

class ToolCatalogue : public apitest::ChatFixture {};

TEST_F(ToolCatalogue, CapabilityAndCandidateFilter) {
  // "codex" is never tool-capable, whatever the catalogue says.
  ASSERT_TRUE(store::ReplaceToolCallingModels(S(), {{"openai", {"gpt-5-codex", "gpt-4o"}}}));
  // A codex model is refused though the catalogue lists it; the provider is read from the model id
  // and case is ignored.
  EXPECT_FALSE(api::isModelToolCapable(*server_, "openai", "gpt-5-codex"));
  EXPECT_FALSE(api::isModelToolCapable(*server_, "", "openai/GPT-5-Codex"));
  EXPECT_TRUE(api::isModelToolCapable(*server_, "", "openai/gpt-4o"));
  EXPECT_FALSE(api::isModelToolCapable(*server_, "ollama", "llama3"));
  // acme has no catalogue data, so the name rules decide, and a named provider passes.
  EXPECT_TRUE(api::isModelToolCapable(*server_, "acme", "x"));  // no data: the name rules

  // Builds a candidate from a provider and model id.
  auto cand = [](const std::string& provider, const std::string& model) {
    api::CandidateModel c;
    c.Provider = provider;
    c.ModelID = model;
    return c;
  };
  std::vector<api::CandidateModel> pool = {cand("anthropic", "claude-x"), cand("openai", "gpt-4o"),
                                           cand("ollama", "qwen")};
  // Reduces candidates to their model ids so the order can be compared.
  auto ids = [](const std::vector<api::CandidateModel>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.ModelID);
    return out;
  };
  // One candidate in the reference: only that one, though another passes the name rules.
  EXPECT_EQ(ids(api::filterToolCapableCandidates(*server_, pool)), (std::vector<std::string>{"gpt-4o"}));
  // None in the reference: the capability check, order kept.
  ASSERT_TRUE(store::ReplaceToolCallingModels(S(), {{"groq", {"y"}}}));
  // Once the catalogue holds only groq, the pool is filtered by capability: ollama drops and the
  // others keep their order.
  EXPECT_EQ(ids(api::filterToolCapableCandidates(*server_, pool)), (std::vector<std::string>{"claude-x", "gpt-4o"}));
  // When all fail, the result is empty rather than the unfiltered pool.
  EXPECT_TRUE(api::filterToolCapableCandidates(*server_, {cand("ollama", "qwen")}).empty());
}

TEST(ToolEpisodePins, KeysTrimAndClear) {
  api::ToolEpisodePins pins;
  // The key trims the user and joins user and session with "::", so an empty session still gives
  // "u::".
  EXPECT_EQ(api::ToolEpisodePins::toolEpisodeKey(" u ", ""), "u::");
  // Every field is trimmed on Set, so the untrimmed Get below finds the pin.
  pins.Set("  alice ", " s1\t", " openai ", " gpt-4o ", " openai/gpt-4o ");
  auto pin = pins.Get("alice", "s1");
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->Provider, "openai");
  EXPECT_EQ(pin->Model, "gpt-4o");
  EXPECT_EQ(pin->LLMID, "openai/gpt-4o");
  EXPECT_FALSE(pins.Get("alice", "s2"));
  pins.Clear("alice", "nobody");  // absent: nothing happens
  EXPECT_TRUE(pins.Get("alice", "s1"));
  // Clear trims its arguments the same way, so padded names remove the pin.
  pins.Clear(" alice", "s1 ");
  EXPECT_FALSE(pins.Get("alice", "s1"));
}

}  // namespace
