#define ZSTD_STATIC_LINKING_ONLY  // ZSTD_createDCtx_advanced
#include "assets/DecoderMemory.h"

#include <sys/mman.h>
#include <zstd.h>

#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

constexpr std::size_t HugePage = std::size_t{2} << 20;
constexpr std::size_t Page = std::size_t{4} << 10;
constexpr std::size_t FilledBlock = std::size_t{64} << 10;
// Before each block: the length of its mapping, 0 for a heap block. Keeps the block's alignment.
constexpr std::size_t Header = 64;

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
  // One huge page more than needed, trimmed so that the block starts on a huge-page boundary.
  void* mapped = ::mmap(nullptr, length + HugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto* raw = static_cast<char*>(mapped);
  auto* base = reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(raw) + HugePage - 1) & ~(std::uintptr_t{HugePage} - 1));
  if (base > raw) ::munmap(raw, static_cast<std::size_t>(base - raw));
  if (raw + length + HugePage > base + length) ::munmap(base + length, static_cast<std::size_t>(raw + length + HugePage - (base + length)));
#ifdef MADV_HUGEPAGE
  ::madvise(base, length, MADV_HUGEPAGE);
#endif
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

DecoderMemory::Buffer DecoderMemory::TakeLazily(std::size_t size) {
  void* block = Allocate(size);
  if (!block) throw std::bad_alloc();
  return Buffer(static_cast<char*>(block));
}

void DecoderMemory::ReleaseZstd::operator()(ZSTD_DCtx* context) const { ZSTD_freeDCtx(context); }

DecoderMemory::ZstdContext DecoderMemory::NewZstdContext() {
  ZstdContext context(ZSTD_createDCtx_advanced(ZSTD_customMem{ZstdAllocate, ZstdFree, nullptr}));
  if (!context) throw std::bad_alloc();
  return context;
}
