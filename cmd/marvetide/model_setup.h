#pragma once
// The start-up's model list and the long-lived objects built over it: the
// provider client, the model price database and the router.

#include <memory>

#include "config/config.h"
#include "keystore/keystore.h"
#include "llm/client.h"
#include "modeldb/model_db.h"
#include "router/router.h"
#include "store/store.h"

namespace startup {

struct Models {
  std::shared_ptr<llm::Client> client;
  std::shared_ptr<router::Router> router;
  std::shared_ptr<modeldb::ModelDatabase> price_db;  // absent when it could not be loaded
};

// Logs the system providers found in keys.json and warns when the file is
// readable by other users.
void reportSystemKeys(const keystore::Store& keys);

Models buildModels(store::Store& db, std::shared_ptr<keystore::Store> keys, const config::Config& cfg);

}  // namespace startup
