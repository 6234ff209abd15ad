// The management body binder in both wordings: what a body binds to, and the
// text of the first fault.

#include "httpserver/bind.h"

#include <gtest/gtest.h>

namespace {

using httpserver::BindStyle;
using httpserver::BodyBinder;
using httpserver::kRequired;

struct Record {
  std::string name;
  int64_t count = 0;
  std::vector<std::string> tags;
};

BodyBinder bindRecord(std::string_view body, BindStyle style, Record& r) {
  BodyBinder bind(body, style, "Record");
  bind.Text({"model_id", kRequired}, r.name).Int({"count"}, r.count).TextList({"tags"}, r.tags);
  return bind;
}

TEST(BodyBinder, FaultsInEachWording) {
  struct Case {
    std::string body;
    std::string rules;
    std::string decoder;
  };
  const Case cases[] = {
      {"", "request body must be a JSON object", "EOF"},
      {"[1]", "request body must be a JSON object", "json: cannot unmarshal array into Go value of type api.Record"},
      {"{}", "model_id is required",
       "Key: 'Record.ModelID' Error:Field validation for 'ModelID' failed on the 'required' tag"},
      {R"({"model_id": ""})", "model_id is required",
       "Key: 'Record.ModelID' Error:Field validation for 'ModelID' failed on the 'required' tag"},
      {R"({"model_id": 5})", "model_id must be a string",
       "json: cannot unmarshal number into Go struct field Record.model_id of type string"},
      {R"({"model_id": "m", "count": "2"})", "count must be a whole number",
       "json: cannot unmarshal string into Go struct field Record.count of type int"},
      {R"({"model_id": "m", "count": 1.5})", "count must be a whole number",
       "json: cannot unmarshal number into Go struct field Record.count of type int"},
      {R"({"model_id": "m", "tags": ["a", 1]})", "tags must be a list of strings",
       "json: cannot unmarshal number into Go struct field Record.tags of type string"},
      // A number no double holds is named, in either wording.
      {R"({"model_id": "m", "count": 1e999})", "count is out of range", "count is out of range"},
      {R"({"model_id": "m", "extra": {"list": [1, -2e400]}})", "extra.list[1] is out of range",
       "extra.list[1] is out of range"},
      {"1e999", "number is out of range", "number is out of range"},
  };
  for (const auto& c : cases) {
    Record r;
    EXPECT_EQ(bindRecord(c.body, BindStyle::kRules, r).Failure(), c.rules) << c.body;
    EXPECT_EQ(bindRecord(c.body, BindStyle::kDecoder, r).Failure(), c.decoder) << c.body;
  }
  Record r;
  auto syntax = bindRecord("{\"model_id\":", BindStyle::kDecoder, r);
  EXPECT_NE(syntax.Failure().find("parse error"), std::string_view::npos) << syntax.Failure();
  EXPECT_EQ(bindRecord("{\"model_id\":", BindStyle::kRules, r).Failure(), "request body must be a JSON object");
}

TEST(BodyBinder, KeysAndNumbersFollowTheWording) {
  const std::string body = R"({"MODEL_ID": "m", "count": 2.0, "tags": ["a"]})";
  Record rules;
  EXPECT_EQ(bindRecord(body, BindStyle::kRules, rules).Failure(), "model_id is required");  // keys match exactly
  Record decoder;
  // Another letter case matches; a fraction never makes a whole number.
  EXPECT_EQ(bindRecord(body, BindStyle::kDecoder, decoder).Failure(),
            "json: cannot unmarshal number into Go struct field Record.count of type int");

  Record whole;
  ASSERT_TRUE(bindRecord(R"({"model_id": "m", "count": 2.0, "tags": ["a"]})", BindStyle::kRules, whole));
  EXPECT_EQ(whole.count, 2);
  EXPECT_EQ(whole.tags, std::vector<std::string>{"a"});
  Record folded;
  ASSERT_TRUE(bindRecord(R"({"Model_ID": "m", "COUNT": 3})", BindStyle::kDecoder, folded));
  EXPECT_EQ(folded.name, "m");
  EXPECT_EQ(folded.count, 3);
}

TEST(BodyBinder, TextRulesAndPresence) {
  struct Case {
    std::string body;
    std::string failure;
  };
  const Case cases[] = {
      {R"({"email": "a@b.test", "password": "12345678"})", ""},
      {R"({"email": "not-an-address", "password": "12345678"})", "email must be a valid e-mail address"},
      {R"({"email": "a@b.test", "password": "1234567"})", "password must be at least 8 characters"},
      {R"({"email": "a@b.test", "password": "ünïcödé"})", "password must be at least 8 characters"},
  };
  for (const auto& c : cases) {
    std::string email, password;
    BodyBinder bind(c.body, BindStyle::kRules);
    bind.Text({"email", kRequired, 0, httpserver::kEmail}, email).Text({"password", kRequired, 8}, password);
    EXPECT_EQ(bind.Failure(), c.failure) << c.body;
  }
  std::optional<std::string> present, absent;
  ASSERT_TRUE(BodyBinder(R"({"email": "", "password": null})", BindStyle::kRules)
                  .Text({"email"}, present)
                  .Text({"password"}, absent));
  EXPECT_EQ(present, "");  // present even when empty
  EXPECT_FALSE(absent);    // null is absent
}

TEST(BodyBinder, ParseErrorKeepsTheParsersText) {
  BodyBinder notJSON("not json", BindStyle::kRules);
  ASSERT_TRUE(notJSON.ParseError());
  EXPECT_NE(notJSON.ParseError()->find("parse error"), std::string::npos);
  EXPECT_FALSE(BodyBinder("[1]", BindStyle::kRules).ParseError());
}

}  // namespace
