#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct ZSTD_DCtx_s;

// Memory for the decoders. A decoder's window and output buffers are fresh memory written once;
// taken 4 KB page at a time they cost more in page faults than the decoding itself, so large blocks
// come straight from the kernel, aligned for huge pages and marked for them where the kernel offers
// them, and a decoder's own buffers from 64 KB up come with their pages mapped in one call. Small
// blocks come from the heap. A decoder whose buffers together are large takes them from a Pool.
class DecoderMemory {
 public:
  static constexpr std::size_t LargeBlock = std::size_t{1} << 20;
  // Content or a stream up to this size is decoded into one buffer of its size. This is the window a
  // level-19 frame asks for anyway, so with several decoders at once none holds more than zstd would.
  static constexpr std::uint64_t WholeLimit = std::uint64_t{8} << 20;

  struct Release {
    bool pooled = false;  // a pool's block goes with its pool
    void operator()(char* block) const {
      if (!pooled) Free(block);
    }
  };
  using Buffer = std::unique_ptr<char[], Release>;

  // Not zeroed. Throws std::bad_alloc.
  static Buffer Take(std::size_t size);
  struct ReleaseZstd {
    void operator()(ZSTD_DCtx_s* context) const;
  };
  using ZstdContext = std::unique_ptr<ZSTD_DCtx_s, ReleaseZstd>;
  // A zstd decoding context whose own buffers come from here too. Throws std::bad_alloc.
  static ZstdContext NewZstdContext();

  // Null when out of memory.
  static void* Allocate(std::size_t size) noexcept;
  static void Free(void* block) noexcept;

  class Pool;
};

// One decoder's buffers and zstd contexts in one block. Every fresh 4 KB page costs a fault of its
// own, here 1 to 2 us, and a huge page about as much as 35 of them; so where a decoder's buffers
// together pass Minimum, they share one huge page, mapped by a single fault. Below that, and for
// what does not fit, it hands out DecoderMemory's blocks. It must outlive everything taken from it.
class DecoderMemory::Pool {
 public:
  static constexpr std::size_t Minimum = std::size_t{128} << 10;
  static constexpr std::size_t Capacity = std::size_t{2} << 20;
  // The tables a decoding context writes (the rest of it is touched only for some frames).
  static constexpr std::size_t ZstdTables = std::size_t{32} << 10;

  Pool() = default;
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Once, before anything is taken: what the decoder expects to take, in bytes. Best effort: where
  // the kernel refuses, everything comes from DecoderMemory.
  void Open(std::size_t expected) noexcept;
  bool Active() const { return _base != nullptr; }

  // Not zeroed. Throws std::bad_alloc.
  Buffer Take(std::size_t size);
  // Throws std::bad_alloc.
  ZstdContext NewZstdContext();

 private:
  static void* ZstdAllocate(void* pool, std::size_t size);
  static void ZstdFree(void* pool, void* block);
  void* FromBlock(std::size_t size) noexcept;
  bool Holds(const void* block) const;

  char* _base = nullptr;
  std::size_t _used = 0;
};
