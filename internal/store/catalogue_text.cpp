#include "store/catalogue_text.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace store {

std::string likeContains(std::string_view text) {
  std::string out = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('%');
  return out;
}

std::string sqlPlaceholders(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i ? ", ?" : "?";
  return out;
}

platform::Result<std::string> readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return platform::Fail("open {}: {}", path, std::strerror(errno));
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return platform::Fail("read {}: {}", path, std::strerror(errno));
  return std::move(buf).str();
}

}  // namespace store
