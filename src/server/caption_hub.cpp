/*
 * Turns one caption into its wire line and broadcasts it to the caption clients through the
 * wrapped wsHub.
 */
#include "server/caption_hub.h"

#include "common/json.h"

namespace vx::server {

std::string encodeCaption(const captionMessage& m) {
  OrderedJson j;
  j["type"] = "caption";
  j["language"] = m.Language;
  j["text"] = m.Text;
  j["segment"] = m.Segment;
  std::string s = EncodeJSON(j);
  s.push_back('\n');
  return s;
}

void captionHub::Publish(std::string_view language, std::string_view text, int64_t segment) {
  // "caption" is the message name that the hub's drop log lines quote.
  hub_.BroadcastFrame("caption", encodeCaption(captionMessage{std::string(language), std::string(text), segment}));
}

}  // namespace vx::server
