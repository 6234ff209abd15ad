#include <gtest/gtest.h>

#include "llm/reply.h"

namespace {

TEST(Redact, ReplacesEveryOccurrenceOnce) {
  struct Case {
    const char* text;
    const char* key;
    const char* want;
  };
  for (const auto& c : std::vector<Case>{
           // Keys that occur inside the replacement itself.
           {"bad key e here", "e", "bad k[redacted]y [redacted] h[redacted]r[redacted]"},
           {"a", "a", "[redacted]"},
           {"red acted", "red", "[redacted] acted"},
           {"xactedx", "acted", "x[redacted]x"},
           {"[redacted]", "redacted", "[[redacted]]"},
           // No key: nothing to hide.
           {"text stays", "", "text stays"},
           // Overlapping occurrences are hidden as one span, leaving no part of either.
           {"aaa", "aa", "[redacted]"},
           {"key=ababab;", "abab", "key=[redacted];"},
           // Plain and query-escaped forms.
           {"k=sk a&b=sk+a", "sk a", "k=[redacted]&b=[redacted]"},
           {"no key here", "sk-1", "no key here"},
       }) {
    EXPECT_EQ(llm::reply::Redact(c.text, c.key), c.want) << c.text << " / " << c.key;
  }
}

TEST(Redact, CutHidesAKeyThatOccursInTheReplacement) {
  std::string body(995, 'x'), want(995, 'x');
  body += "e-tail";
  want += "[reda...";
  EXPECT_EQ(llm::reply::Cut(body, "e"), want);
}

}  // namespace
