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
//
// "VBD3", a kind of its own, keeps the run coding's counts and its literal bytes in two streams, each
// alike within itself and so smaller compressed; code changes, with their many short runs, gain most.
// After the content size come four compressed sizes: control, extra, counts and literals; then the
// four frames in that order, the literals last to be rebuilt while they arrive. A record is a pair of
// varints in the counts stream (zero bytes, then literal bytes) and its literals in the literal stream.
//
// "VBD4" holds the same four streams as "VBD3" in less room: where a small change is patched, the
// wide header and the frames' own framing were a third of the patch. After the magic come varints:
// the content size, then the sizes of the control, extra and counts frames. Each frame is stored
// without zstd's four-byte magic number, and read so, and a stream with nothing in
// it has no frame at all: a size of 0, or for the literals, nothing after the counts frame.
class BinaryDiff {
 public:
  static constexpr std::string_view Magic = "VBD1";
  static constexpr std::string_view RunCodedMagic = "VBD2";
  static constexpr std::string_view RunsApartMagic = "VBD3";
  static constexpr std::string_view CompactMagic = "VBD4";
  static constexpr std::size_t HeaderSize = 28;
  static constexpr std::size_t RunsApartHeaderSize = 44;
  // Suffix sorting uses 32-bit positions.
  static constexpr std::uint64_t MaxOldSize = 0x7fffffff;

  // "VBD1" or "VBD2", whichever is smaller. Throws std::runtime_error when the older file is too
  // large to sort.
  static std::string Make(std::string_view older, std::string_view newer, int level = 22);
  // "VBD3".
  static std::string MakeRunsApart(std::string_view older, std::string_view newer, int level = 22);
  // "VBD4".
  static std::string MakeCompact(std::string_view older, std::string_view newer, int level = 22);

  // All from one matching (the expensive part), the runs-apart streams compressed once for both of
  // their containers: as Make, as MakeRunsApart and as MakeCompact.
  struct Patches {
    std::string first;
    std::string runsApart;
    std::string compact;
  };
  static Patches MakeAll(std::string_view older, std::string_view newer, int level = 22);
};
