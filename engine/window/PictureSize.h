#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

// A PNG's sides as its header declares them, read before the picture is decoded: the decoder reserves
// every pixel the header names, and a small file can name billions (past 2^31 bytes of rows the
// decoder's arithmetic overflows and the process crashes). Content is checked against these bounds
// first; a phone's screen is a few thousand pixels on a side, and an atlas sheet a few thousand more.
namespace PictureSize {

constexpr std::uint32_t MaxSide = 16384;
constexpr std::uint64_t MaxPixels = std::uint64_t{8192} * 8192;

// Empty where the PNG may be decoded; else why not (not a PNG, or too large).
inline std::string RefusePng(const void* data, std::size_t size) {
  static constexpr unsigned char Signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const auto* p = static_cast<const unsigned char*>(data);
  // The signature, then the IHDR chunk: its length, its type, the width and the height.
  if (size < 24 || !std::equal(Signature, Signature + 8, p) || p[12] != 'I' || p[13] != 'H' || p[14] != 'D' || p[15] != 'R')
    return "not a PNG picture";
  const auto be32 = [&](std::size_t at) {
    return (std::uint32_t{p[at]} << 24) | (std::uint32_t{p[at + 1]} << 16) | (std::uint32_t{p[at + 2]} << 8) | p[at + 3];
  };
  const std::uint32_t width = be32(16), height = be32(20);
  if (width > MaxSide || height > MaxSide || std::uint64_t{width} * height > MaxPixels)
    return "it declares " + std::to_string(width) + "x" + std::to_string(height) + " pixels, more than a picture may have (" +
           std::to_string(MaxSide) + " on a side, " + std::to_string(MaxPixels) + " in all)";
  return {};
}

}  // namespace PictureSize
