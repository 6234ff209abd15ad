/*
 * Holds the fixed phrase lists in Phrases order and, once per process, compiles every distinct
 * phrase into one Aho-Corasick automaton, so a KeywordCounts can count all phrases of all lists in
 * a single pass over the lowered text. The automaton gives each phrase one id, records for each
 * list the ids of its entries, and stores per phrase the count of non-overlapping hits;
 * KeywordCounts::count then sums over the ids of one list. countKeywordHits reaches the same
 * per-list sum by repeated find. Every phrase is matched as a raw byte substring, with no word
 * boundaries.
 */
#include "router/keywords.h"

#include <algorithm>
#include <map>
#include <queue>
#include <string>

namespace router {
namespace {

using List = std::vector<std::string_view>;

// Indexed by Phrases.
const std::array<List, static_cast<size_t>(Phrases::Count_)>& lists() {
  // Entries must follow the enum order, one list per Phrases value; brace initialization would
  // leave a missing trailing list empty rather than fail to compile. A phrase may sit in several
  // lists ("debug" is in three) and is still stored once in the automaton.
  static const std::array<List, static_cast<size_t>(Phrases::Count_)> all = {
      // CxSequence
      List{"first", "second", "third", "then", "after", "next", "finally", "step"},
      // CxLogic
      List{"therefore", "however", "unless", "because", "hence", "thus", "if", "only if"},
      // CxConstraint
      List{"only", "except", "must", "cannot", "do not", "at least", "at most"},
      // CxAnalysis
      List{"compare", "tradeoff", "trade-off", "analyze", "analysis", "evaluate", "choose", "decide", "justify",
           "versus", "explain", "determine"},
      // CodeKeywords
      List{"function", "class", "def ", "import ", "return", "if ", "for ", "while ", "switch"},
      // Style
      List{"tone", "style", "rewrite", "friendly", "formal", "casual"},
      // Chaining
      List{"using the result", "using the returned", "returned id", "returned value", "from the previous", "output of",
           "response from", "then use the", "book_flight", "use the id", "pass the", "chained", "retrieved from",
           "returned by", "from search results", "from the selected", "using the calculated", "using the computed",
           "from the previous step"},
      // Computation
      List{"compute", "calculate", "total", "subtotal", "tax", "sum of", "derived", "computed totals",
           "validated arguments", "net pay", "delivery fee", "valuation", "discount", "current_price"},
      // CodingTask
      List{"parse",
           "parser",
           "json",
           "config",
           "error handling",
           "edge case",
           "validate",
           "validation",
           "refactor",
           "optimize",
           "concurrency",
           "convert",
           "migrate",
           "microservice",
           "architecture",
           "design pattern",
           "data structure",
           "without using",
           "without any",
           "distributed",
           "concurrent",
           "debug",
           "bug",
           "fix",
           "rest api",
           "endpoint",
           "endpoints",
           "crud",
           "fastapi",
           "database",
           "sql",
           "schema",
           "machine learning",
           "classify",
           "classification",
           "key-value",
           "key value",
           "hangman",
           "shortest path",
           "class hierarchy",
           "hierarchy",
           "twitter api",
           "multithreading",
           "multithread",
           "web scraper",
           "scraping",
           "neural network",
           "neural",
           "binary search",
           "linked list",
           "binary tree",
           "sorting algorithm",
           "graph algorithm",
           "oauth",
           "unit test",
           "test suite",
           "recursion",
           "recursive",
           "sorting",
           "caching",
           "cache",
           "the following code",
           "following snippet"},
      // Recursion
      List{"recursion", "recursive", "calls itself", "base case"},
      // ParametersOrArguments
      List{"parameters", "arguments"},
      // QuotedName
      List{"\"name\""},
      // DebugConvertMigrate
      List{"debug", "convert", "migrate"},
      // ChatSmallTalk
      List{"tell me a joke", "say hi", "good morning", "good evening", "how are you", "thank you"},
      // ChatConversation
      List{"what do you think",
           "do you think",
           "your opinion",
           "your thoughts",
           "your favorite",
           "tell me about",
           "how do you feel",
           "would you recommend",
           "can you suggest",
           "in your opinion",
           "what's your",
           "i want to know",
           "do you remember",
           "discuss the",
           "discuss this",
           "polish ",
           "faq about",
           "faqs about",
           "give me faqs",
           "how to be happy",
           "how to be more",
           "how to be a",
           "explain the concept",
           "explain the importance",
           "explain the difference",
           "explain what",
           "explain how",
           "simplify the",
           "simplify this",
           "what's wrong with",
           "what is wrong with",
           "generate a list",
           "tips for",
           "tips on ",
           "learning path",
           "a journey",
           "learning journey"},
      // RolePlay
      List{"act as ", "acting as ", "pretend you", "you are acting", "roleplay", "role play", "role-play",
           "as if you were", "behave as", "impersonate"},
      // CreativeAsk
      List{"tell me a story", "write a story", "write a poem", "give a speech", "write a speech", "create a character",
           "design a character", "craft a", "a haiku", "for dnd", "for d&d"},
      // WhatWould
      List{"what would", "how can i be happy"},
      // Explain
      List{"explain"},
      // ExplainAudience
      List{" to me", "to a ", "in simple", "for a beginner", "like i'm", "like i am", "layman", "boomer"},
      // CallVerbs
      List{"call function", "invoke function", "function call", "call tool", "use tool", "invoke", "execute"},
      // ExplicitArguments
      List{"parameter", "parameters", "argument", "arguments", "payload", "response", "request"},
      // ExplicitToolMarkers
      List{"function_call", "tool_choice", "tool_calls"},
      // ToolTerms
      List{"tool", "tools", "tool call", "tool_calls", "function_call", "tool_choice"},
      // InterfaceTerms
      List{"api", "endpoint", "interface", "schema", "parameter", "parameters", "arguments", "request", "response"},
      // ArgumentTerms
      List{"parameter", "parameters", "argument", "arguments", "with "},
      // CodingNouns
      List{"function", "method", "class", "query", "script", "program", "algorithm", "api", "endpoint", "database",
           "microservice", "code", "array", "lambda", "fibonacci", "repository", "operator"},
      // SqlRegex
      List{"sql", "regex", "regular expression"},
      // CompileRefactorDebug
      List{"compile", "refactor", "debug"},
      // ReasonLogic
      List{"therefore",  "however",    "unless",           "because",      "hence",
           "thus",       "prove",      "disprove",         "theorem",      "contradiction",
           "contradict", "implies",    "implication",      "infer",        "inference",
           "conclude",   "conclusion", "chain-of-thought", "step by step", "think step-by-step",
           "logical",    "logic",      "reasoning"},
      // ReasonAnalysis
      List{"only",     "except",    "must",      "cannot",        "do not",   "at least", "at most",  "compare",
           "tradeoff", "trade-off", "justify",   "justification", "analyze",  "analysis", "evaluate", "evaluation",
           "choose",   "decide",    "decision",  "rank",          "ranking",  "cause",    "effect",   "confounder",
           "confound", "causal",    "mechanism", "strategy",      "approach", "versus"},
      // ReasonSequence
      List{"first", "second", "third", "then", "after", "next", "finally", "step", "process", "plan", "design",
           "architecture"},
      // ReasonConstraint
      List{"constraint", "budget", "latency", "deadline", "cost", "quality", "tradeoff", "versus", "vs"},
      // ReasonCreative
      List{"tone", "style", "formal", "casual", "friendly", "eloquent", "resonant", "eulogy", "story", "poem",
           "rewrite", "rephrase", "creative", "vivid", "imagery", "voice"},
      // ToolMetadata
      List{"\"tools\"", "\"tool_calls\"", "function_call", "tool_choice", "json_schema", "arguments"},
      // ReasoningMetadata
      List{"reasoning_effort", "chain-of-thought", "step by step", "think step-by-step", "multi-step reasoning"},
  };
  return all;
}

// Aho-Corasick automaton over every distinct phrase, with the full transition
// table over byte classes (bytes no phrase holds share one class).
class Automaton {
 public:
  Automaton() {
    // ids deduplicates phrases by text: the first list to name a phrase fixes its id, and every
    // later entry naming it reuses that id in its list's listIds_.
    std::map<std::string_view, uint16_t> ids;
    for (size_t l = 0; l < lists().size(); ++l) {
      for (auto p : lists()[l]) {
        auto [it, fresh] = ids.try_emplace(p, static_cast<uint16_t>(phrases_.size()));
        if (fresh) phrases_.push_back(p);
        listIds_[l].push_back(it->second);
      }
    }
    // Each byte that occurs in some phrase gets its own class, numbered from 1 in first-seen
    // order; every other byte stays in class 0, which keeps each table row as wide as the phrase
    // alphabet plus one instead of 256.
    classes_.fill(0);
    for (auto p : phrases_) {
      for (unsigned char c : p) {
        if (classes_[c] == 0) classes_[c] = static_cast<uint8_t>(++classCount_);
      }
    }
    // Counts class 0 in: with 40 distinct phrase bytes, classCount_ becomes 41 and each state's
    // row has 41 entries.
    ++classCount_;  // class 0: bytes of no phrase

    // Trie.
    std::vector<std::vector<uint16_t>> ends(1);
    // State 0, the root, starts with an empty row; each new state appends its own row, so a
    // state's number times classCount_ is where its row begins.
    next_.assign(classCount_, kNone);
    for (uint16_t id = 0; id < phrases_.size(); ++id) {
      uint32_t s = 0;
      for (unsigned char c : phrases_[id]) {
        uint32_t& t = next_[s * classCount_ + classes_[c]];
        if (t == kNone) {
          // The new state's number is its index in ends, which gains one entry per state alongside
          // next_'s new row.
          t = static_cast<uint32_t>(ends.size());
          ends.emplace_back();
          next_.resize(next_.size() + classCount_, kNone);
        }
        // Re-read by index: the resize above can move next_'s storage and leave the reference t
        // dangling.
        s = next_[s * classCount_ + classes_[c]];
      }
      // ends keeps, per state, the ids of phrases spelled exactly by the path to it.
      ends[s].push_back(id);
    }
    // Breadth-first: failure links, completed transitions, inherited outputs.
    const size_t states = ends.size();
    std::vector<uint32_t> fail(states, 0);
    std::queue<uint32_t> queue;
    // Root transitions that lead nowhere loop back to the root; depth-one states keep failure link
    // 0 and seed the queue.
    for (size_t c = 0; c < classCount_; ++c) {
      uint32_t& t = next_[c];
      if (t == kNone) {
        t = 0;
      } else {
        queue.push(t);
      }
    }
    std::vector<uint32_t> order;
    while (!queue.empty()) {
      const uint32_t s = queue.front();
      queue.pop();
      order.push_back(s);
      for (size_t c = 0; c < classCount_; ++c) {
        uint32_t& t = next_[s * classCount_ + c];
        if (t == kNone) {
          // A missing transition copies the failure state's one; that state is shallower, so its
          // row is already complete, and matching never needs to follow failure links.
          t = next_[fail[s] * classCount_ + c];
        } else {
          // The child's failure link is where the parent's failure state goes on the same class.
          fail[t] = next_[fail[s] * classCount_ + c];
          queue.push(t);
        }
      }
    }
    // A state reports its own phrases and those of its failure chain; parents
    // in the failure chain are shallower, so breadth-first order has them done.
    std::vector<std::vector<uint16_t>> out = ends;
    // Example: the state for "rest api" fails to the state for "api", so reaching it reports both
    // phrases.
    for (uint32_t s : order) {
      const auto& inherited = out[fail[s]];
      out[s].insert(out[s].end(), inherited.begin(), inherited.end());
    }
    // Output ids are flattened: state s reports outIds_ from outStart_[s] up to outStart_[s + 1];
    // the extra last entry bounds the final state's range.
    outStart_.resize(states + 1);
    for (size_t s = 0; s < states; ++s) {
      outStart_[s] = static_cast<uint32_t>(outIds_.size());
      outIds_.insert(outIds_.end(), out[s].begin(), out[s].end());
    }
    outStart_[states] = static_cast<uint32_t>(outIds_.size());
  }

  size_t phraseCount() const { return phrases_.size(); }
  const std::vector<uint16_t>& listIds(Phrases l) const { return listIds_[static_cast<size_t>(l)]; }

  // Non-overlapping occurrences per phrase: an occurrence counts when it
  // starts at or after the end of the phrase's previous counted one, as a
  // left-to-right search that resumes after each hit would count.
  void count(std::string_view text, std::vector<int64_t>& counts) const {
    // Each byte costs one table lookup; lastEnd holds, per phrase, the end of its last counted
    // hit.
    counts.assign(phrases_.size(), 0);
    std::vector<size_t> lastEnd(phrases_.size(), 0);
    uint32_t s = 0;
    for (size_t i = 0; i < text.size(); ++i) {
      s = next_[s * classCount_ + classes_[static_cast<unsigned char>(text[i])]];
      for (uint32_t k = outStart_[s]; k < outStart_[s + 1]; ++k) {
        const uint16_t id = outIds_[k];
        const size_t end = i + 1;
        // The hit starts at end minus the phrase length; lastEnd starts at 0, so a first hit
        // always counts. For a phrase "abab" in "ababab", hits end at 4 and 6; the second starts
        // at 2, before 4, and is dropped.
        if (end - phrases_[id].size() >= lastEnd[id]) {
          ++counts[id];
          lastEnd[id] = end;
        }
      }
    }
  }

 private:
  // Marks a missing transition while building; the breadth-first pass replaces every one, so none
  // remain for count.
  static constexpr uint32_t kNone = UINT32_MAX;
  std::vector<std::string_view> phrases_;  // by id
  std::array<std::vector<uint16_t>, static_cast<size_t>(Phrases::Count_)> listIds_;
  // Byte to class; 0 for bytes in no phrase.
  std::array<uint8_t, 256> classes_{};
  size_t classCount_ = 0;
  std::vector<uint32_t> next_;  // state * classCount_ + class
  std::vector<uint32_t> outStart_;
  std::vector<uint16_t> outIds_;
};

// A function-local static is built once; C++ guarantees only one thread runs its construction.
const Automaton& automaton() {
  static const Automaton a;
  return a;
}

// Built while the program starts, not by the first request.
[[maybe_unused]] const Automaton& kBuiltAtStart = automaton();

}  // namespace

std::span<const std::string_view> phraseList(Phrases list) { return lists()[static_cast<size_t>(list)]; }

// The text should already be lower-cased: every phrase is lower-case, so capitals never match.
// Automaton::count resizes perPhrase_ to one count per phrase.
KeywordCounts::KeywordCounts(std::string_view lowered) { automaton().count(lowered, perPhrase_); }

// Overlapping list entries add up: in ToolTerms, the text "tools" counts for both "tool" and
// "tools", giving 2.
int64_t KeywordCounts::count(Phrases list) const {
  int64_t n = 0;
  for (uint16_t id : automaton().listIds(list)) n += perPhrase_[id];
  return n;
}

// Per phrase, hits resume after each match, giving the same non-overlapping count as the
// automaton; empty phrases are skipped, since a search resuming at at + 0 would never move on.
int64_t countKeywordHits(std::string_view lowered, std::span<const std::string_view> phrases) {
  int64_t n = 0;
  for (auto p : phrases) {
    if (p.empty()) continue;
    for (size_t at = lowered.find(p); at != std::string_view::npos; at = lowered.find(p, at + p.size())) ++n;
  }
  return n;
}

}  // namespace router
