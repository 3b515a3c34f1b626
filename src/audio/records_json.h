// JSON forms of the audio records: every field always written, keys in declared order.
#pragma once

#include <vector>

#include "audio/audio.h"
#include "common/json.h"

namespace vx::audio {

OrderedJson ToJSON(const Device& d);
OrderedJson ToJSON(const ChannelInfo& c);
OrderedJson ToJSON(const StereoPair& p);
OrderedJson ToJSON(const ChannelLayout& l);
OrderedJson ToJSON(const Application& a);

// A JSON array of records (an empty list is [] , never null).
OrderedJson ToJSON(const std::vector<Device>& v);
OrderedJson ToJSON(const std::vector<Application>& v);

}  // namespace vx::audio
