#include <chrono>

#include "httpserver/access_log.h"
#include "httpserver/middleware.h"
#include "platform/timeutil.h"

namespace httpserver {

namespace {

std::string formatElapsed(std::chrono::nanoseconds d) {
  double ns = static_cast<double>(d.count());
  if (ns < 1e3) return fmt::format("{}ns", d.count());
  if (ns < 1e6) return fmt::format("{:.3f}µs", ns / 1e3);
  if (ns < 1e9) return fmt::format("{:.3f}ms", ns / 1e6);
  return fmt::format("{:.3f}s", ns / 1e9);
}

}  // namespace

HandlerFunc RequestLogger() {
  return [](RequestContext& c) {
    auto start = std::chrono::steady_clock::now();
    c.Next();
    auto elapsed = std::chrono::steady_clock::now() - start;
    std::string line = fmt::format("[HTTP] {} | {:3d} | {:>12} | {:>15} | {:<7} \"{}\"\n",
                                   platform::FormatLogStamp(platform::Now()), c.StatusCode(),
                                   formatElapsed(elapsed), c.ClientIP(), EscapeForLog(c.Method()),
                                   EscapeForLog(c.Path()));
    AccessLog::Stdout().Write(std::move(line));
  };
}

}  // namespace httpserver
