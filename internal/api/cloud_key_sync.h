#pragma once
// The user's cloud API key: the stored one, else fetched once from the cloud
// account service with the console's session token and cloud password (which
// serve that one fetch only: never stored, logged or sent anywhere else).

#include <string>
#include <string_view>
#include <utility>

#include "platform/error.h"

namespace api {

class RequestContext;
class Server;

platform::Result<std::string> fetchCloudAPIKeyWithJWT(std::string_view token, std::string_view password);

struct LoadedCloudKey {
  std::string key;
  bool fromStore = false;
};

// The stored key, or one fetched with the request's "X-Cloud-JWT" and
// "X-Cloud-Password" and then stored sealed.
platform::Result<LoadedCloudKey> ensureCloudAPIKeyLoaded(Server& s, const RequestContext& c, std::string_view user);

// ensureCloudAPIKeyLoaded, but without a configured cloud address it fails at
// once with the configuration's reason: nothing may leave the machine, not
// even the key fetch.
platform::Result<LoadedCloudKey> cloudKeyForRequest(Server& s, const RequestContext& c, std::string_view user);

}  // namespace api
