#include "config/cloud.h"

#include "platform/paths.h"
#include "platform/text.h"

namespace config {

namespace {

// The host of "scheme://host[:port][/...]", brackets kept for IPv6 literals.
std::string_view hostOf(std::string_view rest) {
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') return rest.substr(0, rest.find(']') + 1);
  return rest.substr(0, rest.find(':'));
}

bool loopbackHost(std::string_view host) {
  if (platform::EqualFoldASCII(host, "localhost") || host == "[::1]") return true;
  // 127.0.0.0/8 as a literal only: "127.example.com" is somebody's name.
  if (!host.starts_with("127.")) return false;
  return host.find_first_not_of("0123456789.") == std::string_view::npos;
}

}  // namespace

platform::Result<std::string> CloudAPIBase() {
  std::string base(platform::TrimSpace(platform::Getenv("MARVETIDE_CLOUD_API_BASE").value_or("")));
  if (base.empty()) return platform::Fail("{}", kCloudNotConfigured);
  while (base.ends_with('/')) base.pop_back();
  std::string lower = platform::LowerASCII(base);
  if (lower.starts_with("https://") && !hostOf(std::string_view(base).substr(8)).empty()) return base;
  if (lower.starts_with("http://") && loopbackHost(hostOf(std::string_view(base).substr(7)))) return base;
  return platform::Fail("cloud account service address must be https (plain http only on a loopback host)");
}

}  // namespace config
