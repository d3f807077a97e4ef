#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The publisher's side of the zstd forms, and whole-buffer decoding for checks and tests. Frames
// carry their content size; a reference frame needs the very same reference bytes to decode.
class ZstdCodec {
 public:
  static constexpr int DefaultLevel = 19;

  static std::string Compress(std::string_view content, int level = DefaultLevel);
  // A patch: the content compressed with the older file as a prefix it may copy from.
  static std::string CompressWithReference(std::string_view content, std::string_view reference, int level = DefaultLevel);
  // Throws DecodeError unless the frame decodes to exactly contentSize bytes.
  static std::string Decompress(std::string_view frame, std::uint64_t contentSize, std::string_view reference = {});

  // The window log that covers a reference and the content, as both sides agree on it.
  static int WindowLogFor(std::uint64_t bytes);
};
