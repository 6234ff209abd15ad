#pragma once
// The HTTP engine's names as the handlers of this package use them.

#include "httpserver/bind.h"
#include "httpserver/body_json.h"
#include "httpserver/context.h"

namespace api {

using httpserver::RequestContext;
using httpserver::HandlerFunc;
using httpserver::HandlersChain;
using httpserver::HeaderList;

using httpserver::BodyBinder;
using httpserver::Field;
using httpserver::kEmail;
using httpserver::kRequired;
using httpserver::abortBind;
using httpserver::answerError;
using httpserver::looksLikeEmail;

using httpserver::boolMember;
using httpserver::decodeJSONObject;
using httpserver::numberMember;
using httpserver::textMember;

}  // namespace api
