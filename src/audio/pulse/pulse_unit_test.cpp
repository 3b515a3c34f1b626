// Pure logic of the PulseAudio back end: display names and channel layouts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "audio/pulse/enumerator.h"
#include "audio/pulse/internal.h"

namespace vx::audio::pulse {
namespace {

// Words are split at underscores, hyphens and spaces, which become single spaces, while '.' and
// '+' are kept but still start a new word. Each word gets an upper-case first letter and
// lower-case rest, as "OBS64" gives "Obs64".
TEST(FormatAppName, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"my_cool-app", "My Cool App"},
      {"OBS64", "Obs64"},
      {"foo.bar", "Foo.Bar"},
      {"", ""},
      {"firefox-esr", "Firefox Esr"},
      {"a+b c", "A+B C"},
      {"\xc3\xa9t\xc3\xa9 caf\xc3\x89", "\xc3\x89t\xc3\xa9 Caf\xc3\xa9"},          // é is a letter, not a separator
      {"x\xc2\xa0y", "X\xc2\xa0Y"},                                                  // no-break space separates
      {"\xe2\x84\xa2z", "\xe2\x84\xa2z"},                                            // ™ is neither: no word start
      {"ab\xffz", "Ab\xef\xbf\xbdz"},                                                // an invalid byte: U+FFFD
  };
  // Streams the input into the failure message so the failing row can be identified.
  for (const auto& c : cases) EXPECT_EQ(formatAppName(c.in), c.want) << c.in;
}

// Channels are paired from the start without overlap, and every channel also gets its own mono
// entry.
TEST(LayoutFor, MonoChannelsAndNonOverlappingPairs) {
  auto one = layoutFor(3, "Mono", 1);
  EXPECT_EQ(one.DeviceIndex, 3);
  EXPECT_EQ(one.MaxChannels, 1);
  ASSERT_EQ(one.MonoChannels.size(), 1u);
  EXPECT_EQ(one.MonoChannels[0].Label, "Ch1");
  EXPECT_TRUE(one.StereoPairs.empty());

  auto two = layoutFor(0, "Stereo", 2);
  ASSERT_EQ(two.StereoPairs.size(), 1u);
  // The literal is split so the digit after the hex escape is not read as part of that escape.
  EXPECT_EQ(two.StereoPairs[0].Label, "Ch1\xe2\x80\x93" "2");

  // Five channels give pairs at indexes 0–1 and 2–3; the fifth channel is left only as mono entry
  // 4.
  auto five = layoutFor(0, "Five", 5);
  ASSERT_EQ(five.StereoPairs.size(), 2u);
  EXPECT_EQ(five.StereoPairs[1].LeftIndex, 2);
  EXPECT_EQ(five.StereoPairs[1].RightIndex, 3);
  EXPECT_EQ(five.StereoPairs[1].Label, "Ch3\xe2\x80\x93" "4");
  EXPECT_EQ(five.MonoChannels[4].Label, "Ch5");

  auto eight = layoutFor(0, "Eight", 8);
  std::vector<std::string> labels;
  for (auto& p : eight.StereoPairs) labels.push_back(p.Label);
  EXPECT_THAT(labels, ::testing::ElementsAre("Ch1\xe2\x80\x93" "2", "Ch3\xe2\x80\x93" "4", "Ch5\xe2\x80\x93" "6",
                                             "Ch7\xe2\x80\x93" "8"));

  // A channel count of zero gives empty lists, not an error.
  auto none = layoutFor(0, "Unreadable", 0);
  EXPECT_EQ(none.MaxChannels, 0);
  EXPECT_TRUE(none.MonoChannels.empty());
  EXPECT_TRUE(none.StereoPairs.empty());
}

TEST(ExecutableName, OfThisProcessAndOfNone) {
  // Depends on this test binary's executable name; a pid of 0 yields "".
  EXPECT_EQ(executableName(static_cast<uint32_t>(::getpid())), "audio_pulse_unit_test");
  EXPECT_EQ(executableName(0), "");
  EXPECT_EQ(executableName(0x7ffffff0u), "");  // no such process
}

TEST(Enumerator, NoServerGivesAConnectError) {
  // The socket path cannot exist, so the connection fails; both the list call and the per-index
  // call must report it with the same prefix.
  Enumerator e(Options{.server = "unix:/nonexistent/vernalux-test/native"});
  auto devs = e.OutputDevices();
  ASSERT_FALSE(devs);
  EXPECT_THAT(devs.error().message(), ::testing::StartsWith("connect to PulseAudio: "));
  auto id = e.EndpointID(Direction::Input, 0);
  ASSERT_FALSE(id);
  EXPECT_THAT(id.error().message(), ::testing::StartsWith("connect to PulseAudio: "));
}

}  // namespace
}  // namespace vx::audio::pulse
