#include <cxxabi.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>

#include "eventloop/fiber.h"
#include "httpserver/middleware.h"
#include "platform/timeutil.h"

namespace httpserver {

namespace {

// "prog(_ZN3api4NextEv+0x1f) [0x...]" -> "prog(httpserver::Next()+0x1f) [0x...]"
std::string demangled(const char* symbol) {
  std::string line(symbol);
  std::size_t open = line.find('(');
  std::size_t plus = line.find('+', open);
  if (open == std::string::npos || plus == std::string::npos || plus == open + 1) return line;
  std::string mangled = line.substr(open + 1, plus - open - 1);
  int status = 0;
  char* readable = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status != 0 || readable == nullptr) return line;
  line.replace(open + 1, mangled.size(), readable);
  std::free(readable);
  return line;
}

void report(const RequestContext& c, std::string_view what) {
  std::string head = fmt::format("[Recovery] {} panic recovered: {}\n{} {}\n",
                                 platform::FormatLogStamp(platform::Now()), what, c.Method(), c.Path());
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, head.data(), head.size());
  // The stack at the point of recovery: it names the route's handler chain.
  void* frames[64];
  int count = backtrace(frames, 64);
  char** symbols = backtrace_symbols(frames, count);
  if (symbols == nullptr) return;
  std::string trace;
  for (int i = 0; i < count; ++i) trace += "    " + demangled(symbols[i]) + "\n";
  std::free(symbols);
  [[maybe_unused]] auto m = ::write(STDERR_FILENO, trace.data(), trace.size());
}

}  // namespace

HandlerFunc Recovery() {
  return [](RequestContext& c) {
    try {
      c.Next();
      return;
    } catch (const eventloop::ServerBusy&) {
      // Not a fault: the blocking pool stayed full for as long as a request may wait.
      if (c.Written()) {
        c.Abort();
      } else {
        c.AbortWithStatusJSON(503, {{"error", "server busy"}});
      }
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

}  // namespace httpserver
