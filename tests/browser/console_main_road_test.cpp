// The console in chromium against the real backend: local and cloud sign-in,
// the router key, sign-out, the keyboard, a backend that starts late or never;
// then the views: a client pointed at the service from the console, the Models
// tab's local models, preferences and playground, history and training, and
// the failures a person meets on the way.

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "api/passwords.h"
#include "backend_control.h"
#include "browser_script.h"
#include "console_server.h"
#include "support/fake_cloud.h"
#include "support/service_instance.h"

namespace {

using namespace std::chrono_literals;
using browsertest::ConsoleServer;
using browsertest::runScript;
using testsupport::FakeCloud;
using testsupport::ServiceInstance;

// The scripts receive this name and password as PREPARED_USER and PREPARED_PASSWORD, while
// accountWithPassword stores only a hash of kPreparedPassword, so the two constants must change
// together or sign-in in the browser fails.
constexpr const char* kPreparedUser = "road-user";
constexpr const char* kPreparedPassword = "road-user-pass";
// Models no catalogue lists, so that seeing them anywhere means seeing this
// account's own history.
constexpr const char* kHostedModel = "openai/road-user-only-model";
// answered() takes the provider as the text before the first slash, so this model is recorded
// under provider "local" and kHostedModel under "openai".
constexpr const char* kLocalModel = "local/road-llama";

// Builds one successful, already-answered interaction dated `ago` before now, with fixed token
// counts and latency and the given cost; CreatedAt equals Timestamp so both dates agree.
store::UserInteraction answered(const std::string& model, std::chrono::hours ago, double costCents) {
  store::UserInteraction i;
  i.ModelID = model;
  // For an id without a slash, find returns npos and substr keeps the whole id as the provider.
  i.Provider = model.substr(0, model.find('/'));
  i.Timestamp = platform::Now() - ago;
  i.CreatedAt = i.Timestamp;
  i.EstimatedTokens = 1200;
  i.ActualOutputTokens = 300;
  i.LatencyMs = 420;
  i.ActualCostCents = costCents;
  i.SuccessFlag = true;
  // The id joins the model and the age in hours, e.g. answered(kHostedModel, 2h, 0.4) gives
  // "road-openai/road-user-only-model-2", so two records of one model are distinct only if their
  // ages differ.
  i.RequestID = "road-" + model + "-" + std::to_string(ago.count());
  return i;
}

// An account that signs in with its password.
testsupport::UserSetup accountWithPassword() {
  testsupport::UserSetup s = ServiceInstance::defaultSetup();
  s.username = kPreparedUser;
  // A failed hash throws here, so the test stops while building its setup.
  auto hash = api::hashPassword(kPreparedPassword);
  if (!hash) throw std::runtime_error("hash password");
  s.passwordHash = *hash;
  return s;
}

// The same account with answered requests.
testsupport::UserSetup preparedUser() {
  testsupport::UserSetup s = accountWithPassword();
  // Three records: the hosted model at 2 h and 50 h, costing 0.4 and 0.5 cents, and the local
  // model at 30 h at no cost; the failures test passes this count of 3 to its script.
  s.interactions = {answered(kHostedModel, 2h, 0.4), answered(kHostedModel, 50h, 0.5), answered(kLocalModel, 30h, 0)};
  return s;
}

// PREPARED_MODELS is a JSON array dumped to text, e.g.
// ["openai/road-user-only-model","local/road-llama"], so the script can parse it back.
std::map<std::string, std::string> preparedEnv() {
  return {{"PREPARED_USER", kPreparedUser},
          {"PREPARED_PASSWORD", kPreparedPassword},
          {"PREPARED_MODELS", nlohmann::json::array({kHostedModel, kLocalModel}).dump()}};
}

// The Google fake answers every chat.
void answerEveryChat(ServiceInstance& svc) {
  // A catch-all reply on the service's Google fake: any request, whatever its path, gets a Gemini
  // content body whose text is "Hello from the fake".
  svc.google.OnAny(testsupport::FakeReply::Json(
      testsupport::wire::GeminiContent(nlohmann::json::array({{{"text", "Hello from the fake"}}}))));
}

// Serves the console for a started service and runs one script as the account
// that signs in with its password.
void runAsAccount(ServiceInstance& svc, const std::string& script, const std::map<std::string, std::string>& extra = {}) {
  // The console binds the fixed port 5173 and is stopped by its destructor when this call returns;
  // a failed ASSERT here returns from this helper only, so the calling test still goes on to stop
  // the service.
  ConsoleServer console(svc.appdata / "velnora");
  ASSERT_TRUE(console.bound()) << "port 5173 is taken";
  auto env = preparedEnv();
  env["CONSOLE_URL"] = console.BaseURL() + "/";
  env["BACKEND_URL"] = svc.BaseURL();
  env["ROUTER_KEY"] = svc.apiKey;
  // Extra entries are applied last, so a caller can override any of the defaults above.
  for (const auto& [k, v] : extra) env[k] = v;
  runScript(script, env);
}

TEST(ConsoleMainRoad, LocalSignInWrongPasswordKeyboardAndSignOut) {
  ServiceInstance svc(preparedUser());
  ASSERT_TRUE(svc.Start()) << svc.proc->Stdout() << svc.proc->Stderr();
  runAsAccount(svc, "console_sign_in.test.mjs");
  ASSERT_EQ(svc.Stop(), 0);
}

// The service gets no prepared user, so this account exists only at the fake cloud until a sign-in
// through it succeeds.
TEST(ConsoleMainRoad, CloudSignInOfAUserOnlyTheCloudKnows) {
  FakeCloud cloud;
  cloud.AddAccount("cloud-only", "cloud-only-pass", "cloud-only@example.test");
  ServiceInstance svc;
  ASSERT_TRUE(svc.Start({{"MARVETIDE_CLOUD_API_BASE", cloud.BaseURL()}})) << svc.proc->Stderr();
  ConsoleServer console(svc.appdata / "velnora");
  ASSERT_TRUE(console.bound()) << "port 5173 is taken";
  runScript("console_cloud.test.mjs", {{"CONSOLE_URL", console.BaseURL() + "/"},
                                       {"CLOUD_URL", cloud.BaseURL()},
                                       {"CLOUD_USER", "cloud-only"},
                                       {"CLOUD_PASSWORD", "cloud-only-pass"},
                                       {"CLOUD_EMAIL", "cloud-only@example.test"}});
  // The backend made the local account through the cloud's own sign-in.
  EXPECT_GE(cloud.LoginCalls(), 1u);
  ASSERT_EQ(svc.Stop(), 0);
}

// No backend is started at all; the console serves a fresh temporary folder that no service has
// written to.
TEST(ConsoleMainRoad, NoBackendAtAll) {
  FakeCloud cloud;
  cloud.AddAccount("cloud-only", "cloud-only-pass", "cloud-only@example.test");
  testsupport::TempDir perUser;
  ConsoleServer console(perUser.path());
  ASSERT_TRUE(console.bound()) << "port 5173 is taken";
  runScript("console_no_backend.test.mjs", {{"CONSOLE_URL", console.BaseURL() + "/"},
                                            {"CLOUD_URL", cloud.BaseURL()},
                                            {"CLOUD_USER", "cloud-only"},
                                            {"CLOUD_PASSWORD", "cloud-only-pass"}});
}

// The console serves the service's folder before the service runs, and no backend address is given
// to the script. The script writes MARKER_FILE after its first sign-in attempt fails; only then is
// the backend started, and the script must still pass.
TEST(ConsoleMainRoad, BackendStartedAfterTheFirstLoginAttempt) {
  ServiceInstance svc(preparedUser());
  ConsoleServer console(svc.appdata / "velnora");
  ASSERT_TRUE(console.bound()) << "port 5173 is taken";
  testsupport::TempDir markers;
  const auto marker = markers / "first-attempt-failed";
  auto env = preparedEnv();
  env["CONSOLE_URL"] = console.BaseURL() + "/";
  env["MARKER_FILE"] = marker.string();
  env["ROUTER_KEY"] = svc.apiKey;
  auto node = browsertest::startScript("console_late_backend.test.mjs", env);
  // Polls every 50 ms for at most 1200 rounds, i.e. about 60 s, before giving up.
  for (int i = 0; i < 1200 && !std::filesystem::exists(marker); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(std::filesystem::exists(marker)) << node->Stdout() << node->Stderr();
  ASSERT_TRUE(svc.Start()) << svc.proc->Stderr();
  browsertest::expectPassed(*node);
  ASSERT_EQ(svc.Stop(), 0);
}

TEST(ConsoleClientApi, AKeyStoredInTheConsoleAnswersTheCopiedClientCode) {
  testsupport::UserSetup setup = accountWithPassword();
  // With no provider keys in the setup, the key typed in the console is the only one the service
  // can send to Google.
  setup.providerKeys.clear();
  ServiceInstance svc(setup);
  answerEveryChat(svc);
  ASSERT_TRUE(svc.Start()) << svc.proc->Stderr();
  runAsAccount(svc, "console_client_api.test.mjs", {{"GOOGLE_KEY", "google-key-typed-in-the-console"}});
  // The chat went out with the key typed in the console.
  size_t chats = 0;
  // Only POSTs to a :generateContent path count as chats; each must carry the typed key as its
  // "key" query value, and at least one must have been sent.
  for (const auto& r : svc.google.Requests()) {
    if (r.method != "POST" || r.path.find(":generateContent") == std::string::npos) continue;
    ++chats;
    EXPECT_EQ(r.Query("key"), "google-key-typed-in-the-console") << r.path;
  }
  EXPECT_GE(chats, 1u);
  ASSERT_EQ(svc.Stop(), 0);
}

TEST(ConsoleModels, ALocalModelWithSlashAndColonInItsIdIsListedAndDeleted) {
  ServiceInstance svc(accountWithPassword());
  ASSERT_TRUE(svc.Start()) << svc.proc->Stderr();
  runAsAccount(svc, "console_models.test.mjs");
  ASSERT_EQ(svc.Stop(), 0);
}

TEST(ConsolePreferences, DefaultsSavedPriorityAndThePlayground) {
  ServiceInstance svc(accountWithPassword());
  ASSERT_TRUE(svc.Start()) << svc.proc->Stderr();
  runAsAccount(svc, "console_preferences.test.mjs");
  ASSERT_EQ(svc.Stop(), 0);
}

TEST(ConsoleHistory, ChatsSentWithTheRouterKeyAreRatedAndTrainedOn) {
  ServiceInstance svc(accountWithPassword());
  answerEveryChat(svc);
  ASSERT_TRUE(svc.Start()) << svc.proc->Stderr();
  // The chats go through the HTTP API with the router key before the console opens, and the script
  // is told how many to expect.
  constexpr int kChats = 2;
  for (int i = 0; i < kChats; ++i) {
    // Model "auto" leaves the choice to the router; the number makes each prompt differ.
    nlohmann::json body = {{"model", "auto"},
                           {"messages", {{{"role", "user"}, {"content", "Say hello, number " + std::to_string(i)}}}}};
    auto r = svc.Client()->Post("/api/chat/completions", {{"Authorization", "Bearer " + svc.apiKey}}, body.dump(),
                                "application/json");
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "no reply");
  }
  runAsAccount(svc, "console_history.test.mjs", {{"CHATS_SENT", std::to_string(kChats)}});
  ASSERT_EQ(svc.Stop(), 0);
}

TEST(ConsoleFailures, RefusalsADroppedReportAndAStoppedBackendReadAsFailures) {
  // The setup is kept in a variable so its interaction count can be passed to the script.
  testsupport::UserSetup setup = preparedUser();
  ServiceInstance svc(setup);
  ASSERT_TRUE(svc.Start()) << svc.proc->Stderr();
  // An OpenAI-compatible endpoint that passes the backend's probe.
  testsupport::FakeProvider endpoint;
  // An empty model list is enough for this endpoint to be accepted.
  endpoint.On("GET", "/v1/models", testsupport::FakeReply::Json({{"object", "list"}, {"data", nlohmann::json::array()}}));
  // Gives the script an address through which it controls this backend.
  browsertest::BackendControl control(svc);
  runAsAccount(svc, "console_failures.test.mjs", {{"ENDPOINT_URL", endpoint.BaseURL()},
                                                      {"CONTROL_URL", control.BaseURL()},
                                                      {"INTERACTIONS", std::to_string(setup.interactions.size())}});
  ASSERT_EQ(svc.Stop(), 0);
}

}  // namespace
