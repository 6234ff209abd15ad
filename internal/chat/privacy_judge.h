#pragma once
// The privacy judge: a model of the user's choosing reads the prompt and says
// whether it must stay on the user's machine. The prompt builder and the
// parser of the judge's answer are pure; the judge call asks the local Ollama
// server first and then the user's custom model of the same id.

#include <string>
#include <string_view>

#include "platform/context.h"
#include "store/prefs.h"

namespace chat {

struct Services;

// The judge prompt: the template (the default one when blank) with every
// "{{prompt}}" replaced by the prompt, or the prompt appended after
// "User prompt:" when the template has no placeholder.
std::string buildPrivacyJudgePrompt(std::string_view tmpl, std::string_view prompt);

struct privacyJudgeParse {
  bool local = false;
  std::string reason;
  bool decided = false;  // the answer held a usable decision
};
// Reads a judge answer: a JSON object (also inside a code fence) with
// "decision" and "reason", else the decision words of the text.
privacyJudgeParse parsePrivacyJudgeDecision(std::string_view answer);

struct privacyJudgeDecision {
  bool local = false;  // false on every failure
  std::string reason;
  std::string error;  // empty when the judge decided
};
// Asks the judge named by the preferences about the prompt.
privacyJudgeDecision decidePrivacyRouteWithJudge(Services& s, const platform::Context& ctx, const std::string& userID,
                                                 std::string_view prompt, const store::UserPrefs& prefs);

}  // namespace chat
