/*
 * Converts audio records into OrderedJson objects whose keys are written in a fixed order,
 * including fields at zero or empty values. A layout's channel and pair lists, and top-level
 * record lists, go through one helper that converts each element with the matching ToJSON
 * overload.
 */
#include "audio/records_json.h"

namespace vx::audio {

namespace {
template <class T>
OrderedJson array(const std::vector<T>& v) {
  // Starting from an explicit empty array makes an empty vector come out as [], as the tests
  // require.
  OrderedJson a = OrderedJson::array();
  for (const auto& e : v) a.push_back(ToJSON(e));
  return a;
}
}  // namespace

// OrderedJson keeps insertion order, so these assignments fix the key order of the output.
OrderedJson ToJSON(const Device& d) {
  OrderedJson j = OrderedJson::object();
  j["index"] = d.Index;
  j["name"] = d.Name;
  j["channels"] = d.Channels;
  j["sample_rate"] = d.SampleRate;
  j["host_api"] = d.HostAPI;
  return j;
}

OrderedJson ToJSON(const ChannelInfo& c) {
  OrderedJson j = OrderedJson::object();
  j["index"] = c.Index;
  j["label"] = c.Label;
  return j;
}

OrderedJson ToJSON(const StereoPair& p) {
  OrderedJson j = OrderedJson::object();
  j["left_index"] = p.LeftIndex;
  j["right_index"] = p.RightIndex;
  j["label"] = p.Label;
  return j;
}

OrderedJson ToJSON(const ChannelLayout& l) {
  OrderedJson j = OrderedJson::object();
  j["device_index"] = l.DeviceIndex;
  j["name"] = l.Name;
  j["max_channels"] = l.MaxChannels;
  j["mono_channels"] = array(l.MonoChannels);
  j["stereo_pairs"] = array(l.StereoPairs);
  return j;
}

OrderedJson ToJSON(const Application& a) {
  OrderedJson j = OrderedJson::object();
  j["pid"] = a.PID;
  j["name"] = a.Name;
  j["display_name"] = a.DisplayName;
  j["is_active"] = a.IsActive;
  return j;
}

OrderedJson ToJSON(const std::vector<Device>& v) { return array(v); }
OrderedJson ToJSON(const std::vector<Application>& v) { return array(v); }

}  // namespace vx::audio
