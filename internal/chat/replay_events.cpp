// The events of a text replay, built one at a time as they are written: a
// long answer never exists as a list of finished events, and no content event
// costs a JSON document of its own.

#include "chat/stream.h"
#include "chat/text.h"

namespace chat {

namespace {

// How the chunk's JSON form writes every event: compact, UTF-8 kept as it is,
// bytes that are not UTF-8 replaced.
std::string dumpJSON(const nlohmann::ordered_json& j) {
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The length of the well-formed UTF-8 sequence that starts at `s[i]`, or 0:
// the same sequences the JSON writer accepts (no overlong forms, no
// surrogates, nothing past U+10FFFF).
size_t utf8Length(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  auto cont = [&](size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) { return at(k) >= lo && at(k) <= hi; };
  unsigned lead = at(0);
  if (lead >= 0xC2 && lead <= 0xDF) return cont(1) ? 2 : 0;
  if (lead == 0xE0) return cont(1, 0xA0) && cont(2) ? 3 : 0;
  if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) return cont(1) && cont(2) ? 3 : 0;
  if (lead == 0xED) return cont(1, 0x80, 0x9F) && cont(2) ? 3 : 0;
  if (lead == 0xF0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (lead >= 0xF1 && lead <= 0xF3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (lead == 0xF4) return cont(1, 0x80, 0x8F) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

// Appends `text` as a JSON string exactly as the JSON writer above writes it.
// A text that is not well-formed UTF-8 (rare: provider replies are parsed
// JSON) is left to the writer itself, whose replacement rules it keeps.
void appendJSONString(std::string& out, std::string_view text) {
  const size_t start = out.size();
  out += '"';
  for (size_t i = 0; i < text.size();) {
    unsigned char ch = static_cast<unsigned char>(text[i]);
    if (ch >= 0x80) {
      size_t n = utf8Length(text, i);
      if (n == 0) {
        out.resize(start);
        out += dumpJSON(nlohmann::ordered_json(std::string(text)));
        return;
      }
      out.append(text.substr(i, n));
      i += n;
      continue;
    }
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (ch < 0x20) {
          out += fmt::format("\\u{:04x}", ch);
        } else {
          out += static_cast<char>(ch);
        }
    }
    ++i;
  }
  out += '"';
}

}  // namespace

std::string_view nextReplayPiece(std::string_view answer, size_t& pos) {
  const size_t start = pos;  // leading white space rides with the first word
  size_t i = pos;
  while (i < answer.size() && isSpace(static_cast<unsigned char>(answer[i]))) ++i;
  if (i == answer.size()) return {};
  while (i < answer.size() && !isSpace(static_cast<unsigned char>(answer[i]))) ++i;
  while (i < answer.size() && isSpace(static_cast<unsigned char>(answer[i]))) ++i;
  pos = i;
  return answer.substr(start, i - start);
}

ReplayEvents::ReplayEvents(std::string_view id, int64_t created, std::string_view model) {
  auto chunk = [&](ChatMessageDelta delta, std::optional<std::string> finish) {
    return replyChunk(id, created, model, std::move(delta), std::move(finish));
  };
  role_ = sseEvent(chunk({"assistant", {}, {}}, std::nullopt));
  final_ = sseEvent(chunk({}, "stop")) + std::string(kStreamDone);
  // The content event's fixed text is cut from a real one around a known
  // piece: whatever the writer does with the id and model, the frame agrees.
  const std::string sample = sseEvent(chunk({{}, "x", {}}, std::nullopt));
  const std::string_view marker = R"("content":"x")";
  const size_t at = sample.rfind(marker);
  contentHead_ = sample.substr(0, at + marker.size() - 3);
  contentTail_ = sample.substr(at + marker.size());
}

std::string ReplayEvents::Content(std::string_view piece) const {
  std::string event;
  event.reserve(contentHead_.size() + piece.size() + 2 + contentTail_.size() + piece.size() / 8);
  event += contentHead_;
  appendJSONString(event, piece);
  event += contentTail_;
  return event;
}

}  // namespace chat
