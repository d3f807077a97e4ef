#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct ZSTD_DCtx_s;

// Memory for the decoders. A decoder's window and output buffers are fresh memory written once;
// taken 4 KB page at a time they cost more in page faults than the decoding itself, so large blocks
// come straight from the kernel, aligned for huge pages and marked for them where the kernel offers
// them, and a decoder's own buffers from 64 KB up come with their pages mapped in one call. Small
// blocks come from the heap.
class DecoderMemory {
 public:
  static constexpr std::size_t LargeBlock = std::size_t{1} << 20;
  // Content or a stream up to this size is decoded into one buffer of its size. This is the window a
  // level-19 frame asks for anyway, so with several decoders at once none holds more than zstd would.
  static constexpr std::uint64_t WholeLimit = std::uint64_t{8} << 20;

  struct Release {
    void operator()(char* block) const { Free(block); }
  };
  using Buffer = std::unique_ptr<char[], Release>;

  // Not zeroed. Throws std::bad_alloc.
  static Buffer Take(std::size_t size);
  // The same with its pages mapped only as they are first written, for a buffer that may stay mostly
  // unused.
  static Buffer TakeLazily(std::size_t size);
  struct ReleaseZstd {
    void operator()(ZSTD_DCtx_s* context) const;
  };
  using ZstdContext = std::unique_ptr<ZSTD_DCtx_s, ReleaseZstd>;
  // A zstd decoding context whose own buffers come from here too. Throws std::bad_alloc.
  static ZstdContext NewZstdContext();

  // Null when out of memory.
  static void* Allocate(std::size_t size) noexcept;
  static void Free(void* block) noexcept;
};
