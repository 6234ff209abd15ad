#include <execinfo.h>
#include <unistd.h>

#include <exception>

#include "api/middleware.h"
#include "platform/timeutil.h"

namespace api {

namespace {

void report(const RequestContext& c, std::string_view what) {
  std::string head = fmt::format("[Recovery] {} panic recovered: {}\n{} {}\n",
                                 platform::FormatLogStamp(platform::Now()), what, c.Method(), c.Path());
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, head.data(), head.size());
  // The stack at the point of recovery: it names the route's handler chain.
  void* frames[64];
  int count = backtrace(frames, 64);
  backtrace_symbols_fd(frames, count, STDERR_FILENO);
}

}  // namespace

HandlerFunc Recovery() {
  return [](RequestContext& c) {
    try {
      c.Next();
      return;
    } catch (const std::exception& e) {
      report(c, e.what());
    } catch (...) {
      report(c, "unknown exception");
    }
    if (c.Written()) {
      c.Abort();
    } else {
      c.AbortWithStatus(500);
    }
  };
}

}  // namespace api
