// Black-box chat completions: the real binary, a prepared user with a Google
// key, and a fake Gemini endpoint behind GOOGLE_API_BASE.

#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/service_instance.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::FakeReply;
using testsupport::bearer;
using testsupport::ServiceInstance;
namespace wire = testsupport::wire;

// Only this path is answered by the fake Gemini endpoint; the model name is part of the path.
constexpr const char* kGeminiPath = "/models/gemini-2.5-flash:generateContent";


TEST(ChatCompletions, ExplicitGoogleModelIsAnsweredAndRecorded) {
  ServiceInstance svc;
  svc.google.On("POST", kGeminiPath, FakeReply::Json(wire::GeminiContent(json::array({{{"text", "one two three four"}}}))));
  // Debug mode is needed here because only then is the model-selection log written.
  ASSERT_TRUE(svc.Start({{"LOG_LEVEL", "debug"}})) << svc.proc->Stdout() << svc.proc->Stderr();

  auto c = svc.Client();
  json body = {{"model", "google/gemini-2.5-flash"},
               {"messages", {{{"role", "user"}, {"content", "say four words please"}}}},
               {"max_tokens", 64}};
  auto r = c->Post("/v1/chat/completions", bearer(svc.apiKey), body.dump(), "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(r->get_header_value("Content-Type"), "application/json; charset=utf-8");
  json reply = json::parse(r->body);
  // Reply ids are 16 lowercase hex digits; the same id keys the selection-log lines and the
  // database rows checked below.
  EXPECT_TRUE(std::regex_match(reply["id"].get<std::string>(), std::regex("[0-9a-f]{16}"))) << reply;
  EXPECT_EQ(reply["object"], "chat.completion");
  EXPECT_EQ(reply["model"], "google/gemini-2.5-flash");
  EXPECT_EQ(reply["choices"][0]["message"], json({{"role", "assistant"}, {"content", "one two three four"}}));
  EXPECT_EQ(reply["choices"][0]["finish_reason"], "stop");
  // "user: say four words please" is 5 words (6 tokens); the answer 4 words (5 tokens).
  EXPECT_EQ(reply["usage"], json({{"prompt_tokens", 6}, {"completion_tokens", 5}, {"total_tokens", 11}}));

  auto sent = svc.google.Last();
  ASSERT_TRUE(sent);
  // The Google key of the prepared user reaches the provider as the "key" query parameter.
  EXPECT_EQ(sent->Query("key"), "google-test-key");
  // The chat messages are flattened into one text part of the form "role: content".
  EXPECT_EQ(sent->Json()["contents"][0]["parts"][0]["text"], "user: say four words please");
  // The request's max_tokens is passed on as generationConfig.maxOutputTokens.
  EXPECT_EQ(sent->Json()["generationConfig"]["maxOutputTokens"], 64);

  // The selection log and the database are read only after the service has stopped with exit code
  // 0.
  ASSERT_EQ(svc.Stop(), 0);
  std::string id = reply["id"];
  // An explicit model writes only the closing model-selection line.
  std::string selection = svc.SelectionLog();
  EXPECT_NE(selection.find("[MODEL-SELECT] "), std::string::npos) << selection;
  // The END line repeats the request id and names the final model, its provider and the total
  // tokens: 6 + 5 = 11.
  EXPECT_NE(selection.find("END request_id=" + id + " final_model=google/gemini-2.5-flash provider=google tokens=11 "
                           "cost_cents="),
            std::string::npos)
      << selection;
  EXPECT_EQ(selection.find("START"), std::string::npos) << selection;
  EXPECT_EQ(svc.Scalar("SELECT count(*) FROM interactions WHERE model_id = 'google/gemini-2.5-flash'"), "1");
  // The estimated tokens (6) equal the prompt tokens from the reply, and the actual output tokens
  // (5) equal the completion tokens; sdk-user is the user of the default setup.
  EXPECT_EQ(svc.Scalar("SELECT user_id || '|' || provider || '|' || estimated_tokens || '|' || "
                                       "actual_output_tokens FROM user_interactions WHERE request_id = '" + id + "'"),
            "sdk-user|google|6|5");
  // A first request for this user and model leaves a count of 1 and the 11 total tokens.
  EXPECT_EQ(svc.Scalar("SELECT request_count || '|' || total_tokens FROM user_stats WHERE user_id = "
                                       "'sdk-user' AND model_id = 'google/gemini-2.5-flash'"),
            "1|11");
}

// The model-selection lines of one request, by the word that names each.
std::vector<std::string> selectionSteps(const std::string& log, const std::string& requestID) {
  std::vector<std::string> steps;
  // The capture is the non-space word just before " request_id=". The trailing \b rejects an id
  // that merely starts with this one, because another hex digit after it would leave no word
  // boundary.
  std::regex line("(\\S+) request_id=" + requestID + "\\b");
  for (std::sregex_iterator it(log.begin(), log.end(), line), end; it != end; ++it) steps.push_back((*it)[1]);
  return steps;
}

TEST(ChatCompletions, AutomaticRoutingWritesTheSelectionLinesInOrder) {
  testsupport::UserSetup setup = ServiceInstance::defaultSetup();
  store::UserPrefs prefs;
  prefs.MaxCostCentsPerRequest = 100000;  // a cap every candidate passes: its filter line applies
  setup.prefs = prefs;
  ServiceInstance svc(setup);
  // OnAny answers every path, since automatic routing may pick any Gemini model.
  svc.google.OnAny(FakeReply::Json(wire::GeminiContent(json::array({{{"text", "fine thanks"}}}))));
  ASSERT_TRUE(svc.Start({{"LOG_LEVEL", "debug"}})) << svc.proc->Stdout() << svc.proc->Stderr();

  auto c = svc.Client();
  json body = {{"model", "auto"}, {"messages", {{{"role", "user"}, {"content", "how are you today?"}}}}};
  auto r = c->Post("/v1/chat/completions", bearer(svc.apiKey), body.dump(), "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  std::string id = json::parse(r->body)["id"];
  ASSERT_EQ(svc.Stop(), 0);
  // Each step of automatic routing logs one line, and all of them must appear in exactly this
  // order.
  EXPECT_EQ(selectionSteps(svc.SelectionLog(), id),
            (std::vector<std::string>{"START", "CANDIDATES_GENERATED", "CATEGORY_COMPLEXITY", "FILTER_STEP", "RANKED",
                                      "SELECTED", "END"}))
      << svc.SelectionLog();
}

TEST(ChatCompletions, RefusedRequestsAnswerTheirErrorsAndWriteNothing) {
  ServiceInstance svc;
  ASSERT_TRUE(svc.Start()) << svc.proc->Stdout() << svc.proc->Stderr();
  auto c = svc.Client();
  const std::string good = R"({"model":"google/gemini-2.5-flash","messages":[{"role":"user","content":"hi"}]})";

  struct Case {
    std::string name, path;
    httplib::Headers headers;
    std::string body;
    int status;
    std::string error;
  };
  // Three different paths are covered (/v1, /api/v1 and /api), and each gives the same
  // authentication errors. Content given as an array of parts is refused with the same message as
  // malformed JSON. For an unknown model, the name is split at the slash into provider and model.
  const std::vector<Case> cases = {
      {"no key", "/v1/chat/completions", {}, good, 401, "Missing Authorization header or X-API-Key header"},
      {"wrong key", "/api/v1/chat/completions", bearer("0123"), good, 401, "Invalid API key"},
      {"basic scheme", "/api/chat/completions", {{"Authorization", "Basic " + svc.apiKey}}, good, 401,
       "Invalid Authorization header format. Expected 'Bearer <api_key>'"},
      {"malformed JSON", "/v1/chat/completions", bearer(svc.apiKey), "{model: auto}", 400,
       "Invalid JSON in request body. Ensure all JSON keys and string values are properly quoted."},
      {"content parts", "/v1/chat/completions", bearer(svc.apiKey),
       R"({"model":"x","messages":[{"role":"user","content":[{"type":"text","text":"hi"}]}]})", 400,
       "Invalid JSON in request body. Ensure all JSON keys and string values are properly quoted."},
      {"unknown model", "/v1/chat/completions", bearer(svc.apiKey),
       R"({"model":"nosuchprovider/some-model","messages":[{"role":"user","content":"hi"}]})", 400,
       "Invalid model name 'some-model' for provider 'nosuchprovider'. Check /api/models/valid for valid models."},
  };
  for (const Case& k : cases) {
    auto r = c->Post(k.path, k.headers, k.body, "application/json");
    ASSERT_TRUE(r) << k.name;
    EXPECT_EQ(r->status, k.status) << k.name << ": " << r->body;
    json reply = json::parse(r->body, nullptr, false);
    EXPECT_EQ(reply["error"], k.error) << k.name << ": " << r->body;
    // The JSON-error replies echo the body as raw_body and add details and fix; the unknown-model
    // reply does not carry these fields.
    if (k.status == 400 && k.name != "unknown model") {
      EXPECT_EQ(reply["raw_body"], k.body) << k.name;
      EXPECT_TRUE(reply.contains("details") && reply.contains("fix")) << k.name;
    }
  }

  // Every attempt failing: the provider's error is the detail.
  svc.google.On("POST", kGeminiPath, FakeReply::Json(wire::ErrorBody("quota exhausted"), 429));
  // With the provider answering 429 to every attempt, the reply is a 500 whose detail carries the
  // provider's message and whose request_id is 16 characters long.
  auto r = c->Post("/v1/chat/completions", bearer(svc.apiKey), good, "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500) << r->body;
  json reply = json::parse(r->body);
  EXPECT_EQ(reply["error"], "generation failed");
  EXPECT_NE(reply["detail"].get<std::string>().find("quota exhausted"), std::string::npos) << reply;
  EXPECT_EQ(reply["request_id"].get<std::string>().size(), 16u);

  // Logout needs no credentials and always answers with the same fixed message.
  auto out = c->Post("/api/auth/logout", "", "application/json");
  ASSERT_TRUE(out);
  EXPECT_EQ(out->body, R"({"message":"logged out successfully"})");

  ASSERT_EQ(svc.Stop(), 0);
  // No refused or failed request, including the failed generation, leaves a row in any of the
  // three tables.
  EXPECT_EQ(svc.Scalar("SELECT count(*) FROM interactions"), "0");
  EXPECT_EQ(svc.Scalar("SELECT count(*) FROM user_interactions"), "0");
  EXPECT_EQ(svc.Scalar("SELECT count(*) FROM user_stats"), "0");
}

}  // namespace
