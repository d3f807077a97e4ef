#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_createDCtx_advanced
#include "assets/DecoderMemory.h"

#include <sys/mman.h>
#include <zstd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define VORPEL_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define VORPEL_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define VORPEL_POISON(p, n) ((void)(p), (void)(n))
#define VORPEL_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t HugePage = std::size_t{2} << 20;
constexpr std::size_t Page = std::size_t{4} << 10;
constexpr std::size_t FilledBlock = std::size_t{64} << 10;
// Before each block: the length of its mapping, 0 for a heap block. Keeps the block's alignment.
constexpr std::size_t Header = 64;
// A pool's blocks keep this alignment, with as much left unused after each: a run past a block's
// end stays out of the next one's bytes, and the sanitizers see it.
constexpr std::size_t PoolAlign = 64;

void* ZstdAllocate(void*, std::size_t size) { return DecoderMemory::Allocate(size); }
void ZstdFree(void*, void* block) { DecoderMemory::Free(block); }

// A block of ours from 64 KB up is written whole: its pages mapped in one call, not one fault at a
// time. Null where the kernel refuses.
void* MapFilled(std::size_t size) {
  const std::size_t length = (size + Header + Page - 1) / Page * Page;
  void* mapped = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  *static_cast<std::size_t*>(mapped) = length;
  return static_cast<char*>(mapped) + Header;
}

// `length` bytes (a multiple of HugePage) starting on a huge-page boundary, marked for huge pages
// where the kernel offers them. Null where the kernel refuses.
char* MapHuge(std::size_t length) {
  // One huge page more than needed, trimmed so that the block starts on a boundary.
  void* mapped = ::mmap(nullptr, length + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto* raw = static_cast<char*>(mapped);
  auto* base = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(raw) + HugePage - 1) & ~(std::uintptr_t{HugePage} - 1));
  if (base > raw) ::munmap(raw, static_cast<std::size_t>(base - raw));
  if (raw + length + HugePage > base + length) ::munmap(base + length, static_cast<std::size_t>(raw + length + HugePage - (base + length)));
#ifdef MADV_HUGEPAGE
  ::madvise(base, length, MADV_HUGEPAGE);
#endif
  return base;
}

}  // namespace

void* DecoderMemory::Allocate(std::size_t size) noexcept {
  if (size > SIZE_MAX - 2 * HugePage - Header) return nullptr;
  if (size < LargeBlock) {
    auto* base = static_cast<char*>(std::malloc(size + Header));
    if (!base) return nullptr;
    *reinterpret_cast<std::size_t*>(base) = 0;
    return base + Header;
  }
  const std::size_t length = (size + Header + HugePage - 1) / HugePage * HugePage;
  char* base = MapHuge(length);
  if (!base) return nullptr;
  *reinterpret_cast<std::size_t*>(base) = length;
  return base + Header;
}

void DecoderMemory::Free(void* block) noexcept {
  if (!block) return;
  char* base = static_cast<char*>(block) - Header;
  const std::size_t length = *reinterpret_cast<std::size_t*>(base);
  if (length == 0) std::free(base);
  else ::munmap(base, length);
}

DecoderMemory::Buffer DecoderMemory::Take(std::size_t size) {
  void* block = size >= FilledBlock && size < LargeBlock ? MapFilled(size) : nullptr;
  if (!block) block = Allocate(size);
  if (!block) throw std::bad_alloc();
  return Buffer(static_cast<char*>(block));
}

void DecoderMemory::ReleaseZstd::operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }

DecoderMemory::ZstdContext DecoderMemory::NewZstdContext() {
  ZstdContext context(ZSTD_createDCtx_advanced(ZSTD_customMem{ZstdAllocate, ZstdFree, nullptr}));
  if (!context) throw std::bad_alloc();
  return context;
}

DecoderMemory::Pool::~Pool() {
  if (!_base) return;
  VORPEL_UNPOISON(_base, Capacity);
  ::munmap(_base, Capacity);
}

void DecoderMemory::Pool::Open(std::size_t expected) noexcept {
  if (_base || expected < Minimum || expected > Capacity) return;
  _base = MapHuge(Capacity);
  _used = 0;
  if (_base) VORPEL_POISON(_base, Capacity);
}

bool DecoderMemory::Pool::Holds(const void* block) const {
  const auto at = reinterpret_cast<std::uintptr_t>(block), base = reinterpret_cast<std::uintptr_t>(_base);
  return _base && at >= base && at < base + Capacity;
}

void* DecoderMemory::Pool::FromBlock(std::size_t size) noexcept {
  if (!_base || size > Capacity - _used) return nullptr;
  const std::size_t span = (size + PoolAlign - 1) / PoolAlign * PoolAlign + PoolAlign;
  if (span > Capacity - _used) return nullptr;
  char* block = _base + _used;
  _used += span;
  VORPEL_UNPOISON(block, size);
  return block;
}

DecoderMemory::Buffer DecoderMemory::Pool::Take(std::size_t size) {
  if (void* block = FromBlock(size)) return Buffer(static_cast<char*>(block), Release{true});
  return DecoderMemory::Take(size);
}

void* DecoderMemory::Pool::ZstdAllocate(void* pool, std::size_t size) {
  if (void* block = static_cast<Pool*>(pool)->FromBlock(size)) return block;
  return DecoderMemory::Allocate(size);
}

void DecoderMemory::Pool::ZstdFree(void* pool, void* block) {
  if (!static_cast<Pool*>(pool)->Holds(block)) DecoderMemory::Free(block);
}

DecoderMemory::ZstdContext DecoderMemory::Pool::NewZstdContext() {
  ZstdContext context(ZSTD_createDCtx_advanced(ZSTD_customMem{ZstdAllocate, ZstdFree, this}));
  if (!context) throw std::bad_alloc();
  return context;
}
