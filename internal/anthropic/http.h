#pragma once
// The HTTP engine's names as the handlers of this package use them.

#include "httpserver/context.h"

namespace anthropic {

using httpserver::RequestContext;
using httpserver::IncomingRequest;

}  // namespace anthropic
