// The backend service: builds every long-lived object in a fixed order,
// publishes its port for the console, serves, and shuts down on a signal.

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "api/cloud_handlers.h"
#include "api/server.h"
#include "banner.h"
#include "catalogue_seed.h"
#include "config/config.h"
#include "keystore/keystore.h"
#include "llm/llamacpp.h"
#include "logging/logging.h"
#include "memory_return.h"
#include "model_setup.h"
#include "platform/limits.h"
#include "port.h"
#include "stop_signal.h"
#include "store/model_validator.h"
#include "store/store.h"

namespace {

void consoleLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// A fatal start-up or serving failure: the log has it, and so does the
// terminal, where whoever started the service is looking.
void fatal(const std::string& what) {
  logging::ErrorLogger.Printf("{}", what);
  logging::FlushAll();  // a fatal end may skip the exit that would write it
  logging::PlainStderr(what);
}

void loadModelValidator(store::Store& s) {
  if (auto loaded = s.Validator().LoadFromDB(s.DB()); !loaded) {
    logging::ErrorLogger.Printf("Failed to load model catalog from DB: {}", loaded.error().message());
    return;
  }
  auto stats = s.Validator().GetStats();
  logging::InfoLogger.Printf("Model validator loaded: {} providers, {} models", stats["total_providers"],
                             stats["total_models"]);
}

// Stops the service within 10 seconds, then closes the store.
void shutDown(api::Server& server, store::Store& s) {
  auto [ctx, cancel] = platform::Context::WithTimeout(platform::Context::Background(), std::chrono::seconds(10));
  if (auto r = server.Shutdown(ctx); !r) {
    logging::ErrorLogger.Printf("Server shutdown error: {}", r.error().message());
  } else {
    logging::InfoLogger.Printf("Server shutdown completed successfully");
  }
  if (auto r = s.Close(); !r) {
    logging::ErrorLogger.Printf("Database close error: {}", r.error().message());
  } else {
    logging::InfoLogger.Printf("Database closed successfully");
  }
  cancel();
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread exists, so every thread inherits the blocked stop signals.
  startup::StopQueue::BlockStopSignals();
  startup::MemoryReturner memoryReturner;
  platform::RaiseOpenFileLimit();
  std::vector<std::string> args(argv, argv + argc);

  std::FILE* banner = startup::writeBanner(args);
  logging::Init();

  bool force_reseed = false;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "--force-reseed-aa") {
      consoleLine("[DEBUG] Force reseed AA flag detected");
      force_reseed = true;
    }
  }

  config::Config cfg = config::MustLoad();

  auto opened = store::NewStore();
  if (!opened) {
    fatal(fmt::format("failed to init store: {}", opened.error().message()));
    return 1;
  }
  std::shared_ptr<store::Store> db = *opened;

  auto keys = keystore::NewStoreWithDB(db);
  if (!keys) {
    fatal(fmt::format("failed to init keystore: {}", keys.error().message()));
    return 1;
  }
  startup::reportSystemKeys(**keys);

  startup::Models models = startup::buildModels(*db, *keys, cfg);

  startup::seedCatalogue(*db, force_reseed);
  startup::repairCatalogue(*db);
  loadModelValidator(*db);

  consoleLine("[DEBUG] Creating API server...");
  std::shared_ptr<api::Server> server = api::NewServerWithDB(models.router, models.client, *keys, db, models.price_db);
  api::startAutoModelUpdates(*server);

  std::string host = startup::listenHost(cfg.Server.Host);
  int port = startup::findAvailablePort(host, static_cast<int>(cfg.Server.Port));
  std::string addr = host + ":" + std::to_string(port);
  logging::InfoLogger.Printf("Starting server on {}...", addr);
  consoleLine("[Backend] Server will start on " + addr);
  llm::SetOwnListenAddress(host, port);  // never query ourselves as a llama.cpp server

  // Only once the listener holds the port: a failed listen leaves no file naming someone else's port.
  server->SetOnListening([host](int bound) {
    startup::savePortConfig(startup::consoleHost(host), bound);
    logging::InfoLogger.Printf("Saved port configuration for frontend: {}", bound);
  });

  startup::StopQueue stop;
  stop.ListenForSignals();
  std::thread serving([&] {
    if (auto r = server->Run(addr); !r) stop.PushError(r.error());
  });

  auto first = stop.Wait();
  if (auto* err = std::get_if<platform::Error>(&first)) {
    fatal(fmt::format("server error: {}", err->message()));
    std::_Exit(1);  // fatal: no shut-down steps
  }
  logging::InfoLogger.Printf("Shutdown signal received, initiating graceful shutdown...");
  shutDown(*server, *db);
  serving.join();
  if (banner) std::fclose(banner);
  return 0;
}
