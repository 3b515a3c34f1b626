/*
 * Tests the reply helpers: writeJSON's status, Content-Type, key order and escaping; writeError's
 * plain-text form; and decodeBody, which refuses any body that is not a JSON object with fields of
 * the right types and otherwise fills only the keys present into a record.
 */
#include "server/reply.h"

#include <optional>

#include <gtest/gtest.h>

#include "common/log.h"

namespace vx::server {
namespace {

TEST(WriteJSON, ContentTypeStatusEscapesAndNewline) {
  net::Response r;
  writeJSON(r, 201, Json{{"text", "<b>&</b>\u2028"}, {"a", 1}});
  EXPECT_EQ(r.status, 201);
  ASSERT_NE(r.Header("Content-Type"), nullptr);
  EXPECT_EQ(*r.Header("Content-Type"), "application/json");
  // Map-built objects: keys in ascending byte order.
  EXPECT_EQ(r.body, "{\"a\":1,\"text\":\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\\u2028\"}\n");
}

TEST(WriteJSON, RecordsKeepDeclaredOrderAndInvalidUTF8IsReplaced) {
  net::Response r;
  OrderedJson rec;
  // \xff is not valid UTF-8, and the expected body shows it replaced by the three bytes EF BF BD,
  // the Unicode replacement character.
  rec["zeta"] = "x\xff";
  rec["alpha"] = false;
  writeJSON(r, 200, rec);
  EXPECT_EQ(r.body, "{\"zeta\":\"x\xEF\xBF\xBD\",\"alpha\":false}\n");
}

TEST(WriteError, PlainTextForm) {
  net::Response r;
  writeError(r, 400, "invalid body");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(*r.Header("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(*r.Header("X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(r.body, "invalid body\n");
}

struct Rec {
  std::string name;
  int count = 0;
  std::optional<bool> flag;
  // Field returns the reader, so one chained call lists every key; flag is optional so an absent
  // key and false stay distinct.
  void Read(BodyReader& r) { r.Field("name", name).Field("count", count).Field("flag", flag); }
};

TEST(DecodeBody, InvalidBodies) {
  // Each body fails a different way: empty or blank, cut-off JSON, not JSON, a non-object value,
  // or a known key whose value has the wrong JSON type, 1.5 for an int included.
  for (const char* body : {"", "   ", "{", "not json", "[]", "\"text\"", "42", R"({"name": 5})",
                           R"({"count": "3"})", R"({"count": 1.5})", R"({"flag": "yes"})"}) {
    net::Request req;
    req.body = body;
    net::Response resp;
    Rec rec;
    EXPECT_FALSE(decodeBody(req, resp, rec)) << body;
    EXPECT_EQ(resp.status, 400) << body;
    EXPECT_EQ(resp.body, "invalid body\n") << body;
    EXPECT_EQ(*resp.Header("Content-Type"), "text/plain; charset=utf-8");
  }
}

TEST(DecodeBody, UnknownKeysIgnoredAbsentKeysLeftAlone) {
  net::Request req;
  req.body = R"({"name": "a", "extra": {"x": [1]}})";
  net::Response resp;
  Rec rec;
  rec.count = 7;
  // count starts at 7 and the body has no count key, so the 7 must survive the decode.
  ASSERT_TRUE(decodeBody(req, resp, rec));
  EXPECT_EQ(rec.name, "a");
  EXPECT_EQ(rec.count, 7);
  EXPECT_FALSE(rec.flag.has_value());  // absent, told apart from false

  req.body = R"({"flag": false})";
  Rec rec2;
  ASSERT_TRUE(decodeBody(req, resp, rec2));
  ASSERT_TRUE(rec2.flag.has_value());
  EXPECT_FALSE(*rec2.flag);
  EXPECT_EQ(resp.status, 200);  // untouched on success
  EXPECT_TRUE(resp.body.empty());
}

}  // namespace
}  // namespace vx::server
