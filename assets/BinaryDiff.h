#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Patches that rebuild a file from an older one, for code modules and data that change a little
// between versions. The older file is suffix-sorted; the newer one is walked for approximate matches,
// each extended forwards and backwards while more than half its bytes agree, so a match survives the
// scattered changes a rebuild makes (moved addresses, offsets). A match becomes byte-wise differences,
// mostly zeros; what matches nothing is copied as extra bytes. The three streams compress apart.
//
// The patch: "VBD1" (or "VBD2", below), the content size, and the compressed sizes of the control and extra streams
// (64-bit little-endian each), then the zstd frames of control, extra and difference. The difference
// stream, the largest, comes last, so content is rebuilt while it arrives. A control entry is three
// varints: difference length, extra length, and the zigzag-coded move of the older file's position.
// Under "VBD2" the difference stream is run-coded: records of a varint count of zero bytes, a varint
// count of literal bytes, and those bytes.
class BinaryDiff {
 public:
  static constexpr std::string_view Magic = "VBD1";
  static constexpr std::string_view RunCodedMagic = "VBD2";
  static constexpr std::size_t HeaderSize = 28;
  // Suffix sorting uses 32-bit positions.
  static constexpr std::uint64_t MaxOldSize = 0x7fffffff;

  // Throws std::runtime_error when the older file is too large to sort.
  static std::string Make(std::string_view older, std::string_view newer, int level = 22);
};
