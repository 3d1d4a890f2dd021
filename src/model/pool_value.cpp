#include "pool_value.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <string_view>

#include "integer_text.hpp"

namespace kavor {
namespace {

using json = nlohmann::json;

// ---------------------------------------------------------------------------
// Value form

json float_value(float value) {
  if (!std::isfinite(value)) return nullptr;
  return static_cast<double>(value);
}

// ---------------------------------------------------------------------------
// Reader

// How a refused value is described in a message: its kind, and for scalars
// the value itself.
std::string describe(const json& value) {
  std::string out;
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case json::value_t::number_unsigned:
      out = "integer `";
      append_decimal(out, value.get<std::uint64_t>());
      return out + "`";
    case json::value_t::number_integer: {
      out = "integer `";
      std::array<char, 24> buffer{};
      const auto [end, ec] =
          std::to_chars(buffer.data(), buffer.data() + buffer.size(), value.get<std::int64_t>());
      out.append(buffer.data(), end);
      return out + "`";
    }
    case json::value_t::number_float: {
      // Shortest round-trip digits, with a point so a whole value still reads
      // as a floating-point number.
      const double number = value.get<double>();
      std::array<char, 32> buffer{};
      const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), number);
      std::string digits(buffer.data(), end);
      if (std::isfinite(number) && digits.find_first_of(".e") == std::string::npos) {
        digits += ".0";
      }
      return "floating point `" + digits + "`";
    }
    case json::value_t::string:
      out = "string ";
      append_json_string(out, value.get_ref<const std::string&>());
      return out;
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    case json::value_t::binary:
      return "byte array";
    case json::value_t::discarded:
      break;
  }
  return "discarded value";
}

Error invalid_type(const json& value, std::string_view expected) {
  return fail("invalid type: " + describe(value) + ", expected " + std::string(expected));
}

Error invalid_length(std::size_t length, std::string_view expected) {
  std::string message = "invalid length ";
  append_decimal(message, length);
  return fail(message + ", expected " + std::string(expected));
}

Error missing_field(std::string_view name) {
  return fail("missing field `" + std::string(name) + "`");
}

Result<std::uint32_t> read_u32(const json& value) {
  constexpr std::uint64_t max = std::numeric_limits<std::uint32_t>::max();
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > max) return fail("invalid value: " + describe(value) + ", expected u32");
    return static_cast<std::uint32_t>(number);
  }
  if (value.is_number_integer()) {
    const auto number = value.get<std::int64_t>();
    if (number < 0 || static_cast<std::uint64_t>(number) > max) {
      return fail("invalid value: " + describe(value) + ", expected u32");
    }
    return static_cast<std::uint32_t>(number);
  }
  // A floating-point number is a different kind of value even when it is
  // whole: counts are integers in the value model.
  return invalid_type(value, "u32");
}

// Any number is taken to the nearest single-precision value. Integers are
// converted directly (not through double) so they are rounded only once.
// A double beyond the float range would round to infinity, which the value
// form can only write as null: such a record could never be read back, so
// the number is refused instead.
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559);

Result<float> read_f32(const json& value) {
  switch (value.type()) {
    case json::value_t::number_unsigned:
      return static_cast<float>(value.get<std::uint64_t>());
    case json::value_t::number_integer:
      return static_cast<float>(value.get<std::int64_t>());
    case json::value_t::number_float: {
      const auto number = static_cast<float>(value.get<double>());
      if (!std::isfinite(number))
        return fail("invalid value: " + describe(value) + ", expected f32");
      return number;
    }
    default:
      return invalid_type(value, "f32");
  }
}

Result<std::string> read_string(const json& value) {
  if (!value.is_string()) return invalid_type(value, "a string");
  return value.get<std::string>();
}

Result<bool> read_bool(const json& value) {
  if (!value.is_boolean()) return invalid_type(value, "a boolean");
  return value.get<bool>();
}

// Reads the fields of a record from an object (matched by name, unknown
// members skipped, every named field required) or from an array holding the
// fields in declaration order. `Field` has a name and a reader that stores
// into the record.
template <class Record>
struct Field {
  std::string_view name;
  std::optional<Error> (*read)(const json&, Record&);
};

template <class Record, std::size_t N>
Result<Record> read_struct(const json& value, const std::array<Field<Record>, N>& fields,
                           std::string_view struct_name, std::string_view with_elements) {
  Record record;
  if (value.is_object()) {
    std::array<bool, N> seen{};
    // Members are visited in the value model's own member order, so of two
    // bad members the one whose name sorts first is reported.
    for (const auto& [name, member] : value.items()) {
      for (std::size_t i = 0; i < N; ++i) {
        if (fields[i].name != name) continue;
        if (auto error = fields[i].read(member, record)) return std::move(*error);
        seen[i] = true;
        break;
      }
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (!seen[i]) return missing_field(fields[i].name);
    }
    return record;
  }
  if (value.is_array()) {
    const std::size_t length = value.size();
    for (std::size_t i = 0; i < N && i < length; ++i) {
      if (auto error = fields[i].read(value[i], record)) return std::move(*error);
    }
    if (length < N) return invalid_length(length, with_elements);
    if (length > N) return invalid_length(length, "fewer elements in array");
    return record;
  }
  return invalid_type(value, struct_name);
}

// Stores a successfully read value into a record member, or hands back the
// reader's error.
template <class T>
std::optional<Error> store(Result<T> read, T& into) {
  if (!read) return read.error();
  into = std::move(*read);
  return std::nullopt;
}

constexpr std::array<Field<PoolParams>, 5> PARAMS_FIELDS = {{
    {"min_dist", [](const json& v, PoolParams& p) { return store(read_f32(v), p.min_dist); }},
    {"width", [](const json& v, PoolParams& p) { return store(read_f32(v), p.width); }},
    {"height", [](const json& v, PoolParams& p) { return store(read_f32(v), p.height); }},
    {"k", [](const json& v, PoolParams& p) { return store(read_u32(v), p.k); }},
    {"point_limit", [](const json& v, PoolParams& p) { return store(read_u32(v), p.point_limit); }},
}};

constexpr std::array<Field<PoolPoint>, 3> POINT_FIELDS = {{
    {"x", [](const json& v, PoolPoint& p) { return store(read_f32(v), p.x); }},
    {"y", [](const json& v, PoolPoint& p) { return store(read_f32(v), p.y); }},
    {"id", [](const json& v, PoolPoint& p) { return store(read_string(v), p.id); }},
}};

Result<PoolParams> read_params(const json& value) {
  return read_struct(value, PARAMS_FIELDS, "struct PoolParams",
                     "struct PoolParams with 5 elements");
}

Result<PoolPoint> read_point(const json& value) {
  return read_struct(value, POINT_FIELDS, "struct PoolPoint", "struct PoolPoint with 3 elements");
}

Result<std::vector<PoolPoint>> read_points(const json& value) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<PoolPoint> points;
  points.reserve(value.size());
  for (const json& element : value) {
    auto point = read_point(element);
    if (!point) return point.error();
    points.push_back(std::move(*point));
  }
  return points;
}

}  // namespace

json pool_to_value(const PoolSnapshot& snapshot) {
  json params = json::object();
  params["min_dist"] = float_value(snapshot.params.min_dist);
  params["width"] = float_value(snapshot.params.width);
  params["height"] = float_value(snapshot.params.height);
  params["k"] = snapshot.params.k;
  params["point_limit"] = snapshot.params.point_limit;

  json points = json::array();
  for (const PoolPoint& point : snapshot.points) {
    json entry = json::object();
    entry["x"] = float_value(point.x);
    entry["y"] = float_value(point.y);
    entry["id"] = point.id;
    points.push_back(std::move(entry));
  }

  json value = json::object();
  value["version"] = snapshot.version;
  value["seed"] = snapshot.seed;
  value["params"] = std::move(params);
  value["points"] = std::move(points);
  value["sig"] = snapshot.sig;
  value["pool_hash"] = snapshot.pool_hash;
  value["embedded"] = snapshot.embedded;
  return value;
}

Result<PoolSnapshot> pool_from_value(const json& value) {
  if (!value.is_object()) return invalid_type(value, "struct PoolSnapshot");

  PoolSnapshot snapshot;
  std::optional<std::uint32_t> version;
  std::optional<std::string> seed;
  std::optional<PoolParams> params;
  std::optional<std::vector<PoolPoint>> points;
  std::optional<std::string> sig;

  // Members are visited in the value model's own member order (names in
  // sorted order), so of two bad members the one whose name sorts first is
  // reported; missing members are only looked for once every present one
  // has been read.
  for (const auto& [name, member] : value.items()) {
    std::optional<Error> error;
    if (name == "version") {
      error = store(read_u32(member), version.emplace());
    } else if (name == "seed") {
      error = store(read_string(member), seed.emplace());
    } else if (name == "params") {
      error = store(read_params(member), params.emplace());
    } else if (name == "points") {
      error = store(read_points(member), points.emplace());
    } else if (name == "sig") {
      error = store(read_string(member), sig.emplace());
    } else if (name == "pool_hash") {
      error = store(read_string(member), snapshot.pool_hash);
    } else if (name == "embedded") {
      error = store(read_bool(member), snapshot.embedded);
    }
    if (error) return std::move(*error);
  }

  if (!version) return missing_field("version");
  if (!seed) return missing_field("seed");
  if (!params) return missing_field("params");
  if (!points) return missing_field("points");
  if (!sig) return missing_field("sig");
  snapshot.version = *version;
  snapshot.seed = std::move(*seed);
  snapshot.params = *params;
  snapshot.points = std::move(*points);
  snapshot.sig = std::move(*sig);
  return snapshot;
}

}  // namespace kavor
