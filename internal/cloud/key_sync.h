#pragma once
// The user's cloud API key: the stored one, else fetched once from the cloud
// account service with the console's session token and cloud password (which
// serve that one fetch only: never stored, logged or sent anywhere else).

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"

namespace store {
class Store;
}

namespace cloud {

// The services the key sync uses; the server hands out one for its lifetime.
struct Services {
  std::shared_ptr<store::Store>& Store;
};

// What a request of the console carried to fetch the key once: its cloud
// session token ("X-Cloud-JWT") and cloud password ("X-Cloud-Password").
struct SentCredentials {
  std::string jwt;
  std::string password;
};

platform::Result<std::string> fetchCloudAPIKeyWithJWT(std::string_view token, std::string_view password);

struct LoadedCloudKey {
  std::string key;
  bool fromStore = false;
};

// The stored key, or one fetched with the credentials the request sent and
// then stored sealed.
platform::Result<LoadedCloudKey> ensureCloudAPIKeyLoaded(Services& s, const SentCredentials& sent, std::string_view user);

// ensureCloudAPIKeyLoaded, but without a configured cloud address it fails at
// once with the configuration's reason: nothing may leave the machine, not
// even the key fetch.
platform::Result<LoadedCloudKey> cloudKeyForRequest(Services& s, const SentCredentials& sent, std::string_view user);

}  // namespace cloud
