// The pool record reader on arbitrary JSON values. Whatever it is given, it
// either refuses with one of the value model's message forms, or returns a
// record that survives the trip through its value form unchanged, bit for bit.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "pool_snapshot.hpp"
#include "pool_value.hpp"

namespace {

using kavor::PoolPoint;
using kavor::PoolSnapshot;
using nlohmann::json;

[[noreturn]] void fault(const char* what, const std::string& detail) {
  (void)std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

bool is_one_of(std::string_view text, std::initializer_list<std::string_view> choices) {
  for (const std::string_view choice : choices) {
    if (text == choice) return true;
  }
  return false;
}

bool is_integer_text(std::string_view text) {
  if (text.starts_with('-')) text.remove_prefix(1);
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "`inner`" after prefix, with inner accepted by check.
template <class Check>
bool is_quoted(std::string_view text, std::string_view prefix, Check check) {
  if (!text.starts_with(prefix) || text.size() < prefix.size() + 2) return false;
  text.remove_prefix(prefix.size());
  return text.front() == '`' && text.back() == '`' && check(text.substr(1, text.size() - 2));
}

// How the reader describes a value it refuses.
bool is_value_description(std::string_view found) {
  const auto anything = [](std::string_view) { return true; };
  return is_one_of(found, {"null", "boolean `true`", "boolean `false`", "sequence", "map"}) ||
         is_quoted(found, "integer ", is_integer_text) ||
         is_quoted(found, "floating point ", anything) ||
         (found.starts_with("string \"") && found.ends_with('"') && found.size() >= 9);
}

// Every refusal the reader may give: a missing member, an array of the wrong
// length, an out-of-range number or a value of the wrong kind.
bool is_documented_message(std::string_view message) {
  if (message.starts_with("missing field `")) {
    return is_one_of(message.substr(14),
                     {"`version`", "`seed`", "`params`", "`points`", "`sig`", "`min_dist`",
                      "`width`", "`height`", "`k`", "`point_limit`", "`x`", "`y`", "`id`"});
  }
  const std::size_t at = message.rfind(", expected ");
  if (at == std::string_view::npos) return false;
  const std::string_view head = message.substr(0, at);
  const std::string_view expected = message.substr(at + 11);
  if (head.starts_with("invalid length ")) {
    const std::string_view length = head.substr(15);
    return !length.starts_with('-') && is_integer_text(length) &&
           is_one_of(expected, {"struct PoolParams with 5 elements",
                                "struct PoolPoint with 3 elements", "fewer elements in array"});
  }
  if (head.starts_with("invalid value: ")) {
    return is_value_description(head.substr(15)) && is_one_of(expected, {"u32", "f32"});
  }
  if (head.starts_with("invalid type: ")) {
    return is_value_description(head.substr(14)) &&
           is_one_of(expected, {"u32", "f32", "a string", "a boolean", "a sequence",
                                "struct PoolParams", "struct PoolPoint", "struct PoolSnapshot"});
  }
  return false;
}

bool same_float(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

bool same_point(const PoolPoint& a, const PoolPoint& b) {
  return same_float(a.x, b.x) && same_float(a.y, b.y) && a.id == b.id;
}

// Equal in every field, floats compared by their bits (so 0.0 and -0.0 differ).
bool same_record(const PoolSnapshot& a, const PoolSnapshot& b) {
  if (a.version != b.version || a.seed != b.seed || a.sig != b.sig || a.pool_hash != b.pool_hash ||
      a.embedded != b.embedded) {
    return false;
  }
  const auto& p = a.params;
  const auto& q = b.params;
  if (!same_float(p.min_dist, q.min_dist) || !same_float(p.width, q.width) ||
      !same_float(p.height, q.height) || p.k != q.k || p.point_limit != q.point_limit) {
    return false;
  }
  if (a.points.size() != b.points.size()) return false;
  for (std::size_t i = 0; i < a.points.size(); ++i) {
    if (!same_point(a.points[i], b.points[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const json value = json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return -1;  // not JSON: nothing to read

  const kavor::Result<PoolSnapshot> read = kavor::pool_from_value(value);
  if (!read) {
    if (!is_documented_message(read.error().message)) {
      fault("undocumented refusal", read.error().message);
    }
    return 0;
  }

  const kavor::Result<PoolSnapshot> again = kavor::pool_from_value(kavor::pool_to_value(*read));
  if (!again) fault("accepted record does not read back", again.error().message);
  if (!same_record(*read, *again)) fault("record changed on the way back", value.dump());

  // The canonical text is the signature's input: it must at least be JSON.
  if (!json::accept(kavor::pool_canonical_json(*read))) {
    fault("canonical text is not JSON", value.dump());
  }
  return 0;
}
