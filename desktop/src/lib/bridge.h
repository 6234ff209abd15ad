#pragma once
// The page's side door into the shell: the bridge script that defines the
// shell's global object, and the checks on what it may ask. The shell answers
// one message only, "open this address", and only for its own page.

#include <string>
#include <string_view>

namespace velnora {

inline constexpr std::string_view kConsoleOrigin = "velnora://localhost";
inline constexpr std::string_view kBridgeHandlerName = "velnoraShell";

// The bridge script with `cloud_base_url` in place of its marked empty text.
std::string BridgeScript(std::string_view cloud_base_url);

// `text` as a JavaScript string literal in double quotes, safe inside a script.
std::string JsStringLiteral(std::string_view text);

// "scheme://host[:port]" of an absolute address, scheme and host lower-cased;
// empty when the address has no authority.
std::string OriginOf(std::string_view uri);

// True for a page of the console: the shell's own origin, or `dev_address`'s
// origin when a development build loads the console from its dev server.
bool IsConsolePage(std::string_view page_uri, std::string_view dev_address);

// True when the shell may hand `url` to the system browser: an http or https
// address with a host and no control characters.
bool IsOpenableAddress(std::string_view url);

// The bridge's whole check for one "open" message sent while `page_uri` is shown.
bool ShouldOpenExternally(std::string_view url, std::string_view page_uri, std::string_view dev_address);

}  // namespace velnora
