// The bridge opens only http and https addresses, and only for the console's
// own page; the script it injects carries the cloud address as a safe literal.

#include <gtest/gtest.h>

#include "bridge.h"

namespace {

TEST(Bridge, OpensOnlyWebAddressesAskedForByTheConsolePage) {
  const std::string console = "velnora://localhost/index.html";
  struct Case {
    const char* url;
    std::string page;
    const char* dev;
    bool opened;
  } cases[] = {
      {"https://example.com/docs", console, "", true},
      {"http://example.com", console, "", true},
      {"HTTPS://Example.com/x", console, "", true},
      {"https://user@example.com/", console, "", true},
      {"file:///etc/passwd", console, "", false},
      {"javascript:alert(1)", console, "", false},
      {"velnora://localhost/index.html", console, "", false},
      {"mailto:a@example.com", console, "", false},
      {"https://", console, "", false},
      {"https://example.com/\nx", console, "", false},
      {"", console, "", false},
      // a message while another origin's page is shown
      {"https://example.com", "https://evil.example/page", "", false},
      {"https://example.com", "http://localhost:5173/", "", false},
      {"https://example.com", "velnora://localhost.evil/", "", false},
      {"https://example.com", "", "", false},
      // a development build's page is the console too
      {"https://example.com", "http://localhost:5173/", "http://localhost:5173/", true},
      {"https://example.com", "http://localhost:5174/", "http://localhost:5173/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(velnora::ShouldOpenExternally(c.url, c.page, c.dev), c.opened) << c.url << " from " << c.page;
  }
}

TEST(Bridge, TheCloudAddressGoesInAsAStringLiteral) {
  std::string plain = velnora::BridgeScript("");
  EXPECT_NE(plain.find("cloudBaseUrl: cloudBaseUrl"), std::string::npos);
  EXPECT_NE(plain.find("})(\"\");"), std::string::npos) << plain;
  EXPECT_NE(velnora::BridgeScript("https://cloud.example").find("})(\"https://cloud.example\");"), std::string::npos);
  EXPECT_NE(plain.find("velnoraShell"), std::string::npos);

  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"https://a.example", "\"https://a.example\""},
      {"x\"); alert(1); (\"", "\"x\\\"); alert(1); (\\\"\""},
      {"a\\b", "\"a\\\\b\""},
      {"line\nbreak", "\"line\\u000abreak\""},
      {"</script>", "\"\\u003c/script>\""},
      {"\xE2\x80\xA8", "\"\\u2028\""},
  };
  for (const auto& c : cases) EXPECT_EQ(velnora::JsStringLiteral(c.in), c.out) << c.in;
}

}  // namespace
