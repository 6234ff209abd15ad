#pragma once
// The route table as data: what each route is and who may call it, for checks
// that must cover every route (the access walk in the tests).

#include <string>
#include <vector>

#include "api/auth.h"

namespace api {

struct RouteInfo {
  std::string method;
  std::string path;  // with ":name" segments as bound
  Access access;
};

std::vector<RouteInfo> RouteTable();

}  // namespace api
