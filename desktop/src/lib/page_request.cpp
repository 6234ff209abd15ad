#include "page_request.h"

#include <array>
#include <utility>

#include "console_files.h"
#include "text_format.h"
#include "platform/file.h"
#include "platform/percent.h"

namespace velnora {
namespace {

PageReply portDocument(const std::filesystem::path& per_user_dir) {
  auto text = platform::ReadWholeFile(per_user_dir / "port.json");
  if (!text) return {404, "text/plain", "no port file\n", true};
  return {200, "application/json", std::move(*text), true};
}

PageReply consoleFile(const ConsoleFile& file) {
  auto plain = Unpack(file);
  if (!plain) return {500, "text/plain", "damaged console file\n"};
  return {200, std::string(ContentTypeFor(file.key)), std::move(*plain)};
}

}  // namespace

std::string_view ContentTypeFor(std::string_view key) {
  // Module scripts load only with a script type.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kTypes{{
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".html", "text/html"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".txt", "text/plain"},
  }};
  for (const auto& [ext, type] : kTypes) {
    if (key.ends_with(ext)) return type;
  }
  return "application/octet-stream";
}

PageReply AnswerPageRequest(std::string_view raw_path, const std::filesystem::path& per_user_dir,
                            const std::function<void(const std::string&)>& log) {
  std::string path = platform::PercentDecode(raw_path);
  if (path.ends_with('/')) path.pop_back();
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";
  if (path == kPortDocumentPath) return portDocument(per_user_dir);

  if (const ConsoleFile* file = FindConsoleFile("/" + path)) return consoleFile(*file);
  for (const std::string& fallback : {path + ".html", path + "/index.html", std::string("index.html")}) {
    log("[Shell] Asset " + Quoted(path) + " not found, trying " + Quoted(fallback));
    if (const ConsoleFile* file = FindConsoleFile("/" + fallback)) return consoleFile(*file);
  }
  return {404, "text/plain", "not found\n"};
}

}  // namespace velnora
