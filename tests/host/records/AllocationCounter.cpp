/*
 * Replaces the program's global new and delete, so that tests can count allocations and see the
 * largest request while counting is on.
 */
#include <cstdlib>
#include <new>

#include "tests/host/records/RecordTestUtil.h"

void* operator new(std::size_t n) {
  if (AllocationCount::counting) {
    ++AllocationCount::count;
    if (n > AllocationCount::largest) AllocationCount::largest = n;
  }
  // malloc may answer null for zero bytes, which would look like exhausted memory here.
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
