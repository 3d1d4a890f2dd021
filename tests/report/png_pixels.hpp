/*
 * Decodes a PNG held in a string into one 0xRRGGBB value per pixel. decode_png walks the chunks
 * after the signature, takes the size and pixel form from IHDR and joins every IDAT payload. It
 * then inflates them with one zlib call and undoes each row's filter into Pixels. big_endian32
 * reads every four-byte length and the header's width and height. On any form it does not handle,
 * decode_png returns nullopt and writes the reason into error.
 */
#pragma once

// A small PNG reader for test screenshots: 8-bit RGB or RGBA, not
// interlaced, the pixels inflated with zlib and unfiltered. Enough to tell a
// rendered page from a blank one.
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace kavor::test_support {

struct Pixels {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> rgb;  // 0xRRGGBB per pixel, row by row
};

// Reads four bytes starting at at, most significant first, so bytes 00 00 01 02 give 258; the
// caller keeps at+3 inside s. Each byte goes through unsigned char first so that a byte above 0x7f
// cannot sign-extend into the upper bits.
inline std::uint32_t big_endian32(const std::string& s, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at])) << 24) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
         (static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

// Nullopt, with why in error, for anything this reader does not handle.
inline std::optional<Pixels> decode_png(const std::string& file, std::string& error) {
  if (file.size() < 8 || file.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) {
    error = "not a PNG file";
    return std::nullopt;
  }
  Pixels image;
  std::uint32_t channels = 0;
  std::string compressed;
  // A chunk is a 4-byte length, a 4-byte type, length bytes of data and a 4-byte CRC, hence the
  // 12; the CRC is not checked. A chunk whose declared length runs past the end stops the walk,
  // and what was gathered so far is kept.
  for (std::size_t at = 8; at + 12 <= file.size();) {
    const std::uint32_t length = big_endian32(file, at);
    const std::string type = file.substr(at + 4, 4);
    if (at + 12 + length > file.size()) break;
    const std::string data = file.substr(at + 8, length);
    if (type == "IHDR") {
      image.width = big_endian32(data, 0);
      image.height = big_endian32(data, 4);
      // Bytes 8, 9 and 12 of IHDR are bit depth, colour type and interlace; colour type 2 is RGB
      // (3 bytes a pixel) and 6 is RGBA (4).
      const int depth = static_cast<unsigned char>(data[8]);
      const int colour = static_cast<unsigned char>(data[9]);
      const int interlace = static_cast<unsigned char>(data[12]);
      if (depth != 8 || (colour != 2 && colour != 6) || interlace != 0) {
        error = "unsupported PNG form (depth " + std::to_string(depth) + ", colour type " +
                std::to_string(colour) + ", interlace " + std::to_string(interlace) + ")";
        return std::nullopt;
      }
      channels = colour == 2 ? 3 : 4;
    } else if (type == "IDAT") {
      // The IDAT payloads form one zlib stream only when concatenated, so they are joined before
      // anything is inflated.
      compressed += data;
    }
    at += 12 + length;
  }
  // channels is still 0 when no IHDR was seen.
  if (channels == 0 || image.width == 0 || image.height == 0) {
    error = "no image header";
    return std::nullopt;
  }
  const std::size_t stride = static_cast<std::size_t>(image.width) * channels;
  // Every row is preceded by one filter-type byte, so a 2-pixel-wide RGB image of 2 rows inflates
  // to (6+1)*2 = 14 bytes; any other inflated size is refused.
  std::vector<unsigned char> raw((stride + 1) * image.height);
  uLongf raw_size = raw.size();
  if (uncompress(raw.data(), &raw_size, reinterpret_cast<const Bytef*>(compressed.data()),
                 compressed.size()) != Z_OK ||
      raw_size != raw.size()) {
    error = "the image data does not inflate to its size";
    return std::nullopt;
  }
  // previous starts as zeros, so the first row's above and upper-left neighbours are 0.
  std::vector<unsigned char> previous(stride, 0);
  std::vector<unsigned char> row(stride);
  image.rgb.reserve(static_cast<std::size_t>(image.width) * image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const unsigned char* line = raw.data() + y * (stride + 1);
    const int filter = line[0];
    for (std::size_t i = 0; i < stride; ++i) {
      // a, b and c are the already-reconstructed bytes to the left, above and upper-left, one
      // pixel (channels bytes) back; left of the first pixel they count as 0.
      const int a = i >= channels ? row[i - channels] : 0;
      const int b = previous[i];
      const int c = i >= channels ? previous[i - channels] : 0;
      int predicted = 0;
      switch (filter) {
        case 0:
          break;
        case 1:
          predicted = a;
          break;
        case 2:
          predicted = b;
          break;
        case 3:
          predicted = (a + b) / 2;
          break;
        case 4: {
          const int p = a + b - c;
          const int pa = std::abs(p - a);
          const int pb = std::abs(p - b);
          const int pc = std::abs(p - c);
          // With a=10, b=20, c=15: p=15, distances 5, 5, 0, so c is chosen; ties go to a, then b.
          predicted = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
          break;
        }
        default:
          error = "bad filter type " + std::to_string(filter);
          return std::nullopt;
      }
      // The sum wraps modulo 256 through the unsigned char cast.
      row[i] = static_cast<unsigned char>(line[1 + i] + predicted);
    }
    for (std::size_t x = 0; x < image.width; ++x) {
      const unsigned char* p = row.data() + x * channels;
      // Only the first three channels are used, so alpha is dropped.
      image.rgb.push_back((static_cast<std::uint32_t>(p[0]) << 16) |
                          (static_cast<std::uint32_t>(p[1]) << 8) | p[2]);
    }
    previous.swap(row);
  }
  return image;
}

}  // namespace kavor::test_support
