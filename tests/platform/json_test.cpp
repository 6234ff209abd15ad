#include <gtest/gtest.h>

#include <string>

#include "platform/json.h"

namespace {

// `depth` containers, alternating objects and arrays, around a number.
std::string nested(std::size_t depth) {
  std::string open, close;
  for (std::size_t i = 0; i < depth; ++i) {
    if (i % 2 == 0) {
      open += "{\"k\":";
      close.insert(0, "}");
    } else {
      open += "[";
      close.insert(0, "]");
    }
  }
  return open + "1" + close;
}

TEST(JSON, AcceptsNestingUpToTheLimitAndRefusesOnePast) {
  struct Case {
    std::string text;
    bool tooDeep;
  } cases[] = {
      {nested(platform::kMaxJSONDepth), false},
      {nested(platform::kMaxJSONDepth + 1), true},
      {std::string(platform::kMaxJSONDepth, '[') + std::string(platform::kMaxJSONDepth, ']'), false},
      {std::string(platform::kMaxJSONDepth + 1, '[') + std::string(platform::kMaxJSONDepth + 1, ']'), true},
      // The values that ended the process: far too deep, and never closed.
      {nested(60000), true},
      {std::string(80000, '['), true},
      // Brackets inside strings are text, not nesting.
      {"{\"a\":\"" + std::string(100000, '{') + "\"}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    if (!c.tooDeep) {
      nlohmann::json v = platform::ParseJSON(c.text);
      EXPECT_EQ(nlohmann::json::parse(v.dump()), v);
      EXPECT_FALSE(platform::ParseOrderedJSON(c.text, false).is_discarded());
      continue;
    }
    try {
      (void)platform::ParseJSON(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const nlohmann::json::parse_error& e) {
      EXPECT_TRUE(platform::IsJSONTooDeep(e));
      EXPECT_NE(std::string(e.what()).find("JSON nested deeper than 256 levels"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(platform::ParseJSON(c.text, false).is_discarded());
    EXPECT_TRUE(platform::ParseOrderedJSON(c.text, false).is_discarded());
  }
}

TEST(JSON, OtherFaultsStayTheParsersOwn) {
  for (std::string text : {"", "{", "{\"a\":1} x", "[1,]", "// c\n{}"}) {
    SCOPED_TRACE(text);
    try {
      (void)platform::ParseJSON(text);
      ADD_FAILURE() << "accepted";
    } catch (const nlohmann::json::parse_error& e) {
      EXPECT_FALSE(platform::IsJSONTooDeep(e));
      try {
        (void)nlohmann::json::parse(text);
      } catch (const nlohmann::json::parse_error& plain) {
        EXPECT_STREQ(e.what(), plain.what());
        EXPECT_EQ(e.byte, plain.byte);
      }
    }
    EXPECT_TRUE(platform::ParseJSON(text, false).is_discarded());
  }
}

TEST(JSON, KeepsKeyOrderOnlyWhenAsked) {
  EXPECT_EQ(platform::ParseOrderedJSON(R"({"b":1,"a":[true,null,"x",2.5]})").dump(), R"({"b":1,"a":[true,null,"x",2.5]})");
  EXPECT_EQ(platform::ParseJSON(R"({"b":1,"a":2})").dump(), R"({"a":2,"b":1})");
}

}  // namespace
