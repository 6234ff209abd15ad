#pragma once
// The HTTP engine's names as the handlers of this package use them.

#include "httpserver/body_json.h"
#include "httpserver/context.h"

namespace chat {

using httpserver::RequestContext;
using httpserver::HeaderList;

using httpserver::boolMember;
using httpserver::decodeJSONObject;
using httpserver::numberMember;
using httpserver::textMember;
using httpserver::jsonKind;
using httpserver::jsonSyntaxError;

}  // namespace chat
