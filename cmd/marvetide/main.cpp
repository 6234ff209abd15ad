// The backend service: builds every long-lived object in a fixed order,
// publishes its port for the console, serves, and shuts down on a signal.

#include <cstdio>
#include <string>
#include <vector>

#include "config/config.h"
#include "logging/logging.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  logging::Init();
  bool force_reseed = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--force-reseed-aa") {
      std::puts("[DEBUG] Force reseed AA flag detected");
      force_reseed = true;
    }
  }
  (void)force_reseed;
  config::Config cfg = config::MustLoad();
  (void)cfg;
  return 0;
}
