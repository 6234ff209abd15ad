#pragma once
// How a page request of the console is answered, in one place: the shell's
// scheme handler and the tests' console server both call AnswerPageRequest, so
// the tests serve exactly what the window serves.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace velnora {

struct PageReply {
  int status = 200;
  std::string content_type;
  std::string body;
  bool no_store = false;  // the port-file document changes under the page
};

// The path (after decoding and trimming) under which the page reads the
// backend's port file: the page cannot read the per-user folder itself.
inline constexpr std::string_view kPortDocumentPath = "__shell/port.json";

// Answers `raw_path` (as requested, percent-encoded): the port-file document
// from `per_user_dir`/port.json, read afresh (404 while there is none), else a
// file of the embedded console. A path that is not in the table falls back to
// path + ".html", path + "/index.html" and last "index.html", each fallback
// reported through `log`, so deep links get the index page.
PageReply AnswerPageRequest(std::string_view raw_path, const std::filesystem::path& per_user_dir,
                            const std::function<void(const std::string&)>& log);

// The content type of a console file, from its key's extension.
std::string_view ContentTypeFor(std::string_view key);

}  // namespace velnora
