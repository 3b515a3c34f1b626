/*
 * Table-driven checks of ToJSON: each case encodes a record with EncodeJSON and compares it with
 * exact expected text, so key order, escaping and the form of empty values are all pinned down.
 */
#include "audio/records_json.h"

#include <gtest/gtest.h>

namespace vx::audio {
namespace {

TEST(RecordsJSON, KeysInDeclaredOrderEveryFieldWritten) {
  struct Case {
    const char* name;
    OrderedJson got;
    const char* want;
  };
  // Aggregate order is device index 2, name, max channels 4, two mono channels and one pair.
  ChannelLayout layout{2, "Speakers", 4, {{0, "Left"}, {1, "Right"}}, {{0, 1, "Front L/R"}}};
  const std::vector<Case> cases = {
      {"device", ToJSON(Device{3, "Mic <USB>", 2, 48000, "PulseAudio"}),
       R"({"index":3,"name":"Mic \u003cUSB\u003e","channels":2,"sample_rate":48000,"host_api":"PulseAudio"})"},
      {"zero device", ToJSON(Device{}), R"({"index":0,"name":"","channels":0,"sample_rate":0,"host_api":""})"},
      {"channel", ToJSON(ChannelInfo{1, "Right"}), R"({"index":1,"label":"Right"})"},
      {"pair", ToJSON(StereoPair{2, 3, "Rear"}), R"({"left_index":2,"right_index":3,"label":"Rear"})"},
      {"layout", ToJSON(layout),
       R"({"device_index":2,"name":"Speakers","max_channels":4,"mono_channels":[{"index":0,"label":"Left"},)"
       R"({"index":1,"label":"Right"}],"stereo_pairs":[{"left_index":0,"right_index":1,"label":"Front L/R"}]})"},
      {"empty layout lists are arrays", ToJSON(ChannelLayout{}),
       R"({"device_index":0,"name":"","max_channels":0,"mono_channels":[],"stereo_pairs":[]})"},
      {"application", ToJSON(Application{4294967295u, "vlc", "VLC media player", true}),
       R"({"pid":4294967295,"name":"vlc","display_name":"VLC media player","is_active":true})"},
      {"inactive application", ToJSON(Application{}), R"({"pid":0,"name":"","display_name":"","is_active":false})"},
      {"device list", ToJSON(std::vector<Device>{Device{0, "a", 1, 16000, "x"}}),
       R"([{"index":0,"name":"a","channels":1,"sample_rate":16000,"host_api":"x"}])"},
      {"empty list", ToJSON(std::vector<Application>{}), "[]"},
  };
  for (const auto& c : cases) {
    // Labels any failure with the case name, since all cases share one assertion.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeJSON(c.got), c.want);
  }
}

}  // namespace
}  // namespace vx::audio
