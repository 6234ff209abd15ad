#pragma once
// Pieces of the prompt tests shared inside the router, for callers that have
// already lower-cased the prompt once.

#include <span>
#include <string_view>

namespace router {

bool containsAny(std::string_view text, std::span<const std::string_view> needles);
bool detectCodeLowered(std::string_view lowered);
bool detectMultiStepLowered(std::string_view lowered);
bool detectGreetingLowered(std::string_view lowered);

}  // namespace router
