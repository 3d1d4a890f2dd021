/*
 * Tests the PoolSnapshot record in three forms. pool_canonical_json writes members in declaration
 * order with a fixed float notation and escaping. pool_to_value builds an nlohmann::json value,
 * and pool_from_value reads that value back or returns an error whose message follows a fixed
 * "invalid type / invalid value / missing field" wording. odd_record and ODD_RECORD_TEXT form the
 * shared fixture, expect_same_bits compares floats bit for bit, and read_ok unwraps a successful
 * read.
 */
#include "pool_snapshot.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "pool_value.hpp"

namespace kavor {
namespace {

using json = nlohmann::json;

// Bit conversions let the tests set and compare exact float patterns, including denormals and the
// sign of zero.
float from_bits(std::uint32_t bits) { return std::bit_cast<float>(bits); }
std::uint32_t bits_of(float value) { return std::bit_cast<std::uint32_t>(value); }

// The seed is only copied into records as text here. Nothing is derived from it.
constexpr const char* SEED = "5da8f311e1b1505f7f3e98a7894b3e8bb6c89bc2d27add7462c3bb4c9f1eaf1f";

// Coordinates chosen for their notation: zero, a whole value, the smallest
// denormal, a value past the positional range and two sampled coordinates.
PoolSnapshot odd_record() {
  PoolSnapshot record;
  record.version = 1;
  record.seed = SEED;
  record.params = PoolParams{0.05f, 1.0f, 1.0f, 30, 256};
  // The coordinates are chosen for how they are written: 1.0 keeps its ".0", the smallest denormal
  // (bit pattern 1) is written 1e-45, and 5.9604645e-8 switches to exponent form.
  record.points = {
      {0.0f, 1.0f, "id0"},
      {from_bits(0x00000001), 0.6654094f, "id1"},
      {5.9604645e-8f, from_bits(0x3d24a3b0), "id2"},
  };
  record.sig = "";
  record.pool_hash = "ph";
  record.embedded = false;
  return record;
}

// The text has no spaces. Floats are written in the shortest form that reads back as the same
// float, and whole values keep ".0".
const std::string ODD_RECORD_TEXT =
    std::string(R"({"version":1,"seed":")") + SEED +
    R"(","params":{"min_dist":0.05,"width":1.0,"height":1.0,"k":30,"point_limit":256},)"
    R"("points":[{"x":0.0,"y":1.0,"id":"id0"},{"x":1e-45,"y":0.6654094,"id":"id1"},)"
    R"({"x":5.9604645e-8,"y":0.040195167,"id":"id2"}],"sig":"","pool_hash":"ph","embedded":false})";

// Equality that also tells 0.0 from -0.0 and compares every float bit.
void expect_same_bits(const PoolSnapshot& a, const PoolSnapshot& b) {
  // EXPECT_EQ alone passes for 0.0 against -0.0, because float == treats them as equal. The bit
  // checks below catch that difference.
  EXPECT_EQ(a, b);
  EXPECT_EQ(bits_of(a.params.min_dist), bits_of(b.params.min_dist));
  EXPECT_EQ(bits_of(a.params.width), bits_of(b.params.width));
  EXPECT_EQ(bits_of(a.params.height), bits_of(b.params.height));
  ASSERT_EQ(a.points.size(), b.points.size());
  for (std::size_t i = 0; i < a.points.size(); ++i) {
    EXPECT_EQ(bits_of(a.points[i].x), bits_of(b.points[i].x)) << i;
    EXPECT_EQ(bits_of(a.points[i].y), bits_of(b.points[i].y)) << i;
  }
}

// On failure, an empty record is returned, so the caller's comparison fails as well instead of the
// test stopping.
PoolSnapshot read_ok(const json& value) {
  auto record = pool_from_value(value);
  EXPECT_TRUE(record.has_value()) << record.error().message;
  return record ? *record : PoolSnapshot{};
}

TEST(PoolCanonicalJson, WritesMembersInDeclarationOrderWithRecordFloatForm) {
  EXPECT_EQ(pool_canonical_json(odd_record()), ODD_RECORD_TEXT);

  PoolSnapshot empty = odd_record();
  empty.points.clear();
  empty.sig = "";
  empty.pool_hash = "";
  empty.embedded = true;
  // The largest u32 version is written as a plain integer, and an empty point list is written as
  // [].
  empty.version = 4294967295u;
  EXPECT_EQ(pool_canonical_json(empty),
            std::string(R"({"version":4294967295,"seed":")") + SEED +
                R"(","params":{"min_dist":0.05,"width":1.0,"height":1.0,"k":30,)"
                R"("point_limit":256},"points":[],"sig":"","pool_hash":"","embedded":true})");
}

TEST(PoolCanonicalJson, EscapesTexts) {
  struct Case {
    std::string text;
    const char* written;
  };
  const std::vector<Case> cases = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\x00\x01\x0b\x1f", 4), R"("\u0000\u0001\u000b\u001f")"},
      {"\x7f/\xc3\xa9", "\"\x7f/\xc3\xa9\""},  // DEL, slash and UTF-8 as they are
  };
  for (const Case& c : cases) {
    PoolSnapshot record = odd_record();
    record.seed = c.text;
    const std::string text = pool_canonical_json(record);
    // The closing comma is matched too, so the escaped text must end exactly where the member
    // ends.
    EXPECT_NE(text.find(std::string(R"("seed":)") + c.written + ","), std::string::npos) << text;
  }
}

TEST(PoolValueForm, HoldsExactDoublesAndUnsignedNumbers) {
  const json value = pool_to_value(odd_record());
  EXPECT_TRUE(value["version"].is_number_unsigned());
  EXPECT_TRUE(value["params"]["k"].is_number_unsigned());
  EXPECT_TRUE(value["params"]["point_limit"].is_number_unsigned());
  EXPECT_TRUE(value["params"]["min_dist"].is_number_float());
  // The value form stores floats as doubles equal to the float widened, not as the shortest
  // decimal.
  EXPECT_EQ(value["params"]["min_dist"].get<double>(), static_cast<double>(0.05f));
  EXPECT_EQ(value["points"][2]["x"].get<double>(), static_cast<double>(5.9604645e-8f));
  EXPECT_TRUE(value["embedded"].is_boolean());
  EXPECT_EQ(value["sig"], "");

  PoolSnapshot infinite = odd_record();
  infinite.points[0].x = std::numeric_limits<float>::infinity();
  // An infinite coordinate becomes null in the value form. The reader refuses null for an f32, so
  // such a record does not read back.
  EXPECT_TRUE(pool_to_value(infinite)["points"][0]["x"].is_null());
}

TEST(PoolValueForm, ReadsBackEqualBitForBit) {
  PoolSnapshot record = odd_record();
  expect_same_bits(read_ok(pool_to_value(record)), record);

  record.points.push_back({-0.0f, FLT_MAX, "id3"});
  // 0x007fffff is the largest denormal and FLT_MIN the smallest normal, which covers both sides of
  // the denormal edge.
  record.points.push_back({from_bits(0x007fffff), FLT_MIN, "id4"});
  record.sig = std::string(64, 'e');
  record.embedded = true;
  expect_same_bits(read_ok(pool_to_value(record)), record);

  // The canonical text parsed by the value model reads back the same too.
  expect_same_bits(read_ok(json::parse(pool_canonical_json(record))), record);

  record.points.clear();
  expect_same_bits(read_ok(pool_to_value(record)), record);
}

// Unknown members are ignored, and pool_hash and embedded may be absent, defaulting to "" and
// false. Params and points may also be given as arrays in member order. Signed integers are
// accepted when in range, and any number is accepted for a float.
TEST(PoolReader, AcceptsDefaultsExtrasAndArrayForms) {
  const PoolSnapshot record = odd_record();
  const json good = pool_to_value(record);
  struct Case {
    const char* name;
    std::function<void(json&)> edit;
    std::function<void(PoolSnapshot&)> expect;
  };
  const std::vector<Case> cases = {
      {"unknown members skipped",
       [](json& v) {
         v["note"] = json::array({1, "x", nullptr});
         v["params"]["extra"] = "y";
         v["points"][0]["z"] = json::object();
       },
       [](PoolSnapshot&) {}},
      {"pool_hash absent", [](json& v) { v.erase("pool_hash"); },
       [](PoolSnapshot& r) { r.pool_hash = ""; }},
      {"embedded absent", [](json& v) { v.erase("embedded"); },
       [](PoolSnapshot& r) { r.embedded = false; }},
      {"params as array",
       [](json& v) {
         v["params"] = json::array({0.05f, 1.0f, 1.0f, 30, 256});
       },
       [](PoolSnapshot&) {}},
      {"point as array",
       [](json& v) {
         v["points"][1] = json::array({1e-45f, 0.6654094f, "id1"});
       },
       [](PoolSnapshot&) {}},
      {"largest u32 and signed integers",
       [](json& v) {
         v["version"] = 4294967295u;
         v["params"]["k"] = std::int64_t{7};
       },
       [](PoolSnapshot& r) {
         r.version = 4294967295u;
         r.params.k = 7;
       }},
      // Floats take any number, rounded once to the nearest float:
      // 2^60 + 2^36 + 1 lies just above a float midpoint, so going through
      // double first would round it down to 2^60.
      {"numbers to nearest float",
       [](json& v) {
         // Integers, both unsigned and negative signed, are accepted for f32 members and converted
         // to the equal float.
         v["params"]["width"] = 3u;
         v["params"]["height"] = std::int64_t{-2};
         v["points"][0]["x"] = 0.1;
         // A float near 2^60 has a spacing of 2^37, so the midpoint lies at 2^60 + 2^36 and the +1
         // rounds up. A double near 2^60 has a spacing of 2^8, so passing through double drops the
         // +1 and leaves an exact tie, which rounds to even at 2^60.
         v["points"][0]["y"] = std::uint64_t{1152921573326323713u};
       },
       [](PoolSnapshot& r) {
         r.params.width = 3.0f;
         r.params.height = -2.0f;
         r.points[0].x = 0.1f;
         r.points[0].y = 1152921642045800448.0f;  // 2^60 + 2^37
       }},
      // Just above the largest float, but nearer to it than to the next
      // power of two: still that float.
      {"largest float", [](json& v) { v["points"][0]["x"] = 3.4028235e38; },
       [](PoolSnapshot& r) { r.points[0].x = std::numeric_limits<float>::max(); }},
  };
  for (const Case& c : cases) {
    // Each case edits a fresh copy of the valid value, and the matching expect adjusts a fresh
    // copy of the record.
    json value = good;
    c.edit(value);
    PoolSnapshot expected = record;
    c.expect(expected);
    SCOPED_TRACE(c.name);
    expect_same_bits(read_ok(value), expected);
  }
}

TEST(PoolReader, RefusesWithTheValueModelMessages) {
  const json good = pool_to_value(odd_record());
  struct Case {
    std::function<void(json&)> edit;
    const char* message;
  };
  // set writes a value at a JSON pointer. erase removes named members from the object at a
  // pointer, where "" is the root.
  const auto set = [](const char* pointer, const json& value) {
    return [pointer, value](json& v) { v[json::json_pointer(pointer)] = value; };
  };
  const auto erase = [](const char* parent, const std::vector<const char*>& names) {
    return [parent, names](json& v) {
      for (const char* name : names) v[json::json_pointer(parent)].erase(name);
    };
  };
  // Integers out of range are reported as "invalid value", and a wrong kind of value as "invalid
  // type". Even a whole double such as 2.0 is refused for a u32, and strings are shown quoted with
  // their escapes.
  const std::vector<Case> cases = {
      // Missing members, the first in declaration order reported.
      {erase("", {"sig"}), "missing field `sig`"},
      {erase("", {"points", "sig"}), "missing field `points`"},
      {erase("", {"seed", "params", "embedded"}), "missing field `seed`"},
      {[](json& v) { v = json::object(); }, "missing field `version`"},
      {erase("/params", {"point_limit"}), "missing field `point_limit`"},
      {erase("/params", {"height", "min_dist"}), "missing field `min_dist`"},
      {erase("/points/1", {"id"}), "missing field `id`"},
      {erase("/points/0", {"y", "x"}), "missing field `x`"},
      // Unsigned 32-bit members.
      {set("/version", 4294967296u), "invalid value: integer `4294967296`, expected u32"},
      {set("/version", -1), "invalid value: integer `-1`, expected u32"},
      {set("/params/k", std::numeric_limits<std::uint64_t>::max()),
       "invalid value: integer `18446744073709551615`, expected u32"},
      {set("/params/point_limit", 1.5), "invalid type: floating point `1.5`, expected u32"},
      {set("/version", 2.0), "invalid type: floating point `2.0`, expected u32"},
      {set("/version", 1e300), "invalid type: floating point `1e+300`, expected u32"},
      {set("/version", "x"), "invalid type: string \"x\", expected u32"},
      {set("/version", "a\"b\n"), R"(invalid type: string "a\"b\n", expected u32)"},
      {set("/version", true), "invalid type: boolean `true`, expected u32"},
      {set("/version", nullptr), "invalid type: null, expected u32"},
      // Other scalars.
      {set("/params/min_dist", "0.05"), "invalid type: string \"0.05\", expected f32"},
      {set("/points/0/x", nullptr), "invalid type: null, expected f32"},
      {set("/points/0/y", false), "invalid type: boolean `false`, expected f32"},
      // A float that would be infinite cannot be written back as a number.
      {set("/points/0/x", 1e300), "invalid value: floating point `1e+300`, expected f32"},
      {set("/params/width", -3.5e38), "invalid value: floating point `-3.5e+38`, expected f32"},
      {set("/seed", 5), "invalid type: integer `5`, expected a string"},
      {set("/sig", json::array()), "invalid type: sequence, expected a string"},
      {set("/pool_hash", json::object()), "invalid type: map, expected a string"},
      {set("/points/2/id", 1), "invalid type: integer `1`, expected a string"},
      {set("/embedded", "false"), "invalid type: string \"false\", expected a boolean"},
      {set("/embedded", 0), "invalid type: integer `0`, expected a boolean"},
      // Nested records and their array forms.
      {set("/params", json::array({0.05, 1.0})),
       "invalid length 2, expected struct PoolParams with 5 elements"},
      {set("/params", json::array()),
       "invalid length 0, expected struct PoolParams with 5 elements"},
      {set("/params", json::array({0.05, 1.0, 1.0, 30, 256, 0})),
       "invalid length 6, expected fewer elements in array"},
      // Elements are read before the length is judged.
      {set("/params", json::array({0.05, "w"})), "invalid type: string \"w\", expected f32"},
      {set("/params", json::array({0.05, 1.0, 1.0, 30, -5, 0})),
       "invalid value: integer `-5`, expected u32"},
      {set("/params", "p"), "invalid type: string \"p\", expected struct PoolParams"},
      {set("/points", json::object()), "invalid type: map, expected a sequence"},
      {set("/points", nullptr), "invalid type: null, expected a sequence"},
      {set("/points/0", json::array({0.5})),
       "invalid length 1, expected struct PoolPoint with 3 elements"},
      {set("/points/0", json::array({0.5, 0.5, "id", 1})),
       "invalid length 4, expected fewer elements in array"},
      {set("/points/1", 7), "invalid type: integer `7`, expected struct PoolPoint"},
      {[](json& v) { v = json::array(); }, "invalid type: sequence, expected struct PoolSnapshot"},
  };
  for (const Case& c : cases) {
    json value = good;
    c.edit(value);
    const auto record = pool_from_value(value);
    ASSERT_FALSE(record.has_value()) << c.message;
    EXPECT_EQ(record.error().message, c.message);
  }
}

// Members are read in the value model's member order, which sorts names; a
// bad member is reported before any missing one.
TEST(PoolReader, FirstBadMemberByNameIsReported) {
  // "params" sorts before "sig" and "version", and a bad member wins over a missing one. The
  // params error is therefore the one reported.
  json value = pool_to_value(odd_record());
  value["version"] = "x";
  value["params"] = 5;
  value.erase("sig");
  EXPECT_EQ(pool_from_value(value).error().message,
            "invalid type: integer `5`, expected struct PoolParams");

  // Inside params, "height" sorts before "k", so the string "h" is reported first.
  value["params"] = json::object({{"k", "k"}, {"height", "h"}});
  EXPECT_EQ(pool_from_value(value).error().message, "invalid type: string \"h\", expected f32");

  value = pool_to_value(odd_record());
  // Points are read in array order, so point 0's bad x is reported before point 2's bad id.
  value["points"][2]["id"] = 3;
  value["points"][0]["x"] = "x";
  EXPECT_EQ(pool_from_value(value).error().message, "invalid type: string \"x\", expected f32");
}

}  // namespace
}  // namespace kavor
