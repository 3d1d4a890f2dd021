/*
 * Produces the exact text that the pool signature is computed over. append_json_string escapes one
 * string. pool_canonical_json writes every member in a fixed order, with no whitespace, integers
 * in decimal and floats in the project's canonical form. Any change here changes the bytes that
 * are signed and hashed.
 */
#include "pool_snapshot.hpp"

#include <string_view>

#include "entropy_engine/hex.hpp"
#include "float_text.hpp"
#include "integer_text.hpp"

namespace kavor {

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    // The byte is read unsigned so that bytes from 0x80 up are never taken as control bytes; they
    // are copied through unchanged.
    const auto byte = static_cast<unsigned char>(c);
    switch (byte) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case 0x08:
        out += "\\b";
        break;
      case 0x09:
        out += "\\t";
        break;
      case 0x0a:
        out += "\\n";
        break;
      case 0x0c:
        out += "\\f";
        break;
      case 0x0d:
        out += "\\r";
        break;
      default:
        if (byte < 0x20) {
          out += "\\u00";
          out += engine::HEX_DIGITS[byte >> 4];
          out += engine::HEX_DIGITS[byte & 0x0f];
        } else {
          out += c;
        }
    }
  }
  out += '"';
}

namespace {

void append_key(std::string& out, std::string_view name) {
  append_json_string(out, name);
  out += ':';
}

}  // namespace

std::string pool_canonical_json(const PoolSnapshot& snapshot) {
  std::string out;
  // The reservation is only an estimate of about 110 bytes per point; it never changes the output.
  out.reserve(256 + snapshot.seed.size() + snapshot.sig.size() + snapshot.pool_hash.size() +
              snapshot.points.size() * 110);
  out += '{';
  append_key(out, "version");
  append_decimal(out, snapshot.version);
  out += ',';
  append_key(out, "seed");
  append_json_string(out, snapshot.seed);
  out += ',';
  append_key(out, "params");
  out += '{';
  append_key(out, "min_dist");
  append_f32_canonical(out, snapshot.params.min_dist);
  out += ',';
  append_key(out, "width");
  append_f32_canonical(out, snapshot.params.width);
  out += ',';
  append_key(out, "height");
  append_f32_canonical(out, snapshot.params.height);
  out += ',';
  append_key(out, "k");
  append_decimal(out, snapshot.params.k);
  out += ',';
  append_key(out, "point_limit");
  append_decimal(out, snapshot.params.point_limit);
  out += "},";
  append_key(out, "points");
  out += '[';
  // A comma goes before every point except the first, so an empty pool gives [].
  for (std::size_t i = 0; i < snapshot.points.size(); ++i) {
    const PoolPoint& point = snapshot.points[i];
    if (i != 0) out += ',';
    out += '{';
    append_key(out, "x");
    append_f32_canonical(out, point.x);
    out += ',';
    append_key(out, "y");
    append_f32_canonical(out, point.y);
    out += ',';
    append_key(out, "id");
    append_json_string(out, point.id);
    out += '}';
  }
  out += "],";
  append_key(out, "sig");
  // sig is written as stored, so a signature that matches must be computed while sig is empty.
  append_json_string(out, snapshot.sig);
  out += ',';
  append_key(out, "pool_hash");
  append_json_string(out, snapshot.pool_hash);
  out += ',';
  append_key(out, "embedded");
  out += snapshot.embedded ? "true" : "false";
  out += '}';
  return out;
}

}  // namespace kavor
