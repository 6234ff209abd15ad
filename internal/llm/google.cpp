// Google Generative Language API (Gemini): generateContent with the key in the query.

#include <nlohmann/json.hpp>

#include "eventloop/loop_step.h"
#include "llm/client.h"
#include "llm/reply.h"
#include "platform/paths.h"

namespace llm {

using nlohmann::json;
using platform::Result;

namespace {

std::string googleBase(const BaseURLs& overrides) {
  if (auto env = platform::Getenv("GOOGLE_API_BASE")) {
    std::string base = *env;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base;
  }
  return ProviderBaseURL(overrides, provider::kGoogle) + "/v1beta";
}

// The parts of one answer as one text; a single part is taken, not copied.
void appendText(std::string& into, std::string&& part) {
  if (into.empty()) {
    into = std::move(part);
  } else {
    into += part;
  }
}

}  // namespace

std::string googleBaseURL() { return googleBase({}); }

std::string Client::GoogleBaseURL() const { return googleBase(options_.base_urls); }

Result<GenerateResponse> Client::generateGoogle(const Call& c) const {
  c.key = resolveKey(c.userID, {"google", "gemini"}, {"google", "gemini"});
  if (c.key.empty()) return platform::Fail("no api key configured for provider 'google' or 'gemini'");

  // The key travels in the query; the HTTP client leaves the query out of
  // every failure text, and Generate scrubs the key from anything else.
  std::string url = fmt::format("{}/models/{}:generateContent?key={}", googleBase(options_.base_urls),
                                reply::PathEscape(c.config.Model), reply::QueryEscape(c.key));
  auto resp = post(c, std::move(url), {}, [&] {
    json body = {{"contents", json::array({{{"role", "user"}, {"parts", json::array({{{"text", c.prompt}}})}}})}};
    json config = json::object();
    if (c.maxTokens > 0) config["maxOutputTokens"] = c.maxTokens;
    if (c.temperature > 0) config["temperature"] = c.temperature;
    if (c.thinking != nullptr && c.thinking->Type == "enabled" && c.thinking->BudgetTokens > 0) {
      config["thinkingConfig"] = {{"thinkingBudget", c.thinking->BudgetTokens}};
    }
    if (!config.empty()) body["generationConfig"] = std::move(config);
    return body;
  });
  if (!resp) return std::unexpected(resp.error());
  if (resp->status >= 300) return platform::Fail("google error {}: {}", resp->status, reply::Cut(resp->body, c.key));
  // A long answer is read off the loop.
  return eventloop::OffLoopIfLarge(resp->body.size(), [&]() -> Result<GenerateResponse> {
    auto doc = reply::Decode(resp->body);
    if (!doc) return std::unexpected(doc.error());
    std::string().swap(resp->body);  // a long answer is held as its document from here on, not twice
    auto candidates = reply::Objects(*doc, "candidates", "candidates");
    if (!candidates) return std::unexpected(candidates.error());
    std::vector<std::vector<const json*>> partsOf;
    for (const json* cand : *candidates) {
      auto content = reply::Object(*cand, "content", "candidates.content");
      if (!content) return std::unexpected(content.error());
      auto parts = reply::Objects(**content, "parts", "candidates.content.parts");
      if (!parts) return std::unexpected(parts.error());
      partsOf.push_back(std::move(*parts));
    }
    if (partsOf.empty() || partsOf.front().empty()) return platform::Fail("google response missing candidates");
    GenerateResponse out;
    for (const json* part : partsOf.front()) {
      auto text = reply::Text(*part, "text", "candidates.content.parts.text");
      if (!text) return std::unexpected(text.error());
      auto thought = reply::Text(*part, "thought", "candidates.content.parts.thought");
      if (!thought) return std::unexpected(thought.error());
      appendText(out.Text, std::move(*text));
      appendText(out.ReasoningContent, std::move(*thought));
    }
    return out;
  });
}

}  // namespace llm
