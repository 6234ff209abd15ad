/*
 * Normalizes model and provider names and compares them loosely. Names become token lists and
 * compact strings (NameForms) that modelSimilarityScore compares. Provider spellings are mapped to
 * one alias form, which constructModelID, hasProvider and slugToProvider rely on.
 * inferProviderFromSlug guesses a provider from fixed model-name prefixes.
 */
#include "selection/matching.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "platform/text.h"
#include "store/local_quality.h"

namespace selection {

namespace {

bool isNameSeparator(char c) { return c == '/' || c == '-' || c == '_' || c == ':' || c == '.'; }

void eraseAll(std::string& s, std::string_view what) {
  // The search restarts at the erase point, so adjacent occurrences are all removed.
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at)) s.erase(at, what.size());
}

bool startsWithAny(std::string_view s, std::initializer_list<std::string_view> prefixes) {
  return std::any_of(prefixes.begin(), prefixes.end(), [&](std::string_view p) { return s.starts_with(p); });
}

}  // namespace

// Splits a lowercased name on '/', '-', '_', ':', '.' and whitespace, dropping one-character
// tokens, the token "openrouter" and repeats; e.g. "openrouter/qwen-2.5-7b" gives {"qwen", "7b"}.
std::vector<std::string> modelTokens(std::string_view name) {
  std::string s = platform::LowerASCII(name);
  std::vector<std::string> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (isNameSeparator(s[i]) || std::isspace(static_cast<unsigned char>(s[i])))) ++i;
    size_t start = i;
    while (i < s.size() && !isNameSeparator(s[i]) && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    std::string token = s.substr(start, i - start);
    if (token.size() > 1 && token != "openrouter" && std::find(out.begin(), out.end(), token) == out.end()) {
      out.push_back(std::move(token));
    }
  }
  return out;
}

// Lowercases and removes every "openrouter" and every separator, e.g. "openrouter/qwen-2.5-7b"
// becomes "qwen257b"; whitespace inside is kept and only trimmed at the ends.
std::string compactModelString(std::string_view name) {
  std::string s = platform::LowerASCII(name);
  eraseAll(s, "openrouter");
  std::erase_if(s, isNameSeparator);
  return std::string(platform::TrimSpace(s));
}

NameForms nameForms(std::string_view name) { return {modelTokens(name), compactModelString(name)}; }

// One point per token of a that is also in b, plus 3 when either compact form contains the other.
// E.g. "qwen-2.5-7b" against "qwen2.5-7b-instruct" shares only "7b", but "qwen257b" lies inside
// "qwen257binstruct", so the score is 4. A side without tokens scores 0.
int modelSimilarityScore(const NameForms& a, const NameForms& b) {
  if (a.Tokens.empty() || b.Tokens.empty()) return 0;
  int score = 0;
  for (const auto& t : a.Tokens) score += std::find(b.Tokens.begin(), b.Tokens.end(), t) != b.Tokens.end();
  const std::string &ca = a.Compact, &cb = b.Compact;
  if (!ca.empty() && !cb.empty() && (ca.find(cb) != std::string::npos || cb.find(ca) != std::string::npos)) score += 3;
  return score;
}

int modelSimilarityScore(std::string_view a, std::string_view b) {
  return modelSimilarityScore(nameForms(a), nameForms(b));
}

// Returns the catalogue id most similar to slug, but only when its score is at least 2.
std::optional<std::string> findClosestOpenRouterModel(std::string_view slug,
                                                      const std::unordered_set<std::string>& catalogue) {
  if (slug.empty() || catalogue.empty()) return std::nullopt;
  int best = 0;
  const std::string* kept = nullptr;
  for (const auto& id : catalogue) {
    int score = modelSimilarityScore(slug, id);
    // A zero score is never kept, and ties go to the lexically smallest id, so the result does not
    // depend on the set's iteration order.
    if (score > best || (score == best && kept && id < *kept)) {
      best = score;
      kept = &id;
    }
  }
  if (!kept || best < 2) return std::nullopt;
  return *kept;
}

bool isSpecialOpenRouterModel(std::string_view slug) {
  // Compared in place: the pool asks this of every OpenRouter row per request.
  return platform::StartsWithFoldASCII(platform::TrimSpace(slug), "relace/");
}

// Unlike compactModelString, keeps '/', ':' and whitespace, e.g. "Llama-3.1_8B" becomes
// "llama318b".
std::string normalizeModelID(std::string_view name) {
  std::string s = platform::LowerASCII(name);
  std::erase_if(s, [](char c) { return c == '-' || c == '_' || c == '.'; });
  return s;
}

std::string normalizeProviderAlias(std::string_view provider) {
  std::string p = platform::LowerASCII(platform::TrimSpace(provider));
  std::string_view alias = providerAliasOf(p);
  // providerAliasOf returns its own argument when no alias applies, so equal data pointers mean p
  // can be returned without another copy.
  return alias.data() == p.data() ? p : std::string(alias);
}

std::string_view providerAliasOf(std::string_view p) {
  if (p == "zai" || p == "z.ai" || p == "zhipu") return "z-ai";
  if (p == "x-ai" || p == "x.ai") return "xai";
  if (p == "gemini") return "google";
  if (p == "moonshot" || p == "moonshot-ai") return "moonshotai";
  if (p == "dashscope") return "alibaba";
  return p;
}

// Exact lookup after lowercasing only, with no trimming; names outside the table go through the
// alias mapping instead.
std::string slugToProvider(std::string_view creator_slug) {
  std::string s = platform::LowerASCII(creator_slug);
  static const std::vector<std::pair<std::vector<std::string_view>, std::string_view>> table = {
      {{"xai", "x-ai", "x.ai"}, "xai"},
      {{"zai", "z-ai", "z.ai", "zhipu"}, "z-ai"},
      {{"groq"}, "groq"},
      {{"kimi", "moonshot", "moonshotai", "moonshot-ai"}, "moonshotai"},
      {{"meta"}, "meta"},
      {{"gemini", "google", "google-deepmind"}, "google"},
      {{"openai"}, "openai"},
      {{"alibaba", "dashscope"}, "alibaba"},
      {{"mistral"}, "mistral"},
      {{"deepseek"}, "deepseek"},
      {{"anthropic"}, "anthropic"},
      {{"openrouter"}, "openrouter"},
  };
  for (const auto& [slugs, provider] : table) {
    if (std::find(slugs.begin(), slugs.end(), s) != slugs.end()) return std::string(provider);
  }
  return normalizeProviderAlias(s);
}

std::string inferProviderFromSlug(std::string_view slug_in) {
  std::string s = platform::LowerASCII(slug_in);
  // "gpt-oss" is tested before the "gpt-" group, so those slugs get no provider rather than
  // "openai".
  if (s.empty() || s.starts_with("gpt-oss")) return {};
  if (startsWithAny(s, {"gpt-", "o1-", "o3-", "o4-", "davinci-", "babbage-", "text-embedding-", "dall-e-", "whisper-",
                        "tts-", "chatgpt-"})) {
    return "openai";
  }
  if (s.starts_with("claude-")) return "anthropic";
  if (startsWithAny(s, {"gemini-", "palm-"})) return "google";
  if (startsWithAny(s, {"mistral-", "mixtral-", "ministral-"})) return "mistral";
  if (startsWithAny(s, {"qwen-", "qwen2", "qwen3", "qwq-", "qvq-"})) return "alibaba";
  if (s.starts_with("deepseek-")) return "deepseek";
  if (startsWithAny(s, {"llama-", "llama2-", "llama3"})) return "meta";
  if (s.starts_with("grok-")) return "xai";
  if (s.starts_with("reka-")) return "reka";
  if (s.starts_with("jamba-")) return "ai21";
  if (s.starts_with("command-")) return "cohere";
  if (s.starts_with("nvidia/")) return "nvidia";
  if (s.starts_with("glm-")) return "z-ai";
  return {};
}

// The trimmed text before the first slash is taken as the provider, with "z.ai" and "zai" mapped
// to "z-ai". Without a slash, or with an empty head, the provider comes from the model's family.
std::string inferProviderFromCustomModelName(std::string_view name) {
  std::string s(platform::TrimSpace(platform::LowerASCII(name)));
  if (s.empty()) return {};
  if (auto slash = s.find('/'); slash != std::string::npos) {
    std::string head(platform::TrimSpace(std::string_view(s).substr(0, slash)));
    if (!head.empty()) return head == "z.ai" || head == "zai" ? "z-ai" : head;
  }
  return store::familyCreator(store::extractBaseFamily(store::extractLocalModelFamily(s)));
}

// Providers in the direct list keep the bare slug as the id; others get "provider-slug" after
// alias normalization. E.g. "Gemini" maps to "google" and keeps the slug, while "together" yields
// "together-slug".
std::string constructModelID(std::string_view provider, std::string_view slug) {
  static const std::array<std::string_view, 16> direct = {
      "xai",    "ai21",   "groq",    "meta",    "reka",     "z-ai",      "cohere",    "google",
      "nvidia", "openai", "alibaba", "mistral", "deepseek", "anthropic", "moonshotai", "openrouter"};
  std::string p = normalizeProviderAlias(provider);
  if (std::find(direct.begin(), direct.end(), p) != direct.end()) return std::string(slug);
  return p + "-" + std::string(slug);
}

// Both sides are alias-normalized before a case-insensitive compare, so "x.ai" matches "xai".
bool hasProvider(std::string_view provider, const std::vector<std::string>& providers) {
  std::string want = normalizeProviderAlias(provider);
  return std::any_of(providers.begin(), providers.end(),
                     [&](const std::string& p) { return platform::EqualFoldASCII(normalizeProviderAlias(p), want); });
}

double parseParameterSize(std::string_view name) { return store::ExtractParameterSize(name); }

// Trims and lowercases each item, drops blanks and repeats, then sorts; e.g. {" Tools", "tools",
// "coding"} gives {"coding", "tools"}.
std::vector<std::string> dedupeSortedStrings(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const auto& item : list) {
    std::string s = platform::LowerASCII(platform::TrimSpace(item));
    if (!s.empty() && std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace selection
