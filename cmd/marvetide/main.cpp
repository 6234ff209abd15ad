// The backend service: builds every long-lived object in a fixed order,
// publishes its port for the console, serves, and shuts down on a signal.

#include <cstdio>
#include <string>
#include <vector>

#include "banner.h"
#include "config/config.h"
#include "logging/logging.h"
#include "port.h"
#include "stop_signal.h"
#include "store/model_validator.h"
#include "store/store.h"

int main(int argc, char** argv) {
  // Before any thread exists, so every thread inherits the blocked stop signals.
  startup::StopQueue::BlockStopSignals();
  std::vector<std::string> args(argv, argv + argc);

  std::FILE* banner = startup::writeBanner(args);
  logging::Init();

  bool force_reseed = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--force-reseed-aa") {
      std::puts("[DEBUG] Force reseed AA flag detected");
      std::fflush(stdout);
      force_reseed = true;
    }
  }
  (void)force_reseed;

  config::Config cfg = config::MustLoad();

  auto opened = store::NewStore();
  if (!opened) {
    logging::ErrorLogger.Printf("failed to init store: {}", opened.error().message());
    return 1;
  }
  std::shared_ptr<store::Store> db = *opened;

  if (auto loaded = db->Validator().LoadFromDB(db->DB()); !loaded) {
    logging::ErrorLogger.Printf("Failed to load model catalog from DB: {}", loaded.error().message());
  } else {
    auto stats = db->Validator().GetStats();
    logging::InfoLogger.Printf("Model validator loaded: {} providers, {} models", stats["total_providers"],
                               stats["total_models"]);
  }

  std::string host = startup::listenHost(cfg.Server.Host);
  int port = startup::findAvailablePort(host, static_cast<int>(cfg.Server.Port));
  std::string addr = host + ":" + std::to_string(port);
  logging::InfoLogger.Printf("Starting server on {}...", addr);
  std::printf("[Backend] Server will start on %s\n", addr.c_str());
  std::fflush(stdout);

  startup::savePortConfig(port);
  logging::InfoLogger.Printf("Saved port configuration for frontend: {}", port);

  startup::StopQueue stop;
  stop.ListenForSignals();

  auto first = stop.Wait();
  if (auto* err = std::get_if<platform::Error>(&first)) {
    logging::ErrorLogger.Printf("server error: {}", err->message());
    return 1;
  }
  logging::InfoLogger.Printf("Shutdown signal received, initiating graceful shutdown...");
  if (auto closed = db->Close(); !closed) {
    logging::ErrorLogger.Printf("Database close error: {}", closed.error().message());
  } else {
    logging::InfoLogger.Printf("Database closed successfully");
  }
  if (banner) std::fclose(banner);
  return 0;
}
