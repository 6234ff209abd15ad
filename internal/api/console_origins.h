#pragma once
// The pages allowed to call the API from a browser: the desktop shell's page
// and the console's development server, with the headers their requests carry
// (the router key, the cloud session of the console).

#include "httpserver/middleware.h"

namespace api {

inline httpserver::BrowserAllowList ConsoleAllowList() {
  return {{"velnora://localhost", "http://localhost:5173", "http://127.0.0.1:5173"},
          "Origin,Content-Type,Accept,Authorization,X-API-Key,X-Requested-With,X-Cloud-JWT,"
          "X-Cloud-Password,X-User-ID"};
}

}  // namespace api
