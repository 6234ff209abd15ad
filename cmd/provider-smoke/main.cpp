// Manual check of a provider key against the real provider (never run by CI).
//
//   PROVIDER_SMOKE_KEY=sk-... provider-smoke openai/gpt-4o-mini "Say hello"
//   PROVIDER_SMOKE_KEY=sk-... provider-smoke --validate anthropic
//
// The key is read from the environment so that it stays out of the shell
// history and the process list; it is held in memory only (an in-memory
// database, no keys.json) and never printed.

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "keystore/keystore.h"
#include "llm/client.h"
#include "llm/validate.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "store/model_validator.h"
#include "store/schema.h"
#include "store/store.h"

namespace {

int usage() {
  std::fputs(
      "usage: PROVIDER_SMOKE_KEY=<key> provider-smoke <provider/model> [prompt]\n"
      "       PROVIDER_SMOKE_KEY=<key> provider-smoke --validate <provider>\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  auto key = platform::Getenv("PROVIDER_SMOKE_KEY");
  if (!key) {
    std::fputs("PROVIDER_SMOKE_KEY is not set\n", stderr);
    return usage();
  }

  std::string first = argv[1];
  if (first == "--validate") {
    if (argc < 3) return usage();
    auto v = llm::ValidateProvider(platform::LowerASCII(argv[2]), *key);
    std::fputs(fmt::format("valid={} status={} latency_ms={}\n", v.result.IsValid, v.result.StatusCode,
                           v.result.LatencyMs)
                   .c_str(),
               stdout);
    if (v.error) std::fputs(fmt::format("error: {}\n", v.error->message()).c_str(), stdout);
    if (!v.result.IsValid && !v.result.ErrorMessage.empty()) {
      std::fputs(fmt::format("provider said: {}\n", v.result.ErrorMessage).c_str(), stdout);
    }
    return v.result.IsValid ? 0 : 1;
  }

  const std::string modelID = first;
  auto slash = modelID.find('/');
  if (slash == std::string::npos) return usage();
  const std::string provider = platform::LowerASCII(modelID.substr(0, slash));
  const std::string prompt = argc >= 3 ? argv[2] : "Reply with the single word: pong";

  // Per-user keys are sealed before they are stored, even in memory; a
  // throw-away data key keeps the user's key file out of this.
  if (!platform::Getenv("MARVETIDE_ENCRYPTION_KEY")) setenv("MARVETIDE_ENCRYPTION_KEY", "provider-smoke", 1);
  auto conn = store::OpenDB(":memory:");
  if (!conn) {
    std::fputs(fmt::format("database: {}\n", conn.error().message()).c_str(), stderr);
    return 1;
  }
  auto db = std::make_shared<store::Store>(std::move(*conn), std::make_unique<store::ModelValidator>());
  if (auto r = store::migrate(db->DB()); !r) {
    std::fputs(fmt::format("database: {}\n", r.error().message()).c_str(), stderr);
    return 1;
  }
  auto keys = std::make_shared<keystore::Store>("/nonexistent/keys.json");
  keys->AttachDB(db);
  keys->SetKeyInMemory(provider, *key);
  if (auto r = keys->SetUserKey("smoke", provider, *key); !r) {
    std::fputs(fmt::format("key: {}\n", r.error().message()).c_str(), stderr);
    return 1;
  }

  auto client = llm::NewClient({}, keys);
  auto r = client->Generate(platform::Context::Background(), modelID, "smoke", prompt, 256, 0, nullptr, false);
  if (!r) {
    std::fputs(fmt::format("error: {}\n", r.error().message()).c_str(), stdout);
    return 1;
  }
  std::fputs(fmt::format("text: {}\n", r->Text).c_str(), stdout);
  if (!r->ReasoningContent.empty()) std::fputs(fmt::format("reasoning: {}\n", r->ReasoningContent).c_str(), stdout);
  return 0;
}
