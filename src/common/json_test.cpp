/*
 * Tests the encoder's escaping and key order, the one-value parser, and BodyReader through two
 * small record types whose Read methods chain Field calls, with a list of Inner records nested in
 * Body.
 */
#include "common/json.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(EncodeJSON, EscapesHtmlAndLineSeparators) {
  Json v = {{"b", "<a href=\"x\">&</a>"}, {"a", "line\xe2\x80\xa8sep\xe2\x80\xa9"}, {"c", "bad\xff"}};
  EXPECT_EQ(EncodeJSON(v),
            R"({"a":"line\u2028sep\u2029","b":"\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e","c":"bad)"
            "\xEF\xBF\xBD"
            R"("})");
  EXPECT_EQ(EncodeJSON(Json{{"x", "<>&"}}, false), R"({"x":"<>&"})");
}

TEST(EncodeJSON, RecordsKeepDeclaredOrder) {
  OrderedJson rec;
  rec["type"] = "ping";
  rec["content"] = "keepalive";
  EXPECT_EQ(EncodeJSON(rec), R"({"type":"ping","content":"keepalive"})");
}

TEST(ParseJSON, OneValueTrailingDataIgnored) {
  EXPECT_FALSE(ParseJSON("").has_value());
  EXPECT_FALSE(ParseJSON("   ").has_value());
  EXPECT_FALSE(ParseJSON("{").has_value());
  auto v = ParseJSON(R"({"a":1} trailing)");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)["a"], 1);
}

struct Inner {
  int n = 0;
  void Read(BodyReader& r) { r.Field("n", n); }
};

struct Body {
  std::string name;
  int count = 0;
  bool flag = false;
  std::optional<int> deviceIndex;
  std::vector<std::string> tags;
  std::vector<Inner> items;
  void Read(BodyReader& r) {
    r.Field("name", name).Field("count", count).Field("flag", flag).Field("device_index", deviceIndex);
    r.Field("tags", tags).Field("items", items);
  }
};

bool Decode(std::string_view text, Body& b) {
  auto v = ParseJSON(text);
  if (!v) return false;
  BodyReader r(*v);
  b.Read(r);
  // BodyReader accepts a top-level null as an empty object, so this is_object check is what
  // rejects it here.
  return r.ok() && v->is_object();
}

TEST(BodyReader, TypesAbsenceAndUnknownKeys) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {R"({"name":"x","count":3,"flag":true,"unknown":[1,2]})", true},
      {R"({"name":3})", false},
      {R"({"count":"3"})", false},
      {R"({"count":1.5})", false},
      {R"({"count":1e3})", false},
      {R"({"count":99999999999})", false},
      {R"({"flag":1})", false},
      {R"({"tags":["a",2]})", false},
      {R"({"items":[{"n":"x"}]})", false},
      {R"({"name":null})", true},
      {R"([1,2])", false},
      {R"("str")", false},
  };
  for (const auto& c : cases) {
    Body b;
    EXPECT_EQ(Decode(c.text, b), c.ok) << c.text;
  }
}

TEST(BodyReader, OptionalTellsAbsentFromZero) {
  Body a, b;
  ASSERT_TRUE(Decode(R"({})", a));
  EXPECT_FALSE(a.deviceIndex.has_value());
  ASSERT_TRUE(Decode(R"({"device_index":0,"items":[{"n":4}]})", b));
  ASSERT_TRUE(b.deviceIndex.has_value());
  EXPECT_EQ(*b.deviceIndex, 0);
  ASSERT_EQ(b.items.size(), 1u);
  EXPECT_EQ(b.items[0].n, 4);
}

}  // namespace
}  // namespace vx
