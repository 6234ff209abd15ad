#include "config/cloud.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace {

TEST(CloudAPIBase, AcceptsHttpsAndLoopbackHttpOnly) {
  struct Case {
    std::optional<std::string> value;
    std::string want;  // the base, or "!" + the failure
  };
  const Case cases[] = {
      {std::nullopt, "!cloud account service not configured"},
      {"", "!cloud account service not configured"},
      {"   ", "!cloud account service not configured"},
      {" https://cloud.example.test/ ", "https://cloud.example.test"},
      {"HTTPS://cloud.example.test:8443/base//", "HTTPS://cloud.example.test:8443/base"},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
      {"http://localhost:9000/", "http://localhost:9000"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"http://cloud.example.test", "!"},
      {"http://127.example.test", "!"},
      {"http://user@10.0.0.1", "!"},
      {"ftp://127.0.0.1", "!"},
      {"https://", "!"},
      {"cloud.example.test", "!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    testsupport::ScopedEnv env("MARVETIDE_CLOUD_API_BASE", c.value);
    auto base = config::CloudAPIBase();
    if (c.want.starts_with('!')) {
      ASSERT_FALSE(base);
      if (c.want.size() > 1) EXPECT_EQ(base.error().message(), c.want.substr(1));
    } else {
      ASSERT_TRUE(base) << base.error().message();
      EXPECT_EQ(*base, c.want);
    }
  }
}

}  // namespace
