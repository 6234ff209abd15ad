// The tool-call decisions of the chat pipeline: tool need, tool context, the
// argument checks, the capability rules and the episode pins.

#include <gtest/gtest.h>

#include "chat/tools.h"
#include "support/chat_fixture.h"
#include "store/tool_calling.h"

namespace {

using nlohmann::json;

// A request whose only set field is Tools.
chat::ChatCompletionRequest withTools(std::vector<chat::ChatToolDef> tools) {
  chat::ChatCompletionRequest r;
  r.Tools = std::move(tools);
  return r;
}

// A "function" tool with an empty description; nullopt means the tool declares no parameter
// schema.
chat::ChatToolDef tool(const std::string& name, std::optional<json> params = std::nullopt) {
  return {"function", chat::ChatToolDefFunction{name, "", std::move(params)}};
}

// An assistant message with one call, id "c1", to the named function with the raw argument string.
chat::ChatMessage callMessage(const std::string& name, const std::string& args) {
  chat::ChatMessage m;
  m.Role = "assistant";
  m.ToolCalls.push_back({"c1", "function", {name, args}});
  return m;
}

// Each case pairs requestRequiresTools on the last user text with hasToolEpisodeContext on the
// request: tool definitions give both, legacy functions and wording give only the need (matched
// case-insensitively and inside words such as "mcpserver"), tool_choice alone gives only context,
// and a null tool_choice gives neither.
TEST(ToolNeed, DefinitionsWordsAndContext) {
  chat::ChatCompletionRequest plain;
  chat::ChatCompletionRequest tools = withTools({tool("f")});
  chat::ChatCompletionRequest functions;
  functions.Functions.push_back({{"name", "f"}});
  chat::ChatCompletionRequest choiceOnly;
  choiceOnly.ToolChoice = json("auto");
  chat::ChatCompletionRequest nullChoice;
  nullChoice.ToolChoice = json(nullptr);

  struct Case {
    const char* name;
    // A reference, so each case points at the requests declared above, which outlive the loop.
    const chat::ChatCompletionRequest& req;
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
    EXPECT_EQ(chat::requestRequiresTools(k.last, k.req), k.needs) << k.name;
    EXPECT_EQ(chat::hasToolEpisodeContext(k.req), k.context) << k.name;
  }

  // Tool results and calls in the conversation are tool context too.
  chat::ChatCompletionRequest result;
  // The role " TOOL " still counts once trimmed and case-folded.
  result.Messages = {{" TOOL ", "42", {}, {}, {}, {}}};
  EXPECT_TRUE(chat::hasToolEpisodeContext(result));
  chat::ChatCompletionRequest answered;
  // A non-blank value in the fifth message field counts as context once trimmed; whitespace alone
  // does not.
  answered.Messages = {{"user", "x", {}, {}, "  call_1 ", {}}};
  EXPECT_TRUE(chat::hasToolEpisodeContext(answered));
  answered.Messages = {{"user", "x", {}, {}, "   ", {}}};
  EXPECT_FALSE(chat::hasToolEpisodeContext(answered));
  answered.Messages = {callMessage("f", "{}")};
  EXPECT_TRUE(chat::hasToolEpisodeContext(answered));
}

TEST(ToolCallArguments, Checks) {
  // The required list mixes a blank name and a number with real names; extractRequiredFields keeps
  // only "city" and "unit", as checked below.
  const json required = {{"type", "object"}, {"required", {"city", " ", 7, "unit"}}};
  const std::vector<chat::ChatToolDef> tools = {tool("weather", required), tool("free"),
                                               tool(" Twice ", json{{"required", {"a"}}}),
                                               tool("twice", json{{"required", {"b"}}})};
  struct Case {
    const char* name;
    std::string fn;
    std::string args;
    bool invalid;
  };
  // Null, empty, non-JSON and "{}" arguments are invalid even without required fields; arrays fail
  // only when fields are required; undeclared tools pass; false, [] and {} count as present while
  // null and blank text do not; function names match trimmed and case-insensitively, and a later
  // duplicate declaration replaces the earlier one.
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
    EXPECT_EQ(chat::hasInvalidToolCallArguments(tools, callMessage(k.fn, k.args)), k.invalid) << k.name;
  }
  // A message without calls is never invalid.
  EXPECT_FALSE(chat::hasInvalidToolCallArguments(tools, chat::ChatMessage{"assistant", "hi", {}, {}, {}, {}}));
  EXPECT_EQ(chat::extractRequiredFields(required), (std::vector<std::string>{"city", "unit"}));
  // "required" must be an array: a string or a non-object schema yields no fields.
  EXPECT_TRUE(chat::extractRequiredFields(json{{"required", "city"}}).empty());
  EXPECT_TRUE(chat::extractRequiredFields(json::array()).empty());
}

TEST(ToolCapability, NameRules) {
  struct Case {
    const char* provider;
    const char* model;
    bool capable;
  };
  // An explicit provider is trimmed and case-folded, and custom or local providers fail even with
  // family-like names; a model id with a provider prefix passes unless that provider is ollama; a
  // bare id needs a family word anywhere in it.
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
    EXPECT_EQ(chat::isModelToolCapableFallback(k.provider, k.model), k.capable) << k.provider << "|" << k.model;
  }
}

class ToolCatalogue : public apitest::ChatFixture {};

TEST_F(ToolCatalogue, CapabilityAndCandidateFilter) {
  // "codex" is never tool-capable, whatever the catalogue says.
  ASSERT_TRUE(store::ReplaceToolCallingModels(S(), {{"openai", {"gpt-5-codex", "gpt-4o"}}}));
  EXPECT_FALSE(chat::isModelToolCapable(server_->chatServices, "openai", "gpt-5-codex"));
  EXPECT_FALSE(chat::isModelToolCapable(server_->chatServices, "", "openai/GPT-5-Codex"));
  EXPECT_TRUE(chat::isModelToolCapable(server_->chatServices, "", "openai/gpt-4o"));
  // ollama stays incapable, while acme has no catalogue rows, so the name rules decide.
  EXPECT_FALSE(chat::isModelToolCapable(server_->chatServices, "ollama", "llama3"));
  EXPECT_TRUE(chat::isModelToolCapable(server_->chatServices, "acme", "x"));  // no data: the name rules

  auto cand = [](const std::string& provider, const std::string& model) {
    chat::CandidateModel c;
    c.Provider = provider;
    c.ModelID = model;
    return c;
  };
  std::vector<chat::CandidateModel> pool = {cand("anthropic", "claude-x"), cand("openai", "gpt-4o"),
                                           cand("ollama", "qwen")};
  auto ids = [](const std::vector<chat::CandidateModel>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.ModelID);
    return out;
  };
  // One candidate in the reference: only that one, though another passes the name rules.
  EXPECT_EQ(ids(chat::filterToolCapableCandidates(server_->chatServices, pool)), (std::vector<std::string>{"gpt-4o"}));
  // None in the reference: the capability check, order kept.
  ASSERT_TRUE(store::ReplaceToolCallingModels(S(), {{"groq", {"y"}}}));
  // With the catalogue now naming only groq, anthropic/claude-x and openai/gpt-4o pass the
  // capability check and ollama/qwen is dropped.
  EXPECT_EQ(ids(chat::filterToolCapableCandidates(server_->chatServices, pool)), (std::vector<std::string>{"claude-x", "gpt-4o"}));
  // A pool where every candidate fails gives an empty list.
  EXPECT_TRUE(chat::filterToolCapableCandidates(server_->chatServices, {cand("ollama", "qwen")}).empty());
}

TEST(ToolEpisodePins, KeysTrimAndClear) {
  chat::ToolEpisodePins pins;
  // The key is the trimmed user, "::", and the trimmed session; an empty session leaves "u::".
  EXPECT_EQ(chat::ToolEpisodePins::toolEpisodeKey(" u ", ""), "u::");
  // Set trims every field, and Get and Clear trim their arguments, so padded and bare names reach
  // the same pin.
  pins.Set("  alice ", " s1\t", " openai ", " gpt-4o ", " openai/gpt-4o ");
  auto pin = pins.Get("alice", "s1");
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->Provider, "openai");
  EXPECT_EQ(pin->Model, "gpt-4o");
  EXPECT_EQ(pin->LLMID, "openai/gpt-4o");
  EXPECT_FALSE(pins.Get("alice", "s2"));
  // Clearing a different session leaves alice's s1 pin in place.
  pins.Clear("alice", "nobody");  // absent: nothing happens
  EXPECT_TRUE(pins.Get("alice", "s1"));
  pins.Clear(" alice", "s1 ");
  EXPECT_FALSE(pins.Get("alice", "s1"));
}

}  // namespace
