// Static files the way browsers expect them: a content type from the name,
// Last-Modified, and 304 for an unchanged file.

#include <sys/stat.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include "httpserver/context.h"

namespace httpserver {

namespace {

std::string contentTypeFor(const std::string& path) {
  // Matched by suffix, case-sensitively, first listed entry first: "index.html" gets text/html,
  // while "INDEX.HTML" or a name with no listed suffix gets application/octet-stream.
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".ico", "image/vnd.microsoft.icon"}, {".txt", "text/plain; charset=utf-8"}};
  for (const auto& [ext, type] : kTypes) {
    if (path.size() >= ext.size() && path.compare(path.size() - ext.size(), ext.size(), ext) == 0) {
      return std::string(type);
    }
  }
  return "application/octet-stream";
}

void plainError(RequestContext& c, int status, std::string_view text) {
  // A Last-Modified set before the failure would describe a file that was not sent; nosniff keeps
  // browsers from reinterpreting the plain-text body.
  c.DelHeader("Last-Modified");
  c.SetHeader("X-Content-Type-Options", "nosniff");
  c.String(status, std::string(text) + "\n");
}

}  // namespace

void RequestContext::File(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (errno == EACCES) return plainError(*this, 403, "403 Forbidden");
    return plainError(*this, 404, "404 page not found");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return plainError(*this, errno == EACCES ? 403 : 404, errno == EACCES ? "403 Forbidden" : "404 page not found");
  // The whole file is read into memory and sent in one piece.
  std::ostringstream content;
  content << in.rdbuf();

  // Whole seconds only, as an HTTP date carries, so a file saved in the same second as
  // If-Modified-Since compares equal and yields 304.
  auto modified = std::chrono::system_clock::from_time_t(st.st_mtim.tv_sec);
  SetHeader("Last-Modified", FormatHTTPDate(modified));
  // When If-None-Match is present the date check is skipped and the full file is sent; an absent
  // or unparsable If-Modified-Since also sends it.
  if ((req_.method == "GET" || req_.method == "HEAD") && !HasHeader("If-None-Match")) {
    if (auto since = ParseHTTPDate(Header("If-Modified-Since")); since && modified <= *since) {
      DelHeader("Content-Type");
      DelHeader("Content-Length");
      Status(304);
      // Sends status and headers with no body.
      commit();
      return;
    }
  }
  Data(200, contentTypeFor(path), content.str());
}

}  // namespace httpserver
