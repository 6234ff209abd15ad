// Runs the official OpenAI and Anthropic SDK tests (tests/sdk/*.test.mjs, Node's
// test runner) against the real binary, a fake Gemini endpoint and a fake Ollama
// server, then checks what the answers left in the store. Installs the SDKs with
// `npm ci` when they are missing.

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <iostream>

#include "support/fake_ollama.h"
#include "support/service_instance.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::ChildProcess;
using testsupport::FakeReply;
namespace wire = testsupport::wire;

std::filesystem::path sdkDir() { return testsupport::SourceDir() / "tests/sdk"; }

std::filesystem::path tool(const std::string& name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    if (std::filesystem::exists(std::filesystem::path(dir) / name)) return std::filesystem::path(dir) / name;
  }
  return name;
}

void installSdks() {
  // CTest runs the SDK tests side by side: one installs, the others wait for it. The
  // SDKs go into the source tree, shared by every build folder, so the lock lives there
  // too (beside node_modules, which `npm ci` deletes first).
  const std::string lockPath = (sdkDir() / ".install.lock").string();
  int lock = ::open(lockPath.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0) << lockPath;
  ::flock(lock, LOCK_EX);
  struct Unlock {
    int fd;
    ~Unlock() { ::close(fd); }
  } unlock{lock};
  if (std::filesystem::exists(sdkDir() / "node_modules/openai/package.json") &&
      std::filesystem::exists(sdkDir() / "node_modules/@anthropic-ai/sdk/package.json")) {
    return;
  }
  ChildProcess npm(tool("npm"), {"ci", "--no-audit", "--no-fund"}, sdkDir());
  ASSERT_EQ(npm.Wait(600s), 0) << npm.Stdout() << npm.Stderr();
}

TEST(OpenAISdk, ChatCompletionsThroughTheOfficialClient) {
  ASSERT_NO_FATAL_FAILURE(installSdks());

  testsupport::ServiceInstance svc;
  // With function declarations: a call for get_weather, then the answer once
  // the function's result comes back under the function's name.
  svc.google.On("POST", "/models/gemini-2.5-flash:generateContent", [](const testsupport::RecordedRequest& r) {
    json body = r.Json();
    if (!body.contains("tools")) {
      return FakeReply::Json(wire::GeminiContent(json::array({{{"text", "Hello from the fake"}}})));
    }
    const json& last = body["contents"].back();
    if (last.value("role", "") == "function") {
      if (last["parts"][0]["functionResponse"]["name"] != "get_weather") return FakeReply::Text("bad name", 400);
      return FakeReply::Json(wire::GeminiContent(json::array({{{"text", "It is sunny in Bern."}}})));
    }
    return FakeReply::Json(wire::GeminiContent(
        json::array({{{"functionCall", {{"name", "get_weather"}, {"args", {{"city", "Bern"}}}}}}})));
  });
  svc.google.On("POST", "/models/gemini-2.5-pro:generateContent", FakeReply::Text("upstream broke", 500));
  // Automatic routing may rank any of the user's Google models first.
  svc.google.OnAny(FakeReply::Json(wire::GeminiContent(json::array({{{"text", "Hello from the fake"}}}))));
  // The local Ollama server of the streamed tests.
  testsupport::FakeProvider ollama;
  const std::string multiLine = "Here is code:\n\n```python\ndef f():\n    return 1\n```\n  Done.";
  ollama.On("POST", "/api/generate", [&](const testsupport::RecordedRequest& r) {
    std::string model = r.Json().value("model", "");
    if (model == "llama3:8b") return FakeReply::Json(wire::OllamaGenerate(multiLine));
    return FakeReply::Json({{"error", "model '" + model + "' not found, try pulling it first"}}, 404);
  });
  ASSERT_TRUE(svc.Start({{"OLLAMA_API_BASE", ollama.BaseURL()}})) << svc.proc->Stdout() << svc.proc->Stderr();

  ChildProcess node(tool("node"), {"--test", "--test-reporter=spec", "chat.test.mjs", "stream.test.mjs", "tools.test.mjs"}, sdkDir(),
                    {{"MARVETIDE_URL", svc.BaseURL()}, {"MARVETIDE_KEY", svc.apiKey}});
  auto status = node.Wait(300s);
  EXPECT_EQ(status, 0) << node.Stderr();
  std::cout << node.Stdout();

  size_t answered = 0;
  size_t toolAnswers = 0;  // the tool road leaves the user's totals alone
  for (const auto& r : svc.google.Requests()) {
    answered += r.path != "/models/gemini-2.5-pro:generateContent";
    toolAnswers += r.Json().contains("tools");
  }
  for (const auto& r : ollama.Requests()) answered += r.Json().value("model", "") == "llama3:8b";
  ASSERT_EQ(svc.Stop(), 0);
  ASSERT_GT(answered, 0u);
  std::string n = std::to_string(answered);
  EXPECT_EQ(svc.Scalar("SELECT count(*) FROM interactions"), n);
  EXPECT_EQ(svc.Scalar("SELECT count(DISTINCT request_id) FROM user_interactions"), n);
  EXPECT_EQ(svc.Scalar("SELECT sum(request_count) FROM user_stats WHERE user_id = 'sdk-user'"),
            std::to_string(answered - toolAnswers));
}

// A user whose priority is "privacy" with an Ollama judge: the running local
// model answers, plain and streamed, and nothing reaches the cloud provider.
TEST(OpenAISdk, PrivateAnswersThroughTheOfficialClient) {
  ASSERT_NO_FATAL_FAILURE(installSdks());
  testsupport::FakeOllama ollamaTool;  // `ollama ps` lists llama3:8b
  testsupport::UserSetup setup = testsupport::ServiceInstance::defaultSetup();
  store::UserPrefs prefs = store::DefaultUserPrefs();
  prefs.Priority = "privacy";
  prefs.PrivacyDetectionMethod = "llm_judge";
  prefs.PrivacyJudgeModelID = "judge:1b";
  setup.prefs = prefs;
  testsupport::ServiceInstance svc(setup);
  svc.google.OnAny(FakeReply::Json(wire::GeminiContent(json::array({{{"text", "from the cloud"}}}))));
  testsupport::FakeProvider ollama;
  ollama.On("POST", "/api/generate", [](const testsupport::RecordedRequest& r) {
    if (r.Json().value("model", "") == "judge:1b") {
      return FakeReply::Json(wire::OllamaGenerate(R"({"decision":"local","reason":"team salaries"})"));
    }
    return FakeReply::Json(wire::OllamaGenerate("This stays on your machine."));
  });
  const char* path = std::getenv("PATH");
  ASSERT_TRUE(svc.Start({{"OLLAMA_API_BASE", ollama.BaseURL()}, {"PATH", path ? path : ""}}))
      << svc.proc->Stdout() << svc.proc->Stderr();

  ChildProcess node(tool("node"), {"--test", "--test-reporter=spec", "privacy.test.mjs"}, sdkDir(),
                    {{"MARVETIDE_URL", svc.BaseURL()}, {"MARVETIDE_KEY", svc.apiKey}});
  EXPECT_EQ(node.Wait(300s), 0) << node.Stdout() << node.Stderr();
  ASSERT_EQ(svc.Stop(), 0);
  EXPECT_EQ(svc.google.RequestCount(), 0u);
  // One record per answer, plain and streamed alike: "Privacy-Local" at no cost.
  EXPECT_EQ(svc.Scalar("SELECT count(*) FROM user_interactions"), "2");
  EXPECT_EQ(svc.Scalar("SELECT count(*) FROM user_interactions WHERE provider = 'Privacy-Local'"), "2");
}

// A Gemini generateContent reply for the Anthropic SDK tests: a call of the
// declared weather tool until the tool's result comes back, then the answer.
// The result comes as a function response (the adapter's tool messages) or as
// the flattened tool_result block in the text (the plain path).
FakeReply geminiWithTools(const testsupport::RecordedRequest& r) {
  json body = r.Json();
  if (!body.contains("tools")) return FakeReply::Json(wire::GeminiContent(json::array({{{"text", "Hello from the fake"}}})));
  const json& last = body["contents"].back();
  for (const auto& part : last.value("parts", json::array())) {
    if (part.contains("functionResponse") || part.value("text", "").find("\"tool_result\"") != std::string::npos) {
      return FakeReply::Json(wire::GeminiContent(json::array({{{"text", "It is sunny in Oslo"}}})));
    }
  }
  return FakeReply::Json(
      wire::GeminiContent(json::array({{{"functionCall", {{"name", "get_weather"}, {"args", {{"city", "Oslo"}}}}}}})));
}

TEST(AnthropicSdk, MessagesThroughTheOfficialClient) {
  ASSERT_NO_FATAL_FAILURE(installSdks());

  testsupport::ServiceInstance svc;
  svc.google.On("POST", "/models/gemini-2.5-flash:generateContent", geminiWithTools);
  svc.google.On("POST", "/models/gemini-2.5-pro:generateContent", FakeReply::Text("upstream broke", 500));
  ASSERT_TRUE(svc.Start({{"VELNORA_CLAUDE_CODE_ADAPTER", "true"}})) << svc.proc->Stdout() << svc.proc->Stderr();

  ChildProcess node(tool("node"), {"--test", "--test-reporter=spec", "messages.test.mjs"}, sdkDir(),
                    {{"MARVETIDE_URL", svc.BaseURL()}, {"MARVETIDE_KEY", svc.apiKey}});
  auto status = node.Wait(300s);
  EXPECT_EQ(status, 0) << node.Stderr();
  std::cout << node.Stdout();

  // Every answered call is recorded once, by the chat pipeline, under the key's user.
  size_t answered = 0;
  for (const auto& r : svc.google.Requests()) answered += r.path == "/models/gemini-2.5-flash:generateContent";
  ASSERT_EQ(svc.Stop(), 0);
  ASSERT_GT(answered, 0u);
  std::string n = std::to_string(answered);
  EXPECT_EQ(svc.Scalar("SELECT count(*) FROM interactions"), n);
  EXPECT_EQ(svc.Scalar("SELECT count(*) FROM user_interactions WHERE user_id = 'sdk-user'"), n);
}

}  // namespace
