// The embedded console answers every page request from the table: each file of
// dist/ byte for byte with its content type, the index page for the start
// address and for deep links, and the backend's port file while it exists.

#include <gtest/gtest.h>

#include <vector>

#include "console_files.h"
#include "page_request.h"
#include "platform/percent.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using velnora::AnswerPageRequest;
using velnora::PageReply;

fs::path distDir() { return testsupport::SourceDir() / "dist"; }

PageReply ask(std::string_view path, const fs::path& perUser = "/nonexistent", std::vector<std::string>* log = nullptr) {
  return AnswerPageRequest(path, perUser, [&](const std::string& line) {
    if (log) log->push_back(line);
  });
}

TEST(ConsoleFiles, TheTableHoldsEveryFileOfTheBuildAndAnswersItByteForByte) {
  ASSERT_TRUE(fs::exists(distDir() / "index.html")) << "the console build has not run";
  size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(distDir())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    std::string key = "/" + fs::relative(entry.path(), distDir()).generic_string();
    ASSERT_NE(velnora::FindConsoleFile(key), nullptr) << key;
    PageReply reply = ask(key);
    EXPECT_EQ(reply.status, 200) << key;
    EXPECT_TRUE(reply.body == testsupport::ReadFile(entry.path())) << key << " differs from dist/";
  }
  EXPECT_EQ(velnora::ConsoleFiles().size(), files);
  for (const auto& f : velnora::ConsoleFiles()) EXPECT_TRUE(f.key.starts_with("/")) << f.key;
}

TEST(ConsoleFiles, TheIndexPageNamesTheFilesOfItsOwnBuild) {
  std::string index = ask("index.html").body;
  size_t named = 0;
  for (const auto& f : velnora::ConsoleFiles()) {
    if (f.key.ends_with(".js") || f.key.ends_with(".css")) named += index.find(std::string(f.key)) != std::string::npos;
  }
  EXPECT_GE(named, 2u) << index;  // the main script and the stylesheet
  EXPECT_NE(index.find("<div id=\"root\"></div>"), std::string::npos);
  EXPECT_NE(index.find("<title>Marvetide</title>"), std::string::npos);
}

TEST(ConsoleFiles, StartAddressesAndUnknownPathsGiveTheIndexPage) {
  const std::string index = testsupport::ReadFile(distDir() / "index.html");
  struct Case {
    std::string path;
    size_t fallbacks_logged;
  } cases[] = {
      {"index.html", 0}, {"/index.html", 0},     {"/", 0},
      {"", 0},           {"/%69ndex.html", 0},   {"/index.html/", 0},
      {"/index", 1},     {"/unknown.js", 3},     {"/settings/keys", 3},
      {"/deep/link/", 3}, {"/assets/missing.css", 3},
  };
  for (const auto& c : cases) {
    std::vector<std::string> log;
    PageReply reply = ask(c.path, "/nonexistent", &log);
    EXPECT_EQ(reply.status, 200) << c.path;
    EXPECT_EQ(reply.content_type, "text/html") << c.path;
    EXPECT_TRUE(reply.body == index) << c.path;
    EXPECT_EQ(log.size(), c.fallbacks_logged) << c.path;
  }
}

TEST(ConsoleFiles, ContentTypesFollowTheExtension) {
  struct Case {
    const char* key;
    const char* type;
  } cases[] = {{"/assets/index-x.js", "text/javascript"}, {"/assets/index-x.css", "text/css"},
               {"/index.html", "text/html"},              {"/assets/logo-x.png", "image/png"},
               {"/favicon.svg", "image/svg+xml"},         {"/blob", "application/octet-stream"}};
  for (const auto& c : cases) EXPECT_EQ(velnora::ContentTypeFor(c.key), c.type) << c.key;
  for (const auto& f : velnora::ConsoleFiles()) {
    EXPECT_EQ(ask(f.key).content_type, velnora::ContentTypeFor(f.key)) << f.key;
  }
}

TEST(ConsoleFiles, PercentDecodingKeepsWhatIsNotAnEscape) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"/a%20b", "/a b"}, {"%2Fx", "/x"}, {"100%", "100%"}, {"%zz", "%zz"}, {"%4", "%4"}, {"%41%42", "AB"}};
  for (const auto& c : cases) EXPECT_EQ(platform::PercentDecode(c.in), c.out) << c.in;
}

TEST(ConsoleFiles, ThePortDocumentFollowsThePortFileAndIsNeverCached) {
  testsupport::TempDir perUser;
  const fs::path file = perUser / "port.json";
  for (const char* path : {"/__shell/port.json", "__shell/port.json", "/__shell/port.json/", "/__shell%2Fport.json"}) {
    PageReply missing = ask(path, perUser.path());
    EXPECT_EQ(missing.status, 404) << path;
    EXPECT_TRUE(missing.no_store);
  }
  testsupport::WriteFile(file, R"({"host": "127.0.0.1", "port": 4243})");
  PageReply first = ask("/__shell/port.json", perUser.path());
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.content_type, "application/json");
  EXPECT_EQ(first.body, R"({"host": "127.0.0.1", "port": 4243})");
  EXPECT_TRUE(first.no_store);
  testsupport::WriteFile(file, R"({"port": 5001})");
  EXPECT_EQ(ask("/__shell/port.json", perUser.path()).body, R"({"port": 5001})");
  fs::remove(file);
  EXPECT_EQ(ask("/__shell/port.json", perUser.path()).status, 404);
}

TEST(ConsoleFiles, TheWindowIconIsA32By32RgbaImage) {
  EXPECT_EQ(velnora::WindowIconRgba().size(), 4096u);
  // Flat artwork on a transparent ground: the corner is clear, the middle is not.
  EXPECT_EQ(static_cast<unsigned char>(velnora::WindowIconRgba()[3]), 0);
  EXPECT_GT(static_cast<unsigned char>(velnora::WindowIconRgba()[(16 * 32 + 16) * 4 + 3]), 0);
}

TEST(ConsoleFiles, TheBuildIsTheFiveFilesAndTheMainScriptLoadsTheRequestWatch) {
  // Kinds by key: the index page, the main script, the request watch loaded on
  // demand, the stylesheet and the logo, one each and nothing else.
  struct Kind {
    std::string_view prefix, suffix;
    int count;
    std::string key;
  } kinds[] = {{"/index.html", "", 0, ""},
               {"/assets/index-", ".js", 0, ""},
               {"/assets/fetchInterceptor-", ".js", 0, ""},
               {"/assets/index-", ".css", 0, ""},
               {"/assets/logo-", ".png", 0, ""}};
  for (const auto& f : velnora::ConsoleFiles()) {
    int matched = 0;
    for (auto& k : kinds) {
      if (f.key.starts_with(k.prefix) && f.key.ends_with(k.suffix)) {
        ++k.count;
        k.key = f.key;
        ++matched;
      }
    }
    EXPECT_EQ(matched, 1) << f.key;
  }
  for (const auto& k : kinds) EXPECT_EQ(k.count, 1) << k.prefix << "*" << k.suffix;
  std::string main = ask(kinds[1].key).body;
  std::string chunk = kinds[2].key.substr(std::string_view("/assets/").size());
  EXPECT_NE(main.find("./" + chunk), std::string::npos) << chunk;
}

}  // namespace
