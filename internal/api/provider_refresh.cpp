/*
 * Runs provider model-list refreshes for one user and writes the results into the store.
 * refreshOne finds the user's key for a provider, fetches its ids and replaces that provider's
 * rows, and for OpenRouter also its capability rows. afterStored then rebuilds available models,
 * reloads the tool-calling reference and reloads the model validator. updateProviderModels gathers
 * these outcomes into a reply, while the two background runs start detached threads that log them
 * instead. Every store write goes through unlessEnded, so a run tied to the server's lifetime and
 * wait group stops writing at shut-down, and shut-down is held back while a write is in progress.
 */
#include "api/provider_refresh.h"

#include <filesystem>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "api/server.h"
#include "keystore/keystore.h"
#include "llm/client.h"
#include "logging/logging.h"
#include "platform/text.h"
#include "platform/timeutil.h"
#include "store/available_models.h"
#include "store/model_validator.h"
#include "store/provider_catalogue.h"
#include "store/store.h"
#include "store/tool_calling.h"

namespace api {

namespace {

// A relative path, so it is resolved against the process's working directory.
constexpr const char* kToolCallingReference = "data/tool_calling_models_by_provider.json";

std::string nowText() { return platform::FormatRFC3339UTC(platform::Now()); }

// A task outside the wait group whose context ends at shut-down or after `limit`.
void startDetached(const Server& s, std::chrono::seconds limit, std::function<void(const platform::Context&)> task) {
  // The parent context is captured by value, so the thread reads no Server member once it starts;
  // everything else the task needs travels inside `task`.
  std::thread([parent = s.ctx, limit, task = std::move(task)] {
    auto [ctx, cancel] = platform::Context::WithTimeout(parent, limit);
    task(ctx);
    // Ends the derived context once the task returns, whether or not the limit was reached.
    cancel();
  }).detach();
}

// The store operation unless the guard has ended, held by the guard while it runs.
template <class F>
auto unlessEnded(const ProviderRefreshDeps::WriteGuard& guard, F&& write) -> decltype(write()) {
  // When Enter refuses, the write never runs and the lifetime's own error is returned, or "context
  // canceled" when it records none.
  if (!guard.Enter()) return platform::Fail(guard.lifetime.Err().value_or(platform::Error("context canceled")));
  // Leave runs from a destructor, so it follows the write on every exit, including an exception,
  // and only after the write's result exists.
  struct leave {
    const ProviderRefreshDeps::WriteGuard& guard;
    ~leave() { guard.Leave(); }
  } held{guard};
  return write();
}

}  // namespace

bool ProviderRefreshDeps::WriteGuard::Enter() const {
  // Without a wait group only the lifetime is checked, and Leave has nothing to release.
  if (!running) return !lifetime.Done();
  return running->AddUnlessDone(lifetime);
}

void ProviderRefreshDeps::WriteGuard::Leave() const {
  // Only a guard with a wait group was counted by Enter, so only that case releases a count.
  if (running) running->Done();
}

// The write guard keeps its default here, a background lifetime with no wait group, so its writes
// are never refused; the background runs replace it with the server's. Without an llm client the
// base table is empty, which leaves the public hosts.
ProviderRefreshDeps ProviderRefreshDeps::From(const Server& s) {
  return {s.Store, s.keys, s.llm ? s.llm->BaseURLOverrides() : llm::BaseURLs{}};
}

const std::vector<std::string>& defaultRefreshProviders() {
  // A run visits providers in this order; OpenRouter needs no user key, so a run always attempts
  // it.
  static const std::vector<std::string> names = {"openrouter", "openai", "google",  "anthropic",
                                                 "mistral",    "groq",   "deepseek", "nvidia",
                                                 "alibaba",    "moonshotai", "z-ai"};
  return names;
}

void to_json(nlohmann::json& j, const providerModelsUpdateResponse& r) {
  // The three maps start as empty objects, so each key is present in the reply even when nothing
  // landed in it.
  j = nlohmann::json{{"updated_providers", nlohmann::json::object()},
                     {"skipped_providers", nlohmann::json::object()},
                     {"errors", nlohmann::json::object()},
                     {"total_models", r.TotalModels}};
  for (const auto& [k, v] : r.UpdatedProviders) j["updated_providers"][k] = v;
  for (const auto& [k, v] : r.SkippedProviders) j["skipped_providers"][k] = v;
  for (const auto& [k, v] : r.Errors) j["errors"][k] = v;
}

std::pair<std::string, bool> providerKeyForUser(const keystore::Store& keys, std::string_view userID,
                                                std::string_view provider) {
  // Normalised first, so " Gemini " resolves like "gemini".
  const std::string name = platform::LowerASCII(platform::TrimSpace(provider));
  std::vector<std::string> tried;
  // Each alias group is searched in a fixed order and the first non-empty key wins; for "gemini" a
  // key stored under "google" is taken before one stored under "gemini".
  if (name == "z-ai" || name == "zai" || name == "z.ai" || name == "zhipu") {
    tried = {"z-ai", "zai", "z.ai", "zhipu"};
  } else if (name == "google" || name == "gemini") {
    tried = {"google", "gemini"};
  } else if (name == "alibaba" || name == "dashscope") {
    tried = {"alibaba", "dashscope"};
  } else if (name == "moonshotai" || name == "moonshot") {
    tried = {"moonshotai", "moonshot"};
  } else if (name == "openrouter") {
    // OpenRouter's list is fetched without a key, so no lookup is made.
    return {"", false};
  } else {
    // Other names are looked up only in their normalised spelling.
    tried = {name};
  }
  for (const auto& n : tried) {
    if (std::string key = keys.GetUserKey(userID, n); !key.empty()) return {key, true};
  }
  // A key is needed but none is stored; refreshOne treats this as skipped.
  return {"", true};
}

platform::Result<void> syncToolCallingReferenceFromRepo(store::Store* s) {
  // Without a store there is nothing to reload, and that counts as success.
  if (s == nullptr) return {};
  std::error_code ec;
  const bool exists = std::filesystem::exists(kToolCallingReference, ec);
  // A stat error is a failure, unlike the plain absence handled below.
  if (ec) return platform::Fail("failed to stat {}: {}", kToolCallingReference, ec.message());
  if (!exists) {
    logging::InfoLogger.Printf("[TOOL-REFRESH] tool-calling reference file not found: {}", kToolCallingReference);
    return {};
  }
  auto rows = store::RefreshToolCallingModelsFromJSON(*s, kToolCallingReference);
  if (!rows) return platform::Fail(rows.error());
  logging::InfoLogger.Printf("[TOOL-REFRESH] refreshed tool_calling_models from {} ({} rows)", kToolCallingReference,
                             *rows);
  return {};
}

namespace {

// One provider's turn of a refresh run, shared by the route and the background run.
struct ProviderOutcome {
  // kSkipped is the default, so an early return leaves the outcome skipped.
  enum Kind { kSkipped, kFetchFailed, kStoreFailed, kStored } kind = kSkipped;
  std::string error;
  int64_t stored = 0;
  ModelIDs ids;
  // OpenRouter only: the capability step's failure and what it stored.
  std::optional<std::string> capabilityFetchError, capabilityStoreError;
  int64_t capabilityRows = 0;
};

ProviderOutcome refreshOne(const ProviderRefreshDeps& deps, const platform::Context& ctx, std::string_view userID,
                           const std::string& provider) {
  ProviderOutcome out;
  auto [key, needsKey] = providerKeyForUser(*deps.keys, userID, provider);
  // A provider that needs a key the user lacks is skipped before any request is made.
  if (needsKey && key.empty()) return out;
  auto ids = fetchProviderModels(ctx, deps.bases, provider, key);
  if (!ids) {
    out.kind = ProviderOutcome::kFetchFailed;
    out.error = ids.error().message();
    return out;
  }
  // One timestamp serves both the model rows and the capability rows of this turn.
  const std::string at = nowText();
  // Replaces only this provider's rows; the count it returns becomes `stored`.
  auto stored = unlessEnded(deps.writeGuard, [&] { return store::ReplaceProviderModels(*deps.store, provider, *ids, at); });
  if (!stored) {
    out.kind = ProviderOutcome::kStoreFailed;
    out.error = stored.error().message();
    return out;
  }
  out.kind = ProviderOutcome::kStored;
  out.stored = *stored;
  out.ids = std::move(*ids);
  // Capabilities are fetched only after OpenRouter's ids were stored, and their failure leaves the
  // outcome kStored; the else-if chain sets at most one of the two errors.
  if (provider == "openrouter") {
    auto caps = fetchOpenRouterModelCapabilities(ctx, deps.bases);
    if (!caps) {
      out.capabilityFetchError = caps.error().message();
    } else if (auto rows = unlessEnded(
                   deps.writeGuard, [&] { return store::ReplaceOpenRouterModelCapabilities(*deps.store, *caps, at); });
               !rows) {
      out.capabilityStoreError = rows.error().message();
    } else {
      out.capabilityRows = *rows;
    }
  }
  return out;
}

// The follow-ups once some providers were stored; each failure under its own name.
std::map<std::string, std::string> afterStored(const ProviderRefreshDeps& deps, const store::AvailableModels& kept) {
  // Each step is guarded on its own and runs whether or not an earlier one failed, so a shut-down
  // between steps records the later ones as failures under their names.
  std::map<std::string, std::string> errors;
  // Only the providers stored in this run are handed over.
  if (auto r = unlessEnded(deps.writeGuard, [&] { return store::RefreshAvailableModels(*deps.store, kept); }); !r) {
    errors["available_models"] = r.error().message();
  }
  if (auto r = unlessEnded(deps.writeGuard, [&] { return syncToolCallingReferenceFromRepo(deps.store.get()); }); !r) {
    errors["tool_calling_models"] = r.error().message();
  }
  // Reloaded last, after the other writes of the run.
  if (auto r = unlessEnded(deps.writeGuard, [&] { return deps.store->Validator().LoadFromDB(deps.store->DB()); }); !r) {
    errors["model_validator"] = r.error().message();
  }
  return errors;
}

}  // namespace

providerModelsUpdateResponse updateProviderModels(const ProviderRefreshDeps& deps, const platform::Context& ctx,
                                                  std::string_view userID, const std::vector<std::string>& providers) {
  // Example: providers openai and anthropic, with a key stored only for openai, which then stores
  // 42 ids, give updated {openai: 42}, skipped {anthropic: "missing user api key"}, a total of 42,
  // and follow-ups run for openai alone.
  providerModelsUpdateResponse resp;
  store::AvailableModels kept;
  for (const auto& provider : providers) {
    ProviderOutcome o = refreshOne(deps, ctx, userID, provider);
    switch (o.kind) {
      case ProviderOutcome::kSkipped: resp.SkippedProviders[provider] = "missing user api key"; continue;
      case ProviderOutcome::kFetchFailed:
      case ProviderOutcome::kStoreFailed: resp.Errors[provider] = o.error; continue;
      case ProviderOutcome::kStored: break;
    }
    // Both capability errors share one key; refreshOne sets at most one of them, so neither
    // overwrites the other.
    if (o.capabilityFetchError) resp.Errors["openrouter_capabilities"] = *o.capabilityFetchError;
    if (o.capabilityStoreError) resp.Errors["openrouter_capabilities"] = *o.capabilityStoreError;
    resp.UpdatedProviders[provider] = o.stored;
    resp.TotalModels += o.stored;
    kept[provider] = std::move(o.ids);
  }
  // The follow-ups run only when at least one provider was stored; their errors join the reply
  // under the step names.
  if (!kept.empty()) {
    for (auto& [name, text] : afterStored(deps, kept)) resp.Errors[name] = std::move(text);
  }
  return resp;
}

void refreshProviderModelsForUser(Server& s, std::string userID) {
  ProviderRefreshDeps deps = ProviderRefreshDeps::From(s);
  // Both services are required, since refreshOne reads keys and writes the store; without either,
  // nothing starts.
  if (!deps.store || !deps.keys) return;
  // Ties the writes to the server's lifetime and wait group, so writing stops at shut-down and a
  // write in progress delays it.
  deps.writeGuard = {s.ctx, s.wg};
  // The deps and user id are moved into the lambda, so the detached thread owns them after this
  // call returns.
  startDetached(s, std::chrono::seconds(60), [deps = std::move(deps), userID = std::move(userID)](
                                                 const platform::Context& ctx) {
    store::AvailableModels kept;
    int64_t total = 0;
    for (const auto& provider : defaultRefreshProviders()) {
      ProviderOutcome o = refreshOne(deps, ctx, userID, provider);
      if (o.kind == ProviderOutcome::kSkipped) continue;
      // A failed fetch is logged as info, a failed store write as an error.
      if (o.kind == ProviderOutcome::kFetchFailed) {
        logging::InfoLogger.Printf("[PROVIDER-SCRAPE] {}: {}", provider, o.error);
        continue;
      }
      if (o.kind == ProviderOutcome::kStoreFailed) {
        logging::ErrorLogger.Printf("[PROVIDER-SCRAPE] {} store error: {}", provider, o.error);
        continue;
      }
      if (provider == "openrouter") {
        if (o.capabilityFetchError) {
          logging::ErrorLogger.Printf("[PROVIDER-SCRAPE] openrouter capability fetch error: {}", *o.capabilityFetchError);
        } else if (o.capabilityStoreError) {
          logging::ErrorLogger.Printf("[PROVIDER-SCRAPE] openrouter capability persist error: {}",
                                      *o.capabilityStoreError);
        } else {
          logging::InfoLogger.Printf("[PROVIDER-SCRAPE] openrouter capabilities persisted: {} rows", o.capabilityRows);
        }
      }
      logging::InfoLogger.Printf("[PROVIDER-SCRAPE] {}: {} models", provider, o.stored);
      total += o.stored;
      kept[provider] = std::move(o.ids);
    }
    if (!kept.empty()) {
      auto errors = afterStored(deps, kept);
      if (auto it = errors.find("available_models"); it != errors.end()) {
        logging::ErrorLogger.Printf("[PROVIDER-SCRAPE] refresh available_models: {}", it->second);
      }
      if (auto it = errors.find("tool_calling_models"); it != errors.end()) {
        logging::ErrorLogger.Printf("[PROVIDER-SCRAPE] refresh tool_calling_models: {}", it->second);
      }
      if (auto it = errors.find("model_validator"); it != errors.end()) {
        logging::ErrorLogger.Printf("[PROVIDER-SCRAPE] reload model_validator: {}", it->second);
      }
    }
    // The provider count logged is the number stored, not the number attempted.
    logging::InfoLogger.Printf("[PROVIDER-SCRAPE] Done for user {}: {} providers, {} total models", userID,
                               kept.size(), total);
  });
}

void refreshProviderModelsAfterValidation(Server& s, std::string provider, std::string key, std::string body) {
  ProviderRefreshDeps deps = ProviderRefreshDeps::From(s);
  // Only the store is required: the key arrives as an argument, so the key store is never read.
  if (!deps.store) return;
  deps.writeGuard = {s.ctx, s.wg};
  startDetached(s, std::chrono::seconds(30), [deps = std::move(deps), provider = std::move(provider),
                                              key = std::move(key), body = std::move(body)](
                                                 const platform::Context& ctx) {
    ModelIDs ids;
    // A parse failure is only logged; the run then falls back to fetching with the key, as it does
    // for an empty body.
    if (!body.empty()) {
      if (auto parsed = parseProviderModels(provider, body)) {
        ids = std::move(*parsed);
      } else {
        logging::ErrorLogger.Printf("Failed to parse models for provider {} after validation: {}", provider,
                                    parsed.error().message());
      }
    }
    if (ids.empty()) {
      auto fetched = fetchProviderModels(ctx, deps.bases, provider, key);
      if (!fetched) {
        logging::ErrorLogger.Printf("Failed to fetch models for provider {} after validation: {}", provider,
                                    fetched.error().message());
        return;
      }
      ids = std::move(*fetched);
    }
    // An empty list is never written, so the stored rows are not wiped by an empty reply.
    if (ids.empty()) return;
    // When the replacement fails, the follow-up steps are not attempted; their own failures below
    // are logged and the run goes on.
    if (auto r = unlessEnded(deps.writeGuard, [&] { return store::ReplaceProviderModels(*deps.store, provider, ids, nowText()); });
        !r) {
      logging::ErrorLogger.Printf("Failed to replace provider models for {} after validation: {}", provider,
                                  r.error().message());
      return;
    }
    if (auto r = unlessEnded(deps.writeGuard, [&] { return syncToolCallingReferenceFromRepo(deps.store.get()); }); !r) {
      logging::ErrorLogger.Printf("Failed to refresh tool_calling_models after {} validation: {}", provider,
                                  r.error().message());
    }
    if (auto r = unlessEnded(deps.writeGuard, [&] { return deps.store->Validator().LoadFromDB(deps.store->DB()); }); !r) {
      logging::ErrorLogger.Printf("Failed to reload model validator after {} update: {}", provider,
                                  r.error().message());
    }
    logging::InfoLogger.Printf("Updated {} models for provider {} after key validation.", ids.size(), provider);
  });
}

}  // namespace api
