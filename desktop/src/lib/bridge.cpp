#include "bridge.h"

#include <fmt/format.h>

#include "console_files.h"

namespace velnora {
namespace {

constexpr std::string_view kCloudMark = "/*CLOUD_BASE_URL*/ ''";

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string JsStringLiteral(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // U+2028 and U+2029 end a line in older script parsers; "<" keeps "</script>" out.
    if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7f || c == '<') {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string BridgeScript(std::string_view cloud_base_url) {
  std::string script(BridgeScriptSource());
  if (auto at = script.rfind(kCloudMark); at != std::string::npos) {
    script.replace(at, kCloudMark.size(), JsStringLiteral(cloud_base_url));
  }
  return script;
}

std::string OriginOf(std::string_view uri) {
  auto sep = uri.find("://");
  if (sep == std::string_view::npos || sep == 0) return {};
  std::string_view authority = uri.substr(sep + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.empty()) return {};
  return lower(uri.substr(0, sep)) + "://" + lower(authority);
}

bool IsConsolePage(std::string_view page_uri, std::string_view dev_address) {
  std::string origin = OriginOf(page_uri);
  if (origin.empty()) return false;
  return origin == kConsoleOrigin || (!dev_address.empty() && origin == OriginOf(dev_address));
}

bool IsOpenableAddress(std::string_view url) {
  for (unsigned char c : url) {
    if (c < 0x20 || c == 0x7f) return false;
  }
  std::string origin = OriginOf(url);
  return origin.starts_with("http://") || origin.starts_with("https://");
}

bool ShouldOpenExternally(std::string_view url, std::string_view page_uri, std::string_view dev_address) {
  return IsConsolePage(page_uri, dev_address) && IsOpenableAddress(url);
}

}  // namespace velnora
